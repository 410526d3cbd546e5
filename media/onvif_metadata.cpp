// Reading MetadataStream documents into the records of the metadata overlay.
#include "media/onvif_metadata.h"

#include <expat.h>

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <random>

namespace tamsk {

namespace {

// Joins a namespace and a local name in the names expat reports. It cannot
// occur in a document.
constexpr XML_Char kNsSeparator = '\x01';
const size_t kOnvifSchemaNsLength = std::strlen(kOnvifSchemaNs);

// The parsers' memory, counted for the bound on what a document may cost.
std::atomic<int64_t> gParserBytes{0};
std::atomic<int64_t> gParserPeakBytes{0};

// Each block carries its size in front of it.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

// Hands out the address just past the header. The header is as wide as the strictest alignment, so
// the block stays aligned for any type. Only the requested size is counted, not the header.
void* CountedAlloc(size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    const int64_t now = gParserBytes += static_cast<int64_t>(size);
    int64_t peak = gParserPeakBytes.load();
    // A failed exchange reloads peak, so the loop ends as soon as this thread's value is stored or
    // another thread has stored one at least as high.
    while (now > peak && !gParserPeakBytes.compare_exchange_weak(peak, now)) {
    }
    return block + kBlockHeader;
}

void CountedFree(void* ptr) {
    if (!ptr) return;
    unsigned char* block = static_cast<unsigned char*>(ptr) - kBlockHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    gParserBytes -= static_cast<int64_t>(size);
    std::free(block);
}

// Moves the block every time, so for a moment both the old and the new one count towards the peak.
// When the new one cannot be had, the old one stays valid and counted, as realloc's contract asks.
void* CountedRealloc(void* ptr, size_t size) {
    if (!ptr) return CountedAlloc(size);
    void* fresh = CountedAlloc(size);
    if (!fresh) return nullptr;
    size_t old;
    std::memcpy(&old, static_cast<unsigned char*>(ptr) - kBlockHeader, sizeof old);
    std::memcpy(fresh, ptr, old < size ? old : size);
    CountedFree(ptr);
    return fresh;
}

const XML_Memory_Handling_Suite kCountedMemory = {CountedAlloc, CountedRealloc, CountedFree};

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when an expat name is the schema's element `local`.
bool IsOnvif(const XML_Char* name, const char* local) {
    // Expat reports a name as namespace, separator, local name. The full-length match comes first:
    // only after it is the index of the separator known to lie within the string.
    return std::strncmp(name, kOnvifSchemaNs, kOnvifSchemaNsLength) == 0 &&
           name[kOnvifSchemaNsLength] == kNsSeparator && std::strcmp(name + kOnvifSchemaNsLength + 1, local) == 0;
}

// atts holds names and values in turn, ended by a null name. An attribute with a namespace prefix
// is reported with its namespace joined on, so it does not match a plain name here.
const XML_Char* Attribute(const XML_Char** atts, const char* name) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
    return nullptr;
}

bool NumberAttribute(const XML_Char** atts, const char* name, double* out) {
    const XML_Char* v = Attribute(atts, name);
    return v && ParseMetaNumber(v, out);
}

// "<?xml", or a start tag named MetadataStream with any prefix.
bool LooksLikeDocumentStart(const uint8_t* p, int32_t n) {
    if (n >= 5 && std::memcmp(p, "<?xml", 5) == 0) return true;
    if (n < 1 || p[0] != '<') return false;
    int32_t i = 1;
    int32_t nameStart = 1;
    while (i < n && !IsSpace(p[i]) && p[i] != '>' && p[i] != '/') {
        // The name starts over after a colon: for "<tt:MetadataStream " nameStart becomes 4 and i
        // stops at 18, which leaves the 14 characters to compare. A name cut off by the end of the
        // payload does not match.
        if (p[i] == ':') nameStart = i + 1;
        ++i;
    }
    static constexpr char kRoot[] = "MetadataStream";
    return i - nameStart == static_cast<int32_t>(sizeof kRoot - 1) && std::memcmp(p + nameStart, kRoot, sizeof kRoot - 1) == 0;
}

// Days from 1970-01-01 in the Gregorian calendar. The year is taken to begin in March, which puts
// the leap day at its end, and is counted within eras of 400 years (146097 days). For 1970-01-01
// itself y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468
// gives 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Reads exactly `digits` decimal digits.
bool Digits(const char*& p, int digits, int64_t* out) {
    int64_t v = 0;
    // p moves along with the digits read and stops on the first character that is none. The
    // string's closing zero is such a character, so a short text ends the loop there.
    for (int i = 0; i < digits; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    *out = v;
    return true;
}

// The form cameras write coordinates in, "-0.123456": a sign, digits, a
// point and digits, at most 15 digits in all, read exactly as from_chars
// would (both the digits as an integer and the power of ten are exact
// doubles, so their quotient is the correctly rounded value). False for
// anything else, which from_chars then reads.
bool PlainDecimal(const char* p, const char* e, double* out) {
    // Indexed by the number of digits after the point: "-0.123456" gives digits 123456 and
    // fraction 6, so 123456 / 1e6, negated at the end.
    static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t digits = 0;
    int count = 0, fraction = 0;
    const char* start = p;
    // More than 15 digits leave the short path before they could overflow.
    for (; p < e && *p >= '0' && *p <= '9' && count <= 15; ++p, ++count) digits = digits * 10 + (*p - '0');
    if (p == start) return false;
    if (p < e && *p == '.') {
        const char* point = ++p;
        for (; p < e && *p >= '0' && *p <= '9' && count <= 15; ++p, ++count) digits = digits * 10 + (*p - '0');
        fraction = static_cast<int>(p - point);
        // "5." is left to from_chars, as is ".5", which has already failed for want of a digit
        // before the point.
        if (fraction == 0) return false;
    }
    // count runs on across the point and may reach 16. Refusing that here, before the division,
    // also keeps fraction within the table.
    if (p != e || count > 15) return false;
    const double v = static_cast<double>(digits) / kTens[fraction];
    *out = negative ? -v : v;
    return true;
}

// Takes finite values only: a NaN would pass both comparisons unchanged and reach lround. MapBox
// and MapTrack test for that before they call.
double Clamp100(double v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }
int32_t Round100(double v) { return static_cast<int32_t>(std::lround(Clamp100(v))); }

MetaHistoryEntry* FindHistory(MetaHistory* h, int64_t id) {
    for (int32_t i = 0; i < h->count; ++i)
        if (h->entries[i].id == id) return &h->entries[i];
    return nullptr;
}

// A slot for an object not in the table: a new one, or the least recently
// used one when the table is full.
MetaHistoryEntry* NewHistorySlot(MetaHistory* h) {
    if (h->count < kMetaHistoryCapacity) return &h->entries[h->count++];
    MetaHistoryEntry* oldest = &h->entries[0];
    for (int32_t i = 1; i < h->count; ++i)
        if (h->entries[i].lastUse < oldest->lastUse) oldest = &h->entries[i];
    return oldest;
}

// One object's records before the cut to the capacity.
struct Candidate {
    // In squared percent, before rounding. It stays 0 for an object with only a track and is above
    // 0 for each mapped box, which is what sorts the boxes first.
    double area;
    int32_t hasBox;
    int32_t hasTrack;
    MetaBox box;
    MetaTrack track;
};

// Puts the box into whole percent of the picture, cut at the picture's edges. False when a
// coordinate is not finite or nothing visible is left.
bool MapBox(const MetaTransform& t, const MetaObject& o, Candidate* c) {
    double x0 = MetaPercentX(t, o.left), x1 = MetaPercentX(t, o.right);
    double y0 = MetaPercentY(t, o.top), y1 = MetaPercentY(t, o.bottom);
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return false;
    // A negative scale swaps the sides, so left and right are told apart only after the transform.
    double left = Clamp100(std::fmin(x0, x1)), right = Clamp100(std::fmax(x0, x1));
    double top = Clamp100(std::fmin(y0, y1)), bottom = Clamp100(std::fmax(y0, y1));
    if (!(right > left) || !(bottom > top)) return false;  // nothing of it on the picture
    int32_t x = Round100(left), y = Round100(top);
    // The size is the difference of the rounded edges, so that the far edge lands where rounding
    // puts it: 10.4 to 20.6 gives x 10 and width 11, not the 10 that rounding 10.2 would give.
    c->box = {x, y, Round100(right) - x, Round100(bottom) - y};
    c->area = (right - left) * (bottom - top);
    return true;
}

// Makes the line from an object's centre to where it would be one second later at its present
// speed. Without an earlier timed sighting both ends are the same point. A centre outside the
// picture gives no track and leaves the history as it was.
bool MapTrack(const MetaFrame& f, const MetaObject& o, MetaHistory* history, Candidate* c) {
    double x = MetaPercentX(f.transform, o.cx), y = MetaPercentY(f.transform, o.cy);
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 100 || y < 0 || y > 100) return false;
    double x2 = x, y2 = y;
    if (o.hasId) {
        MetaHistoryEntry* e = FindHistory(history, o.id);
        if (e && e->hasTime && f.hasTime) {
            const int64_t dtMs = f.utcMs - e->utcMs;
            // The time must have moved forward, which also rules out a division by zero, and a gap
            // that is too long says nothing about the present speed.
            if (dtMs > 0 && dtMs <= kMetaVelocityMaxGapMs) {
                // With the centre going from 48 to 50 in 200 ms, perSecond is 5 and the end point
                // 50 + 2 * 5 = 60. An end point beyond the picture is clamped to its edge by
                // Round100 below.
                const double perSecond = 1000.0 / static_cast<double>(dtMs);
                const double ex = x + (x - e->x) * perSecond, ey = y + (y - e->y) * perSecond;
                if (std::isfinite(ex) && std::isfinite(ey)) {
                    x2 = ex;
                    y2 = ey;
                }
            }
        }
        // The sighting is recorded whether or not a speed came of it. One from a frame without a
        // time is stored with hasTime 0, so the object's next sighting shows no movement.
        if (!e) e = NewHistorySlot(history);
        *e = {o.id, f.utcMs, ++history->uses, x, y, f.hasTime};
    }
    c->track = {Round100(x), Round100(y), Round100(x2), Round100(y2)};
    return true;
}

}  // namespace

