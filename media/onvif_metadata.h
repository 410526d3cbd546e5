// The camera's analytics metadata: MetadataStream documents of the ONVIF
// schema, carried as RTP payloads beside the video, read into the box and
// track records of the metadata overlay.
//
// This file holds the pure pieces, with no thread and no media library:
//   MetaReader   joins payloads into documents and parses each with expat as
//                it arrives (no DTD, no entities, bounded size and object
//                count); a bad document is dropped whole and counted.
//   MapFrame     turns one parsed frame into records: coordinates to percent
//                of the picture, velocity vectors from the previous centroid
//                of the same object, the largest boxes first.
// The reader thread, its queue and the hooks of the read thread are in
// media/onvif_metadata_stream.h.
#pragma once

#include <cstdint>

#include "control/metadata_records.h"

typedef struct XML_ParserStruct* XML_Parser;

namespace tamsk {

constexpr const char* kOnvifSchemaNs = "http://www.onvif.org/ver10/schema";

// Limits of one document.
constexpr int32_t kMetaDocumentMaxBytes = 256 * 1024;
constexpr int32_t kMetaFrameMaxObjects = 64;
// A stream not yet known to carry metadata is given up after this many
// payloads, or this many bytes, without a document whose root is the
// schema's MetadataStream.
constexpr int32_t kMetaSniffMaxPayloads = 64;
constexpr int32_t kMetaSniffMaxBytes = kMetaDocumentMaxBytes;
// Objects whose last centroid is remembered for the velocity vectors.
constexpr int32_t kMetaHistoryCapacity = 128;
// Two sightings further apart than this give no velocity.
constexpr int64_t kMetaVelocityMaxGapMs = 10000;

// ---- One frame as the document gives it

// The frame's coordinate system: normalised = scale * value + translate.
// The default is the normalised system itself (x -1 left .. 1 right,
// y -1 bottom .. 1 top).
struct MetaTransform {
    double tx = 0, ty = 0;
    double sx = 1, sy = 1;
};

struct MetaObject {
    int64_t id = 0;
    int32_t hasId = 0;
    int32_t hasBox = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
    int32_t hasCentroid = 0;
    double cx = 0, cy = 0;
};

struct MetaFrame {
    int64_t utcMs = 0;
    int32_t hasTime = 0;
    MetaTransform transform;
    int32_t transformBad = 0;  // a part of it was no number: no records
    MetaObject objects[kMetaFrameMaxObjects];
    int32_t objectCount = 0;
};

// The last centroid of each object seen lately, in percent of the picture.
struct MetaHistoryEntry {
    int64_t id;
    int64_t utcMs;
    int64_t lastUse;
    double x, y;
    int32_t hasTime;
};

struct MetaHistory {
    MetaHistoryEntry entries[kMetaHistoryCapacity];
    int32_t count = 0;
    int64_t uses = 0;  // a counter that orders the entries by last use
};

// ---- Pure rules

// An xs:float / xs:double text (surrounding white space allowed) that is a
// finite number. NaN, INF and values beyond the double range are refused.
bool ParseMetaNumber(const char* text, double* out);
// An xs:dateTime text ("2024-05-01T12:00:00.250Z", an offset or none, which
// counts as UTC) as milliseconds since 1970.
bool ParseMetaTime(const char* text, int64_t* utcMs);
// A coordinate of the frame's system as percent of the picture (0 at the
// left and top), not yet clamped.
double MetaPercentX(const MetaTransform& t, double x);
double MetaPercentY(const MetaTransform& t, double y);

// Maps one frame to records. Boxes: the four edges in percent clamped to
// 0..100; a box with nothing inside the picture is left out. Tracks: a
// centroid outside the picture is left out; the velocity end is the
// centroid plus the displacement per second since the object's previous
// centroid (the frames' times), clamped to the picture; an object seen for
// the first time, or without times, ends at its centroid. Non-finite
// results are left out. At most kMetaRecordCapacity of each, the objects
// with the largest boxes first. The history is updated with the centroids.
void MapFrame(const MetaFrame& frame, MetaHistory* history, MetaRecords* out);

// ---- The reader

// Memory the expat parsers of this process hold now, and the most they held
// since the last ResetMetaParserPeak.
int64_t MetaParserBytes();
int64_t MetaParserPeakBytes();
void ResetMetaParserPeak();

// Why a document did not count.
enum class MetaFault : int32_t {
    None = 0,
    Malformed,       // not well-formed XML, or cut off by the next document
    TooLong,         // more than kMetaDocumentMaxBytes
    TooManyObjects,  // a frame with more than kMetaFrameMaxObjects objects
    Refused,         // a document type declaration or entity declaration
    WrongRoot,       // the root is not the schema's MetadataStream
    Interrupted,     // payloads of it were lost on the way
};

struct MetaReaderStats {
    int64_t documents = 0;  // finished well-formed MetadataStream documents
    int64_t dropped = 0;    // documents dropped for a fault
    int64_t frames = 0;     // frames mapped from good documents
    int64_t skippedBytes = 0;  // bytes outside any document
    MetaFault lastFault = MetaFault::None;
};

// What one Feed call brought.
struct MetaFeedResult {
    int32_t documents = 0;  // good documents finished
    int32_t dropped = 0;
    int32_t hasFrame = 0;   // records holds the latest frame of a good document
    int32_t wrongStream = 0;  // the stream is not a metadata stream: give it up
    MetaRecords records;
};

// Joins payloads and parses them as they arrive. A document starts at a
// payload (or the rest of one after a document's end) that begins with "<";
// after a dropped document only at one that looks like a document's start
// ("<?xml" or a MetadataStream start tag). A payload that looks like a
// document's start while a document with its root open is still in
// progress drops that one as cut off. Frames of a document count only when
// the whole document is good: until then nothing is published and the
// velocity history is kept aside.
struct MetaReader {
    MetaReader();
    ~MetaReader();
    MetaReader(const MetaReader&) = delete;
    MetaReader& operator=(const MetaReader&) = delete;

