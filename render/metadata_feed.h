// The feed of the metadata overlay: how object records reach the
// module-wide boxes and tracks that the next paint draws.
#pragma once

#include <cstdint>

#include "control/metadata_records.h"

namespace tamsk {

struct PlayerContext;

// Replaces the module-wide box and track records (counts above the capacity
// are cut). Any thread: the records have a lock of their own, so a feed and a
// paint never see half a record.
void FeedMetadata(const MetaBox* boxes, int boxCount, const MetaTrack* tracks, int trackCount);

// The compositor, at the start of each paint (control thread): feeds the
// latest records of the player's metadata reader (media/onvif_metadata_stream.h)
// to the overlay while they are at most kMetadataStaleMs old; once they are
// stale or cleared, feeds empty records once. nowMs comes from
// MetadataNowMs(). Does nothing for a control that never had any.
void RefreshMetadata(PlayerContext* player, int64_t nowMs);

}  // namespace tamsk