// ---- Pure rules

int64_t MetaParserBytes() { return gParserBytes.load(); }
int64_t MetaParserPeakBytes() { return gParserPeakBytes.load(); }
void ResetMetaParserPeak() { gParserPeakBytes = gParserBytes.load(); }

// Reads a number with optional white space around it, independent of the locale. *out is written
// only on success, so a caller's default survives a bad value.
bool ParseMetaNumber(const char* text, double* out) {
    const char* b = text;
    const char* e = text + std::strlen(text);
    while (b < e && IsSpace(static_cast<uint8_t>(*b))) ++b;
    while (e > b && IsSpace(static_cast<uint8_t>(e[-1]))) --e;
    // from_chars does not accept a leading plus sign.
    if (b < e && *b == '+') ++b;
    if (b == e) return false;
    double v = 0;
    if (PlainDecimal(b, e, &v)) {
        *out = v;
        return true;
    }
    auto [ptr, ec] = std::from_chars(b, e, v, std::chars_format::general);
    // The whole text must be used up, so "1.5m" is refused. from_chars also reads "inf" and "nan",
    // which the last test turns away.
    if (ec != std::errc() || ptr != e || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool ParseMetaTime(const char* text, int64_t* utcMs) {
    const char* p = text;
    while (IsSpace(static_cast<uint8_t>(*p))) ++p;
    int64_t year, month, day, hour, minute, second;
    // Each step moves p on, and the chain ends at the first mismatch, so nothing is read beyond
    // the closing zero of a text that is too short.
    if (!Digits(p, 4, &year) || *p++ != '-' || !Digits(p, 2, &month) || *p++ != '-' || !Digits(p, 2, &day) ||
        *p++ != 'T' || !Digits(p, 2, &hour) || *p++ != ':' || !Digits(p, 2, &minute) || *p++ != ':' ||
        !Digits(p, 2, &second))
        return false;
    // Hour 24 and second 60 (a leap second) are let through; the sum below carries them into the
    // next day or minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60) return false;
    int64_t ms = 0;
    if (*p == '.') {
        ++p;
        if (*p < '0' || *p > '9') return false;
        // ".25" gives 2 * 100 + 5 * 10 = 250 ms. After the third digit scale is 0, so finer digits
        // are read but add nothing.
        int64_t scale = 100;
        for (; *p >= '0' && *p <= '9'; ++p, scale /= 10) ms += (*p - '0') * scale;
    }
    // A time without a zone counts as UTC. The offset is subtracted at the end: "+01:30" makes 90
    // minutes, and the UTC time is 5400 seconds earlier than the one written.
    int64_t offsetMinutes = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const int64_t sign = *p++ == '-' ? -1 : 1;
        int64_t oh, om;
        if (!Digits(p, 2, &oh) || *p++ != ':' || !Digits(p, 2, &om) || oh > 14 || om > 59) return false;
        offsetMinutes = sign * (oh * 60 + om);
    }
    while (IsSpace(static_cast<uint8_t>(*p))) ++p;
    if (*p) return false;
    const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    *utcMs = (seconds - offsetMinutes * 60) * 1000 + ms;
    return true;
}

// Takes -1 to 1 onto 0 to 100 from left to right: a transformed x of 0.5 lands at 75.
double MetaPercentX(const MetaTransform& t, double x) { return (t.sx * x + t.tx + 1.0) * 50.0; }
// The y axis points up in the document and down on the picture, hence the reversal: a transformed
// y of 0.5 lands at 25.
double MetaPercentY(const MetaTransform& t, double y) { return (1.0 - (t.sy * y + t.ty)) * 50.0; }

// Turns one frame into the records to draw and moves the history on. A frame with an unreadable
// transform gives empty records and does not touch the history.
void MapFrame(const MetaFrame& frame, MetaHistory* history, MetaRecords* out) {
    *out = MetaRecords();
    if (frame.transformBad) return;
    Candidate found[kMetaFrameMaxObjects];
    int32_t n = 0;
    for (int32_t i = 0; i < frame.objectCount && i < kMetaFrameMaxObjects; ++i) {
        const MetaObject& o = frame.objects[i];
        Candidate c{};
        c.hasBox = o.hasBox && MapBox(frame.transform, o, &c);
        c.hasTrack = o.hasCentroid && MapTrack(frame, o, history, &c);
        if (c.hasBox || c.hasTrack) found[n++] = c;
    }
    // Counted before the cut to the capacity, so it may be larger than the number of boxes or
    // tracks handed out.
    out->objectCount = n;
    // Largest boxes first; objects without a box after them, in document
    // order (a stable insertion sort: n is at most 64).
    for (int32_t i = 1; i < n; ++i) {
        Candidate c = found[i];
        int32_t j = i;
        for (; j > 0 && found[j - 1].area < c.area; --j) found[j] = found[j - 1];
        found[j] = c;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (found[i].hasBox && out->boxCount < kMetaRecordCapacity) out->boxes[out->boxCount++] = found[i].box;
        if (found[i].hasTrack && out->trackCount < kMetaRecordCapacity) out->tracks[out->trackCount++] = found[i].track;
    }
}

// ---- The reader's expat handlers

namespace {

// Keeps the first cause and stops the parser for good. XML_Parse then returns an error, and
// FeedDocument drops the document with the fault noted here.
void Fail(MetaReader* r, MetaFault why) {
    if (r->fault == MetaFault::None) r->fault = why;
    XML_StopParser(r->xml, XML_FALSE);
}

void ReadFrameStart(MetaReader* r, const XML_Char** atts) {
    MetaFrame& f = r->frame;
    // The old objects stay in the array; OnStart clears each slot when it hands it out.
    f.objectCount = 0;
    f.transform = MetaTransform();
    f.transformBad = 0;
    const XML_Char* time = Attribute(atts, "UtcTime");
    f.hasTime = time && ParseMetaTime(time, &f.utcMs) ? 1 : 0;
}

void ReadTransformPart(MetaReader* r, const XML_Char* name, const XML_Char** atts) {
    MetaTransform& t = r->frame.transform;
    // Picks the pair to fill, tx and ty or sx and sy. An axis the element does not give keeps the
    // value from ReadFrameStart's reset.
    double* x = IsOnvif(name, "Translate") ? &t.tx : IsOnvif(name, "Scale") ? &t.sx : nullptr;
    if (!x) return;
    double* y = x == &t.tx ? &t.ty : &t.sy;
    // A part given with a value that is no number leaves the frame's
    // coordinates unknown.
    const XML_Char* vx = Attribute(atts, "x");
    const XML_Char* vy = Attribute(atts, "y");
    if ((vx && !ParseMetaNumber(vx, x)) || (vy && !ParseMetaNumber(vy, y))) r->frame.transformBad = 1;
}

// Called for every element inside an object, however deep. The first shape of each kind that reads
// completely counts; one with a missing or bad value leaves its flag at 0, so a later one may
// still supply it.
void ReadShape(MetaObject* o, const XML_Char* name, const XML_Char** atts) {
    if (!o->hasBox && IsOnvif(name, "BoundingBox")) {
        o->hasBox = NumberAttribute(atts, "left", &o->left) && NumberAttribute(atts, "top", &o->top) &&
                    NumberAttribute(atts, "right", &o->right) && NumberAttribute(atts, "bottom", &o->bottom);
    } else if (!o->hasCentroid && IsOnvif(name, "CenterOfGravity")) {
        o->hasCentroid = NumberAttribute(atts, "x", &o->cx) && NumberAttribute(atts, "y", &o->cy);
    }
}

// Finds its place by depth alone: analyticsDepth, frameDepth, objectDepth and transformDepth each
// hold the level at which that element was opened, or 0 outside it. With the root at 1 and
// VideoAnalytics at 2, a Frame counts only at 3 and an Object or Transformation only at 4; the
// same names elsewhere are passed over.
void XMLCALL OnStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<MetaReader*>(ud);
    const int32_t depth = ++r->depth;
    if (depth == 1) {
        if (!IsOnvif(name, "MetadataStream")) return Fail(r, MetaFault::WrongRoot);
        r->rootOpen = 1;
        // Holds until Reset: the stream has shown its kind, and later faults no longer report it
        // as the wrong one.
        r->confirmed = 1;
        return;
    }
    if (r->frameDepth == 0) {
        if (depth == 2 && IsOnvif(name, "VideoAnalytics")) r->analyticsDepth = depth;
        if (r->analyticsDepth != 0 && depth == r->analyticsDepth + 1 && IsOnvif(name, "Frame")) {
            r->frameDepth = depth;
            ReadFrameStart(r, atts);
        }
        return;
    }
    MetaFrame& f = r->frame;
    if (r->objectDepth == 0) {
        if (depth == r->frameDepth + 1 && IsOnvif(name, "Object")) {
            // One object too many costs the whole document, not just the surplus.
            if (f.objectCount == kMetaFrameMaxObjects) return Fail(r, MetaFault::TooManyObjects);
            MetaObject& o = f.objects[f.objectCount++];
            o = MetaObject();
            const XML_Char* id = Attribute(atts, "ObjectId");
            if (id) {
                const char* end = id + std::strlen(id);
                auto [ptr, ec] = std::from_chars(id, end, o.id);
                // An id that is not wholly an integer counts as none: the object is still shown,
                // but without history and so without movement.
                o.hasId = ec == std::errc() && ptr == end ? 1 : 0;
            }
            r->objectDepth = depth;
        } else if (depth == r->frameDepth + 1 && IsOnvif(name, "Transformation")) {
            r->transformDepth = depth;
        } else if (r->transformDepth != 0 && depth == r->transformDepth + 1) {
            ReadTransformPart(r, name, atts);
        }
        return;
    }
    // objectDepth is set only after an object was added, so objectCount is at least 1 here.
    ReadShape(&f.objects[f.objectCount - 1], name, atts);
}

// Closes whichever level the ending element opened. Depth is at least 1 here, so a field holding 0
// never matches.
void XMLCALL OnEnd(void* ud, const XML_Char*) {
    auto* r = static_cast<MetaReader*>(ud);
    const int32_t depth = r->depth--;
    if (depth == r->objectDepth) {
        r->objectDepth = 0;
    } else if (depth == r->transformDepth) {
        r->transformDepth = 0;
    } else if (depth == r->frameDepth) {
        r->frameDepth = 0;
        // Each frame overwrites docRecords, so a document with several frames shows its last,
        // while all of them move the working history on.
        MapFrame(r->frame, &r->work, &r->docRecords);
        r->docHasFrame = 1;
        r->docFrames++;
    } else if (depth == r->analyticsDepth) {
        r->analyticsDepth = 0;
    }
    // Expat may still report the end of an empty element after its start handler stopped the
    // parser. The test of fault keeps a refused root such as "<other/>" from counting as a
    // complete document.
    if (depth == 1 && r->fault == MetaFault::None) {
        r->docComplete = 1;
        // The offset just past the closing tag, counted from the document's first byte.
        // FeedDocument uses it to find where the next document may begin.
        r->docEndIndex = XML_GetCurrentByteIndex(r->xml) + XML_GetCurrentByteCount(r->xml);
        // Stopping here keeps expat from reading a following document in the same payload as junk
        // after the root.
        XML_StopParser(r->xml, XML_FALSE);
    }
}

// Documents that declare a document type or entities are refused: nothing
// of a DTD is ever read, expanded or fetched.
void XMLCALL OnDoctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Fail(static_cast<MetaReader*>(ud), MetaFault::Refused);
}

