// Follows the metadata overlay's feed: include it in exactly one source file
// of a test program. Every feed is kept in FedRecords(), in order, from the
// moment the program starts.
#pragma once

#include <ostream>
#include <vector>

#include "render/metadata.h"

namespace tamsk {

struct FedCall {
    std::vector<MetaBox> boxes;
    std::vector<MetaTrack> tracks;
};

inline std::vector<FedCall>& FedRecords() {
    static std::vector<FedCall> calls;
    return calls;
}

inline void RecordFeed(const MetaBox* boxes, int boxCount, const MetaTrack* tracks, int trackCount) {
    FedCall call;
    if (boxCount > 0) call.boxes.assign(boxes, boxes + boxCount);
    if (trackCount > 0) call.tracks.assign(tracks, tracks + trackCount);
    FedRecords().push_back(call);
}

inline const bool feedRecorded = (WatchMetadataFeed(RecordFeed), true);

// Comparisons and printing for the expectations (found by argument lookup).
inline bool operator==(const MetaBox& a, const MetaBox& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
inline bool operator==(const MetaTrack& a, const MetaTrack& b) {
    return a.x == b.x && a.y == b.y && a.x2 == b.x2 && a.y2 == b.y2;
}
inline std::ostream& operator<<(std::ostream& os, const MetaBox& b) {
    return os << "{" << b.x << "," << b.y << "," << b.w << "," << b.h << "}";
}
inline std::ostream& operator<<(std::ostream& os, const MetaTrack& t) {
    return os << "{" << t.x << "," << t.y << "," << t.x2 << "," << t.y2 << "}";
}

}  // namespace tamsk
