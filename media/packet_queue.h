// The packet queue: a locked FIFO from the read thread (its only producer)
// to one worker thread (its only consumer), with a wake signal for a
// consumer waiting on an empty queue, a room condition for a producer
// waiting on a full one, and an abort flag that ends both waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync/sync.h"

struct AVPacket;

namespace tamsk {

struct QueueNode {
    void* item;
    int32_t itemSize;
    // The bytes the item holds, counted in the queue's `bytes`.
    int64_t bytes;
    // The stream time the item covers, counted in the queue's `durationUs`.
    int64_t durationUs;
    QueueNode* next;
};

struct PacketQueue {
    CriticalSection* lock;
    ManualResetEvent* wake;
    int32_t count;
    // Bytes held by the queued items (their packets' data).
    int64_t bytes;
    // Stream time the queued items cover, in microseconds (0 for items
    // whose duration is unknown).
    int64_t durationUs;
    std::atomic<int32_t> aborted;
    QueueNode* head;
    QueueNode* tail;
    // Notified when a Get takes an item and on Abort; not owned (the
    // player's, so that its Stop reaches a producer waiting for room).
    Condition* room;
};

// One compressed packet. The demuxer's packet is moved in whole, so its
// timestamps, duration, flags and zeroed padding travel with it; data and
// size mirror the packet's. A QueuedPacket whose data is null and size 0
// marks the end of a finite input: the consumer drains its decoder.
struct QueuedPacket {
    uint8_t* data;
    int32_t size;
    AVPacket* packet;
};

PacketQueue* CreateQueue(Condition* room = nullptr);
// bytes: what the item holds, for QueueBytes; durationUs: the stream time
// it covers, for QueueDurationUs.
int Put(PacketQueue* q, void* item, int32_t itemSize, int64_t bytes = 0, int64_t durationUs = 0);
// Returns the item's size, or 0 when nothing was taken.
int Get(PacketQueue* q, void** item, int32_t* itemSize, int block);
int Abort(PacketQueue* q);
// How much a queue may hold: items, bytes of their data, and the stream
// time they cover (0: any).
struct QueueCaps {
    int32_t items;
    int64_t bytes;
    int64_t durationUs = 0;
};
// What a queue holds now.
struct QueueFill {
    int32_t count;
    int64_t bytes;
    int64_t durationUs;
};
// True when an item of `bytes` more fits a queue holding `fill`: fewer than
// caps.items queued, the bytes within caps.bytes, and less than
// caps.durationUs of stream time queued. An empty queue takes any one item.
bool CapsAdmit(QueueCaps caps, QueueFill fill, int64_t bytes);
// CapsAdmit for what q holds now.
bool QueueHasRoom(PacketQueue* q, QueueCaps caps, int64_t bytes);
// Waits until QueueHasRoom, the queue is aborted, stop() holds or
// timeoutMs passes; true when there is room. stop() is tested as the room
// condition's predicate: whoever makes it true notifies room.
template <class Stop>
bool WaitForQueueRoom(PacketQueue* q, QueueCaps caps, int64_t bytes, uint32_t timeoutMs, Stop stop);
void Wake(PacketQueue* q);
void Destroy(PacketQueue* q);
// Moves the demuxer's packet into a new QueuedPacket and puts it; the
// packet is left empty. durationUs is the stream time it covers (0 when
// unknown). Returns 1, or 0 when it was dropped.
int PutPacket(PacketQueue* q, AVPacket* pkt, int64_t durationUs = 0);
// Puts the end-of-input marker.
int PutEndMarker(PacketQueue* q);
int FlushQueue(PacketQueue* q);
// Releases a QueuedPacket taken from a queue (null is ignored).
void FreeQueuedPacket(QueuedPacket* qp);
int32_t QueueCount(PacketQueue* q);
int64_t QueueBytes(PacketQueue* q);
int64_t QueueDurationUs(PacketQueue* q);

// ---- Bounds of what one stream may make a control hold. Picture sizes
// are the stream's as the open found them (0 when unknown); everything
// scales up with the pixels of pictures above 4K (3840x2160).

// The video queue's caps: 256 packets, 64 MiB (up to 256 MiB at 8K), and
// never less than two of the largest packets.
QueueCaps VideoQueueCaps(int32_t width, int32_t height);
// The audio queue's: 512 packets, 4 MiB.
QueueCaps AudioQueueCaps();
// How far the reader of an input shown at the speed of its timestamps (a
// file) runs ahead of the pictures on screen: the video queue holds up to
// 1 s of stream time or a quarter of `caps` in bytes, whichever comes first,
// within caps' count. The reader waits for the rest; a live input has
// nothing to read ahead and keeps caps.
QueueCaps ReadAheadCaps(QueueCaps caps);
// The largest single packet a stream may deliver: 32 MiB, or two bytes a
// pixel when that is more (an 8K intra picture of the highest quality),
// up to 64 MiB.
int64_t PacketSizeLimit(int32_t width, int32_t height);
// The most the media library may allocate in one piece, for any input:
// above the largest packet and above a plane of an 8K picture of 16-bit
// samples (70 MB). A part that never ends is gathered up to this size,
// and handed on in a copy of it: twice this is what it can cost.
constexpr size_t kLibraryAllocLimit = size_t{80} << 20;
// Caps the media library's single allocations at kLibraryAllocLimit. The
// setting is process-wide: it is made once, and only when it lowers the
// one in force (a host that set a lower limit keeps it).
void LimitMediaLibraryAllocations();

template <class Stop>
bool WaitForQueueRoom(PacketQueue* q, QueueCaps caps, int64_t bytes, uint32_t timeoutMs, Stop stop) {
    auto room = [&] { return QueueHasRoom(q, caps, bytes); };
    if (!q->room) return room();
    q->room->WaitFor(timeoutMs, [&] { return room() || q->aborted.load() != 0 || stop(); });
    return room() && q->aborted.load() == 0;
}

}  // namespace tamsk