void XMLCALL OnEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
    Fail(static_cast<MetaReader*>(ud), MetaFault::Refused);
}

int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    // This makes expat end the parse with an error. No fault is set, so the document is dropped as
    // Malformed.
    return XML_STATUS_ERROR;
}

}  // namespace

// ---- The reader

MetaReader::MetaReader() {
    // The result may be null when memory is short; Feed then does nothing.
    xml = XML_ParserCreate_MM(nullptr, &kCountedMemory, &kNsSeparator);
    // One secret salt for the parser's hash tables per reader, instead of a
    // fresh one from the system for every document.
    std::random_device entropy;
    hashSalt = (static_cast<unsigned long>(entropy()) << 16) ^ entropy();
    // Expat takes a salt of 0 as none given and makes its own.
    if (hashSalt == 0) hashSalt = 1;
}

MetaReader::~MetaReader() {
    if (xml) XML_ParserFree(xml);
}

// Readies the reader for another stream. The statistics stay, and the parser itself is reset when
// the next document begins. With resyncing off, the first payload may open with any tag.
void MetaReader::Reset() {
    inDocument = 0;
    resyncing = 0;
    confirmed = 0;
    sniffPayloads = 0;
    sniffBytes = 0;
    history.count = 0;
    history.uses = 0;
}

