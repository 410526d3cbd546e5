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
    QueueNode* next;
};

struct PacketQueue {
    CriticalSection* lock;
    ManualResetEvent* wake;
    int32_t count;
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
int Put(PacketQueue* q, void* item, int32_t itemSize);
// Returns the item's size, or 0 when nothing was taken.
int Get(PacketQueue* q, void** item, int32_t* itemSize, int block);
int Abort(PacketQueue* q);
// Waits until fewer than cap items are queued, the queue is aborted, stop()
// holds or timeoutMs passes; true when there is room. stop() is tested as
// the room condition's predicate: whoever makes it true notifies room.
template <class Stop>
bool WaitForQueueRoom(PacketQueue* q, int32_t cap, uint32_t timeoutMs, Stop stop);
void Wake(PacketQueue* q);
void Destroy(PacketQueue* q);
// Moves the demuxer's packet into a new QueuedPacket and puts it; the
// packet is left empty. Returns 1, or 0 when it was dropped.
int PutPacket(PacketQueue* q, AVPacket* pkt);
// Puts the end-of-input marker.
int PutEndMarker(PacketQueue* q);
int FlushQueue(PacketQueue* q);
// Releases a QueuedPacket taken from a queue (null is ignored).
void FreeQueuedPacket(QueuedPacket* qp);
int32_t QueueCount(PacketQueue* q);

template <class Stop>
bool WaitForQueueRoom(PacketQueue* q, int32_t cap, uint32_t timeoutMs, Stop stop) {
    auto room = [&] { return QueueCount(q) < cap; };
    if (!q->room) return room();
    q->room->WaitFor(timeoutMs, [&] { return room() || q->aborted.load() != 0 || stop(); });
    return room() && q->aborted.load() == 0;
}

}  // namespace tamsk
