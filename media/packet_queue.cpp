#include "media/packet_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "platform/debug/debug.h"

namespace tamsk {

namespace {
// How long a blocked consumer waits before it looks at the abort flag again.
constexpr uint32_t kGetWaitMs = 1000;

// Decoders read a little past the end of a packet: its buffer must carry
// AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after the data.
bool PaddingIsZeroed(const AVPacket* pkt) {
    if (!pkt->buf) return false;
    const uint8_t* end = pkt->data + pkt->size;
    const uint8_t* bufEnd = pkt->buf->data + pkt->buf->size;
    if (end < pkt->buf->data || bufEnd - end < AV_INPUT_BUFFER_PADDING_SIZE) return false;
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
        if (end[i] != 0) return false;
    return true;
}

// Gives the packet a buffer of its own holding a padded copy of its data.
int MakePaddedCopy(AVPacket* pkt) {
    AVBufferRef* buf = av_buffer_alloc(static_cast<size_t>(pkt->size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buf) return -1;
    if (pkt->size > 0) std::memcpy(buf->data, pkt->data, static_cast<size_t>(pkt->size));
    std::memset(buf->data + pkt->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_buffer_unref(&pkt->buf);
    pkt->buf = buf;
    pkt->data = buf->data;
    return 0;
}
}  // namespace

PacketQueue* CreateQueue(Condition* room) {
    auto* q = new (std::nothrow) PacketQueue;
    if (!q) return nullptr;
    q->lock = new (std::nothrow) CriticalSection;
    q->wake = new (std::nothrow) ManualResetEvent(false);
    q->count = 0;
    q->bytes = 0;
    q->durationUs = 0;
    q->aborted = 0;
    q->head = nullptr;
    q->tail = nullptr;
    q->room = room;
    if (!q->lock || !q->wake) {
        delete q->lock;
        delete q->wake;
        delete q;
        return nullptr;
    }
    return q;
}

int Put(PacketQueue* q, void* item, int32_t itemSize, int64_t bytes, int64_t durationUs) {
    if (!q) return 0;
    auto* node = new (std::nothrow) QueueNode{item, itemSize, bytes, durationUs, nullptr};
    // The caller still owns the item when it could not be queued.
    if (!node) return 0;
    q->lock->Enter();
    q->count++;
    q->bytes += bytes;
    q->durationUs += durationUs;
    if (!q->head)
        q->head = node;
    else
        q->tail->next = node;
    q->tail = node;
    q->wake->Set();
    q->lock->Leave();
    return 1;
}

int Get(PacketQueue* q, void** item, int32_t* itemSize, int block) {
    *item = nullptr;
    *itemSize = 0;
    if (!q) return 0;
    q->lock->Enter();
    while (true) {
        if (QueueNode* node = q->head) {
            q->count--;
            q->bytes -= node->bytes;
            q->durationUs -= node->durationUs;
            *item = node->item;
            *itemSize = node->itemSize;
            q->head = node->next;
            delete node;
            q->lock->Leave();
            if (q->room) q->room->Notify();
            return *itemSize;
        }
        if (!block) {
            q->lock->Leave();
            return 0;
        }
        // Never wait with the lock held. A put that lands before the wait
        // leaves wake set, so the wait returns at once; head is tested again
        // under the lock after the reset, so no put goes unnoticed.
        q->lock->Leave();
        q->wake->Wait(kGetWaitMs);
        q->wake->Reset();
        q->lock->Enter();
        if (q->aborted.load() == 1) {
            DebugPrintf("stopping queue....\n");
            q->lock->Leave();
            return 0;
        }
    }
}

int Abort(PacketQueue* q) {
    if (!q) return 1;
    q->aborted = 1;
    if (q->room) q->room->Notify();
    return 1;
}

void Wake(PacketQueue* q) {
    if (q) q->wake->Set();
}

void Destroy(PacketQueue* q) {
    if (!q) return;
    delete q->lock;
    delete q->wake;
    delete q;
}

int PutPacket(PacketQueue* q, AVPacket* pkt, int64_t durationUs) {
    // A packet without data would read as the end marker.
    if (!q || !pkt || !pkt->data) return 0;
    auto* qp = static_cast<QueuedPacket*>(av_mallocz(sizeof(QueuedPacket)));
    if (!qp) return 0;
    qp->packet = av_packet_alloc();
    if (!qp->packet) {
        av_free(qp);
        return 0;
    }
    // The demuxer's buffers come padded; anything else gets a padded copy.
    if (pkt->data && !PaddingIsZeroed(pkt) && MakePaddedCopy(pkt) < 0) {
        av_packet_free(&qp->packet);
        av_free(qp);
        return 0;
    }
    av_packet_move_ref(qp->packet, pkt);
    qp->data = qp->packet->data;
    qp->size = qp->packet->size;
    if (!Put(q, qp, static_cast<int32_t>(sizeof(QueuedPacket)), qp->size, std::max<int64_t>(durationUs, 0))) {
        FreeQueuedPacket(qp);
        return 0;
    }
    return 1;
}

int PutEndMarker(PacketQueue* q) {
    if (!q) return 0;
    auto* qp = static_cast<QueuedPacket*>(av_mallocz(sizeof(QueuedPacket)));
    if (!qp) return 0;
    if (!Put(q, qp, static_cast<int32_t>(sizeof(QueuedPacket)))) {
        av_free(qp);
        return 0;
    }
    return 1;
}

void FreeQueuedPacket(QueuedPacket* qp) {
    if (!qp) return;
    if (qp->packet) av_packet_free(&qp->packet);
    av_free(qp);
}

int FlushQueue(PacketQueue* q) {
    void* item;
    int32_t size;
    while (Get(q, &item, &size, 0) > 0) FreeQueuedPacket(static_cast<QueuedPacket*>(item));
    return 0;
}

int32_t QueueCount(PacketQueue* q) {
    if (!q) return 0;
    q->lock->Enter();
    int32_t n = q->count;
    q->lock->Leave();
    return n;
}

int64_t QueueBytes(PacketQueue* q) {
    if (!q) return 0;
    q->lock->Enter();
    int64_t n = q->bytes;
    q->lock->Leave();
    return n;
}

int64_t QueueDurationUs(PacketQueue* q) {
    if (!q) return 0;
    q->lock->Enter();
    int64_t n = q->durationUs;
    q->lock->Leave();
    return n;
}

bool CapsAdmit(QueueCaps caps, QueueFill fill, int64_t bytes) {
    if (fill.count == 0) return true;
    if (fill.count >= caps.items || fill.bytes + bytes > caps.bytes) return false;
    return caps.durationUs <= 0 || fill.durationUs < caps.durationUs;
}

bool QueueHasRoom(PacketQueue* q, QueueCaps caps, int64_t bytes) {
    if (!q) return false;
    q->lock->Enter();
    const QueueFill fill{q->count, q->bytes, q->durationUs};
    q->lock->Leave();
    return CapsAdmit(caps, fill, bytes);
}

namespace {
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t k4KPixels = int64_t{3840} * 2160;

// Pixels of a picture, 0 for a size that says nothing.
int64_t Pixels(int32_t width, int32_t height) {
    return width > 0 && height > 0 ? int64_t{width} * height : 0;
}
}  // namespace

QueueCaps VideoQueueCaps(int32_t width, int32_t height) {
    const int64_t pixels = Pixels(width, height);
    int64_t bytes = 64 * kMiB;
    if (pixels > k4KPixels) bytes = std::min(bytes * pixels / k4KPixels, 256 * kMiB);
    return QueueCaps{256, std::max(bytes, 2 * PacketSizeLimit(width, height))};
}

QueueCaps AudioQueueCaps() { return QueueCaps{512, 4 * kMiB}; }

QueueCaps ReadAheadCaps(QueueCaps caps) {
    constexpr int64_t kReadAheadUs = 1000000;
    const int64_t durationUs = caps.durationUs > 0 ? std::min(caps.durationUs, kReadAheadUs) : kReadAheadUs;
    return QueueCaps{caps.items, caps.bytes / 4, durationUs};
}

int64_t PacketSizeLimit(int32_t width, int32_t height) {
    return std::clamp(2 * Pixels(width, height), 32 * kMiB, 64 * kMiB);
}

void LimitMediaLibraryAllocations() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library gives no way to read the limit in force; an
        // allocation of the size asked for tells whether it is higher. The
        // piece is only reserved, never touched, and freed at once.
        void* probe = av_malloc(kLibraryAllocLimit);
        if (!probe) return;
        av_free(probe);
        av_max_alloc(kLibraryAllocLimit);
    });
}

}  // namespace tamsk