void MetaReader::BeginDocument() {
    // A reset parser has no handlers; its namespace processing stays.
    XML_ParserReset(xml, nullptr);
    // Expat accepts a salt only before parsing has started, so it is set right after the reset.
    XML_SetHashSalt(xml, hashSalt);
#if TAMSK_HAVE_EXPAT_REPARSE_DEFERRAL
    // A parser that defers would keep the end of a document that came in
    // pieces until more bytes arrive: on a camera, until the next document.
    // The reset gives the library's default back, so this is said each time.
    XML_SetReparseDeferralEnabled(xml, XML_FALSE);
#endif
    XML_SetUserData(xml, this);
    XML_SetElementHandler(xml, OnStart, OnEnd);
    XML_SetStartDoctypeDeclHandler(xml, OnDoctype);
    XML_SetEntityDeclHandler(xml, OnEntityDecl);
    XML_SetExternalEntityRefHandler(xml, OnExternalEntity);
    XML_SetParamEntityParsing(xml, XML_PARAM_ENTITY_PARSING_NEVER);
    inDocument = 1;
    docBytes = 0;
    depth = 0;
    rootOpen = 0;
    docComplete = 0;
    docEndIndex = 0;
    fault = MetaFault::None;
    analyticsDepth = frameDepth = objectDepth = transformDepth = 0;
    docHasFrame = 0;
    docFrames = 0;
    // The document works on a copy of the history. Only FinishDocument copies it back, so a
    // document dropped halfway leaves no trace in later movements.
    work.count = history.count;
    work.uses = history.uses;
    std::memcpy(work.entries, history.entries, sizeof(MetaHistoryEntry) * static_cast<size_t>(history.count));
}

