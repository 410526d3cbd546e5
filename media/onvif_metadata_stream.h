// The metadata stream of an input: the read thread offers it the payloads
// of data streams without a codec; a thread of its own parses them
// (media/onvif_metadata.h) and keeps the latest frame's records; the paint
// publishes those to the metadata overlay until they are replaced or stale.
//
// Threads and ownership:
//   read thread     OpenMetadataReader, OfferMetadataPacket, CloseMetadataReader.
//                   Owns the MetadataReaderThread (PlayerContext::metadataReader).
//   metadata thread pops payloads from the reader's queue, parses, stores
//                   the latest records under MetadataLatest::lock.
//   control thread  RefreshMetadata at the start of each paint: copies the
//                   latest records under the same lock (never held while
//                   parsing) and feeds them to the overlay.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/onvif_metadata.h"

struct AVPacket;

namespace tamsk {

struct PlayerContext;
struct MetadataReaderThread;

// Records older than this are no longer published.
constexpr int64_t kMetadataStaleMs = 1000;
// The reader's queue: payloads waiting for the metadata thread. When it is
// full the oldest payloads go (the document they belonged to is dropped).
constexpr int32_t kMetadataQueueSlots = 64;
constexpr int64_t kMetadataQueueBytes = 1024 * 1024;

// The latest frame's records of one control; lives as long as the control.
struct MetadataLatest {
    std::mutex lock;
    MetaRecords records;      // under lock
    int64_t receivedMs = 0;   // under lock; MetadataNowMs() when stored
    int32_t live = 0;         // under lock; 0 once cleared or found stale
    int32_t published = 0;    // control thread: the overlay holds records of ours
};

// Figures of the metadata path, over the control's life (read by tests and
// the viewer).
struct MetadataStats {
    std::atomic<int32_t> streamIndex{-1};  // the stream being read, -1 when none
    std::atomic<int64_t> documents{0};     // good documents
    std::atomic<int64_t> dropped{0};       // documents dropped for a fault
    std::atomic<int64_t> frames{0};        // frames stored as the latest
    std::atomic<int64_t> payloadsQueued{0};
    std::atomic<int64_t> payloadsDropped{0};  // lost to a full queue
    std::atomic<int32_t> streamsRejected{0};  // data streams found not to be metadata
};

// The clock of receivedMs and of RefreshMetadata's nowMs: monotonic
// milliseconds.
int64_t MetadataNowMs();

// OpenStream, once the input is probed: finds the data streams without a
// codec and, when there is one, starts the reader and its thread. An input
// without such a stream gets nothing.
void OpenMetadataReader(PlayerContext* player);
// The read loop, for a packet that is neither video nor audio: queues its
// payload when it belongs to the stream being read (or to a data stream not
// yet tried while none is). Never blocks; returns true when it was taken.
bool OfferMetadataPacket(PlayerContext* player, const AVPacket* pkt);
// CloseStream: stops and joins the thread, frees the reader and clears the
// latest records.
void CloseMetadataReader(PlayerContext* player);

// The compositor, at the start of each paint (control thread): feeds the
// latest records to the overlay while they are at most kMetadataStaleMs old;
// once they are stale or cleared, feeds empty records once. nowMs comes
// from MetadataNowMs(). Does nothing for a control that never had any.
void RefreshMetadata(PlayerContext* player, int64_t nowMs);

// ---- Pieces of the reader thread, apart for the tests

// Stores a frame's records as the latest.
void StoreLatestMetadata(PlayerContext* player, const MetaRecords& records, int64_t nowMs);
// Clears the latest records (the next RefreshMetadata feeds empty ones).
void ClearLatestMetadata(PlayerContext* player);
// Sets the count of objects shown; a change is told on the debug channel
// ("metadata: N objects"), where hosts follow it.
void SetMetadataObjects(PlayerContext* player, int32_t count);

}  // namespace tamsk
