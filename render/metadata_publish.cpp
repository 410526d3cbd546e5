// Publishing the latest metadata records to the overlay before each paint.
// Apart from the reader so that a program without the overlay links the
// reader alone.
#include "render/metadata_feed.h"

#include "control/player_context.h"
#include "media/onvif_metadata_stream.h"

namespace tamsk {

void RefreshMetadata(PlayerContext* player, int64_t nowMs) {
    MetadataLatest& latest = player->metadataLatest;
    MetaRecords copy;
    bool live = false;
    {
        // Held only around the copy: the reader stores under it and never
        // parses while holding it.
        std::lock_guard<std::mutex> g(latest.lock);
        if (latest.live && nowMs - latest.receivedMs <= kMetadataStaleMs) {
            copy = latest.records;
            live = true;
        } else if (latest.live) {
            latest.live = 0;
            SetMetadataObjects(player, 0);
        }
    }
    if (live) {
        FeedMetadata(copy.boxes, copy.boxCount, copy.tracks, copy.trackCount);
        latest.published = 1;
    } else if (latest.published) {
        FeedMetadata(nullptr, 0, nullptr, 0);
        latest.published = 0;
    }
}

}  // namespace tamsk