// Gives up the current document and makes Feed skip ahead until something looks like the start of
// one. The history keeps its state from the last whole document.
void MetaReader::DropDocument(MetaFault why, MetaFeedResult* result) {
    inDocument = 0;
    resyncing = 1;
    stats.dropped++;
    stats.lastFault = why;
    result->dropped++;
    // Only a whole document tells: a stream joined in the middle of one
    // shows a fragment first.
    if (why == MetaFault::WrongRoot && !confirmed && docHasDeclaration) result->wrongStream = 1;
}

void MetaReader::FinishDocument(MetaFeedResult* result) {
    inDocument = 0;
    resyncing = 0;
    stats.documents++;
    stats.frames += docFrames;
    result->documents++;
    // A later document in the same payload replaces these records, but one without a frame leaves
    // them alone.
    if (docHasFrame) {
        result->hasFrame = 1;
        result->records = docRecords;
    }
    history.count = work.count;
    history.uses = work.uses;
    std::memcpy(history.entries, work.entries, sizeof(MetaHistoryEntry) * static_cast<size_t>(work.count));
}

// Parses what may belong to the current document and returns how many bytes Feed should move on
// by. After a fault that is the whole payload, since no start can be relied on in the rest.
int32_t MetaReader::FeedDocument(const uint8_t* data, int32_t size, MetaFeedResult* result) {
    // Never lets a document exceed its limit: with 100 bytes left and 300 offered, 100 are parsed.
    // If the document closes within them it still counts; otherwise it is dropped as TooLong
    // below.
    const int32_t take = size < kMetaDocumentMaxBytes - docBytes ? size : kMetaDocumentMaxBytes - docBytes;
    const int64_t before = docBytes;
    const XML_Status status = XML_Parse(xml, reinterpret_cast<const char*>(data), take, XML_FALSE);
    docBytes += take;
    // Tested before the status, because OnEnd stops the parser on success too and XML_Parse then
    // reports an error.
    if (docComplete) {
        FinishDocument(result);
        // With 1000 bytes parsed earlier and the end at 1200, 200 bytes of this payload are used
        // and Feed goes on with the rest. A result of 0 cannot stall its loop: inDocument is off
        // by now, so the same bytes are looked at as a new document.
        const int64_t used = docEndIndex - before;
        return used < 0 ? 0 : (used > take ? take : static_cast<int32_t>(used));
    }
    if (status != XML_STATUS_OK) {
        DropDocument(fault != MetaFault::None ? fault : MetaFault::Malformed, result);
        return size;
    }
    if (take < size) {
        DropDocument(MetaFault::TooLong, result);
        return size;
    }
    return size;
}

