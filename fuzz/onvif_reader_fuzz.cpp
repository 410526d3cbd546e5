// libFuzzer target of the metadata reader. The first byte chooses how the
// rest is cut into payloads; the second which of the first payloads follow a
// loss (bits 0-6) and whether the rest is fed 128 times over (bit 7: long
// documents without long inputs). The records of every frame must stay
// inside the picture and the capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "media/onvif_metadata.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckRecords(const tamsk::MetaRecords& r) {
    Check(r.boxCount >= 0 && r.boxCount <= tamsk::kMetaRecordCapacity);
    Check(r.trackCount >= 0 && r.trackCount <= tamsk::kMetaRecordCapacity);
    Check(r.objectCount >= 0 && r.objectCount <= tamsk::kMetaFrameMaxObjects);
    for (int i = 0; i < r.boxCount; ++i) {
        const tamsk::MetaBox& b = r.boxes[i];
        Check(b.x >= 0 && b.y >= 0 && b.w >= 0 && b.h >= 0 && b.x + b.w <= 100 && b.y + b.h <= 100);
    }
    for (int i = 0; i < r.trackCount; ++i) {
        const tamsk::MetaTrack& t = r.tracks[i];
        for (int32_t v : {t.x, t.y, t.x2, t.y2}) Check(v >= 0 && v <= 100);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 8;
    const uint8_t gaps = data[1];
    data += 2;
    size -= 2;
    tamsk::MetaReader reader;
    int n = 0;
    const int repeats = gaps & 0x80 ? 128 : 1;
    for (int r = 0; r < repeats; ++r) {
        for (size_t at = 0; at < size; at += piece, ++n) {
            const size_t len = size - at < piece ? size - at : piece;
            tamsk::MetaFeedResult result;
            const bool gap = n > 0 && n < 7 && (gaps >> n & 1);
            reader.Feed(data + at, static_cast<int32_t>(len), gap, &result);
            Check(result.documents >= 0 && result.dropped >= 0);
            if (result.hasFrame) CheckRecords(result.records);
        }
    }
    Check(reader.docBytes <= tamsk::kMetaDocumentMaxBytes);
    return 0;
}
