// The feed of the metadata overlay: how object records reach the
// module-wide boxes and tracks that the next paint draws.
#pragma once

#include <cstdint>

namespace tamsk {

struct MetaBox {
    int32_t x, y, w, h;  // percent of the picture, 0..100
};
struct MetaTrack {
    int32_t x, y, x2, y2;  // centroid and end of the velocity vector, percent
};
constexpr int kMetaRecordCapacity = 20;

// Replaces the module-wide box and track records (counts above the capacity
// are cut). Any thread: the records have a lock of their own, so a feed and a
// paint never see half a record.
void FeedMetadata(const MetaBox* boxes, int boxCount, const MetaTrack* tracks, int trackCount);

}  // namespace tamsk
