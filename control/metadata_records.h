// The camera's analytics records of one control: the boxes and tracks one
// metadata frame gives the overlay, the latest frame's records as the
// metadata thread stores them for the paint, and the figures of the path.
// The reader is media/onvif_metadata_stream.h; the overlay that draws the
// records is render/metadata.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tamsk {

struct MetaBox {
    int32_t x, y, w, h;  // percent of the picture, 0..100
};
struct MetaTrack {
    int32_t x, y, x2, y2;  // centroid and end of the velocity vector, percent
};
constexpr int kMetaRecordCapacity = 20;

// What one frame gives the overlay.
struct MetaRecords {
    MetaBox boxes[kMetaRecordCapacity] = {};
    int32_t boxCount = 0;
    MetaTrack tracks[kMetaRecordCapacity] = {};
    int32_t trackCount = 0;
    // Objects of the frame that gave a box or a track (before the cut to
    // the record capacity): the number the viewer shows.
    int32_t objectCount = 0;
};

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

}  // namespace tamsk
