// The module-wide object metadata the overlay draws: rules and test access.
// The feed is render/metadata_feed.h, the layer DrawMetadataOverlay
// (render/overlays.h).
#pragma once

#include <cstdint>

#include "render/metadata_feed.h"

namespace tamsk {

struct PlayerContext;
class RectEditor;

// Percent of the picture to pixels of a w x h frame: the first and third
// values times w / 100, the second and fourth times h / 100, truncating
// toward zero (in 64 bits, kept in the 32-bit range).
void ScaleMetaRecord(int32_t values[4], int32_t w, int32_t h);

// The records waiting for a paint, copied under their lock.
struct PendingMetadata {
    MetaBox boxes[kMetaRecordCapacity];
    int boxCount;
    MetaTrack tracks[kMetaRecordCapacity];
    int trackCount;
};
PendingMetadata PeekMetadata();

// Sees every feed, after the records were replaced and outside their lock
// (tests and tools that follow what reaches the overlay). Null stops it.
using MetadataFeedWatcher = void (*)(const MetaBox* boxes, int boxCount, const MetaTrack* tracks, int trackCount);
void WatchMetadataFeed(MetadataFeedWatcher watcher);

// MetadataInfo and SetOBJTEnable (0 and 1 only; other values are ignored).
void SetMetadataInfo(PlayerContext& player, int32_t boxes, int32_t centroids, int32_t extra);
void SetObjtEnable(RectEditor& editor, int32_t value);

}  // namespace tamsk