    // Takes one payload. gapBefore: payloads before this one were lost, so
    // a document in progress is dropped.
    void Feed(const uint8_t* data, int32_t size, bool gapBefore, MetaFeedResult* result);
    // Forgets the stream: the document in progress (not counted), the
    // history and whether the stream was confirmed.
    void Reset();

    MetaReaderStats stats;
    // 1 once a MetadataStream start tag was read on this stream.
    int32_t confirmed = 0;

    // ---- Parser state (used by the expat handlers)
    XML_Parser xml = nullptr;
    unsigned long hashSalt = 0;
    int32_t inDocument = 0;
    int32_t resyncing = 0;    // a document was dropped: wait for a clear start
    int32_t docBytes = 0;     // bytes of the document in progress fed so far
    int32_t depth = 0;
    int32_t docHasDeclaration = 0;  // the document began with "<?xml"
    int32_t rootOpen = 0;     // the root's start tag has been read
    int32_t docComplete = 0;  // the root has closed
    int64_t docEndIndex = 0;  // byte just after the root's end tag
    MetaFault fault = MetaFault::None;
    // Depths of the open VideoAnalytics, Frame, Object and Transformation
    // elements, 0 when none is open.
    int32_t analyticsDepth = 0;
    int32_t frameDepth = 0;
    int32_t objectDepth = 0;
    int32_t transformDepth = 0;
    int32_t sniffPayloads = 0;
    int64_t sniffBytes = 0;
    MetaFrame frame;
    MetaHistory history;      // what good documents left
    MetaHistory work;         // the document in progress works on this copy
    MetaRecords docRecords;   // the latest frame of the document in progress
    int32_t docHasFrame = 0;
    int32_t docFrames = 0;

private:
    void BeginDocument();
    void DropDocument(MetaFault why, MetaFeedResult* result);
    void FinishDocument(MetaFeedResult* result);
    // Feeds bytes to the document in progress; returns how many of them the
    // document used (all of them unless it ended or failed).
    int32_t FeedDocument(const uint8_t* data, int32_t size, MetaFeedResult* result);
};

}  // namespace tamsk