// Takes one payload, which may hold a piece of a document, a whole one or several. State between
// calls lives in the reader, so payloads must come in order, with gapBefore set where some were
// lost.
void MetaReader::Feed(const uint8_t* data, int32_t size, bool gapBefore, MetaFeedResult* result) {
    if (!xml || size <= 0) return;
    if (gapBefore) {
        // Lost payloads may have held the start of a document: wait for one.
        if (inDocument) DropDocument(MetaFault::Interrupted, result);
        resyncing = 1;
    }
    if (!confirmed) {
        // Counted only until a MetadataStream root has been seen; the test at the end of this
        // method uses both sums.
        sniffPayloads++;
        sniffBytes += size;
    }
    int32_t pos = 0;
    while (pos < size) {
        if (!inDocument) {
            // A byte order mark is skipped only at the very start of a payload.
            if (pos == 0 && size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) pos = 3;
            while (pos < size && IsSpace(data[pos])) ++pos;
            if (pos == size) break;
            // After a whole document any "<" may open the next. While resyncing it may just as
            // well be a tag from the middle of a lost document, so a recognisable start is
            // required. The rest of the payload is given up and counted.
            if (data[pos] != '<' || (resyncing && !LooksLikeDocumentStart(data + pos, size - pos))) {
                stats.skippedBytes += size - pos;
                break;
            }
            BeginDocument();
            docHasDeclaration = size - pos >= 5 && std::memcmp(data + pos, "<?xml", 5) == 0;
        } else if (pos == 0 && rootOpen && LooksLikeDocumentStart(data, size)) {
            // The next document began before this one closed.
            DropDocument(MetaFault::Malformed, result);
            // Begins at once although the drop has set resyncing, since a document start has just
            // been recognised here.
            BeginDocument();
            docHasDeclaration = size >= 5 && std::memcmp(data, "<?xml", 5) == 0;
        }
        pos += FeedDocument(data + pos, size - pos, result);
    }
    // Still no root after more than the allowed payloads or bytes: the caller is told that this
    // stream is probably something else.
    if (!confirmed && (sniffPayloads > kMetaSniffMaxPayloads || sniffBytes > kMetaSniffMaxBytes)) result->wrongStream = 1;
}

}  // namespace tamsk
