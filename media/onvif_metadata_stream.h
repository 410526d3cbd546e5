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
//   control thread  RefreshMetadata (render/metadata_feed.h) at the start of
//                   each paint: copies the latest records under the same
//                   lock (never held while parsing) and feeds them to the
//                   overlay.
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

// ---- Pieces of the reader thread, apart for the tests

// Stores a frame's records as the latest.
void StoreLatestMetadata(PlayerContext* player, const MetaRecords& records, int64_t nowMs);
// Clears the latest records (the next RefreshMetadata feeds empty ones).
void ClearLatestMetadata(PlayerContext* player);
// Sets the count of objects shown; a change is told on the debug channel
// ("metadata: N objects"), where hosts follow it.
void SetMetadataObjects(PlayerContext* player, int32_t count);

}  // namespace tamsk
