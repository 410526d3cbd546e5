#include "media/packet_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "tests/support/sound_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tamsk {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A queue of plain tagged items; the queue never looks inside them.
class PacketQueueTest : public ::testing::Test {
protected:
    void SetUp() override { q = CreateQueue(); ASSERT_NE(q, nullptr); }
    void TearDown() override { Destroy(q); }

    void PutTag(int tag) { ASSERT_EQ(Put(q, &tags[tag], tag + 1), 1); }
    // The tag of the item taken, or -1 when nothing came.
    int GetTag(int block) {
        void* item = reinterpret_cast<void*>(1);
        int32_t size = -1;
        int r = Get(q, &item, &size, block);
        if (r == 0) {
            EXPECT_EQ(item, nullptr);
            EXPECT_EQ(size, 0);
            return -1;
        }
        EXPECT_EQ(r, size);
        int tag = static_cast<int>(static_cast<int*>(item) - tags);
        EXPECT_EQ(size, tag + 1);
        return tag;
    }

    PacketQueue* q = nullptr;
    int tags[8] = {};
};

TEST_F(PacketQueueTest, ItemsComeOutInOrderAndCountFollows) {
    EXPECT_EQ(GetTag(0), -1);
    for (int i = 0; i < 5; ++i) {
        PutTag(i);
        EXPECT_EQ(QueueCount(q), i + 1);
    }
    EXPECT_EQ(GetTag(0), 0);
    EXPECT_EQ(GetTag(0), 1);
    PutTag(5);
    for (int want : {2, 3, 4, 5}) EXPECT_EQ(GetTag(0), want);
    EXPECT_EQ(QueueCount(q), 0);
    EXPECT_EQ(GetTag(0), -1);
}

TEST_F(PacketQueueTest, NonBlockingGetOnEmptyQueueDoesNotWait) {
    auto t = Clock::now();
    EXPECT_EQ(GetTag(0), -1);
    EXPECT_LT(MsSince(t), 200);
}

TEST_F(PacketQueueTest, BlockingGetTakesTheNextPut) {
    auto got = std::async(std::launch::async, [&] { return GetTag(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PutTag(3);
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(got.get(), 3);
}

TEST_F(PacketQueueTest, AbortThenWakeEndsAWaitingGetAtOnce) {
    ::testing::internal::CaptureStdout();
    testing::DebugLines debug;
    auto got = std::async(std::launch::async, [&] { return GetTag(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t = Clock::now();
    Abort(q);
    Wake(q);
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Without the wake it would sit out its one-second wait.
    EXPECT_LT(MsSince(t), 500);
    EXPECT_EQ(got.get(), -1);
    // The line goes to the debug channel; the host's standard output stays untouched.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(debug.Count("stopping queue....\n"), 1);
}

TEST_F(PacketQueueTest, AbortedQueueStillHandsOutWhatItHolds) {
    for (int i = 0; i < 3; ++i) PutTag(i);
    Abort(q);
    ::testing::internal::CaptureStdout();
    testing::DebugLines debug;
    for (int want : {0, 1, 2}) EXPECT_EQ(GetTag(1), want);
    // The fourth finds it empty, waits once and gives up.
    EXPECT_EQ(GetTag(1), -1);
    // The line goes to the debug channel; the host's standard output stays untouched.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(debug.Count("stopping queue....\n"), 1);
}

TEST_F(PacketQueueTest, PutAfterAbortStillAppendsAndWakes) {
    Abort(q);
    ::testing::internal::CaptureStdout();
    testing::DebugLines debug;
    auto got = std::async(std::launch::async, [&] { return GetTag(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t = Clock::now();
    PutTag(6);
    // The put wakes the waiter, which then sees the abort and ends; the
    // packet stays queued for whoever takes it next.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(MsSince(t), 500);
    EXPECT_EQ(got.get(), -1);
    // The line goes to the debug channel; the host's standard output stays untouched.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(debug.Count("stopping queue....\n"), 1);
    EXPECT_EQ(QueueCount(q), 1);
    EXPECT_EQ(GetTag(0), 6);
}

TEST(PacketQueueNull, CallsOnANullQueueAreHarmless) {
    void* item = reinterpret_cast<void*>(1);
    int32_t size = 7;
    EXPECT_EQ(Get(nullptr, &item, &size, 1), 0);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(Abort(nullptr), 1);
    Wake(nullptr);
    EXPECT_EQ(QueueCount(nullptr), 0);
    Destroy(nullptr);
}

// ---- Packets

AVPacket* MakePacket(int size, int64_t pts) {
    AVPacket* pkt = av_packet_alloc();
    EXPECT_EQ(av_new_packet(pkt, size), 0);
    for (int i = 0; i < size; ++i) pkt->data[i] = static_cast<uint8_t>(i * 7 + pts);
    pkt->pts = pts;
    pkt->dts = pts - 2;
    pkt->duration = 40;
    pkt->flags = AV_PKT_FLAG_KEY;
    pkt->stream_index = 1;
    return pkt;
}

QueuedPacket* TakePacket(PacketQueue* q) {
    void* item = nullptr;
    int32_t size = 0;
    if (Get(q, &item, &size, 0) == 0) return nullptr;
    EXPECT_GE(size, 1);
    return static_cast<QueuedPacket*>(item);
}

bool PaddingZero(const QueuedPacket* qp) {
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
        if (qp->data[qp->size + i] != 0) return false;
    return true;
}

TEST(PutPacket, MovesThePacketWithEverythingTheDecoderNeeds) {
    PacketQueue* q = CreateQueue();
    AVPacket* pkt = MakePacket(100, 1234);
    uint8_t* bytes = pkt->data;
    ASSERT_EQ(PutPacket(q, pkt), 1);
    // The demuxer's packet is left empty: its buffer moved, nothing copied.
    EXPECT_EQ(pkt->data, nullptr);
    EXPECT_EQ(pkt->size, 0);
    QueuedPacket* qp = TakePacket(q);
    ASSERT_NE(qp, nullptr);
    ASSERT_NE(qp->packet, nullptr);
    EXPECT_EQ(qp->data, bytes);
    EXPECT_EQ(qp->data, qp->packet->data);
    EXPECT_EQ(qp->size, 100);
    EXPECT_EQ(qp->packet->pts, 1234);
    EXPECT_EQ(qp->packet->dts, 1232);
    EXPECT_EQ(qp->packet->duration, 40);
    EXPECT_EQ(qp->packet->flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(qp->data[99], static_cast<uint8_t>(99 * 7 + 1234));
    EXPECT_TRUE(PaddingZero(qp));
    FreeQueuedPacket(qp);
    av_packet_free(&pkt);
    Destroy(q);
}

TEST(PutPacket, DataWithoutZeroedPaddingIsCopiedIntoAPaddedBuffer) {
    PacketQueue* q = CreateQueue();
    // A packet over borrowed bytes (no buffer), and one whose padding holds junk.
    uint8_t borrowed[16 + AV_INPUT_BUFFER_PADDING_SIZE];
    std::memset(borrowed, 0xAB, sizeof borrowed);
    AVPacket* bare = av_packet_alloc();
    bare->data = borrowed;
    bare->size = 16;
    bare->pts = 5;
    AVPacket* dirty = MakePacket(20, 6);
    std::memset(dirty->data + 20, 0xCD, AV_INPUT_BUFFER_PADDING_SIZE);
    ASSERT_EQ(PutPacket(q, bare), 1);
    ASSERT_EQ(PutPacket(q, dirty), 1);
    for (int64_t pts : {5, 6}) {
        QueuedPacket* qp = TakePacket(q);
        ASSERT_NE(qp, nullptr);
        EXPECT_EQ(qp->packet->pts, pts);
        EXPECT_NE(qp->data, borrowed);
        EXPECT_EQ(qp->data[0], pts == 5 ? 0xAB : static_cast<uint8_t>(6));
        EXPECT_TRUE(PaddingZero(qp));
        FreeQueuedPacket(qp);
    }
    av_packet_free(&bare);
    av_packet_free(&dirty);
    Destroy(q);
}

TEST(PutPacket, APacketWithoutDataIsRefusedAndTheEndMarkerIsEmpty) {
    PacketQueue* q = CreateQueue();
    AVPacket* empty = av_packet_alloc();
    EXPECT_EQ(PutPacket(q, empty), 0);
    EXPECT_EQ(QueueCount(q), 0);
    ASSERT_EQ(PutEndMarker(q), 1);
    QueuedPacket* marker = TakePacket(q);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->data, nullptr);
    EXPECT_EQ(marker->size, 0);
    FreeQueuedPacket(marker);
    av_packet_free(&empty);
    Destroy(q);
}

TEST(FlushQueue, FreesEveryQueuedPacket) {
    PacketQueue* q = CreateQueue();
    EXPECT_EQ(FlushQueue(q), 0);
    for (int i = 0; i < 10; ++i) {
        AVPacket* pkt = MakePacket(1000 + i, i);
        PutPacket(q, pkt);
        av_packet_free(&pkt);
    }
    PutEndMarker(q);
    EXPECT_EQ(QueueCount(q), 11);
    EXPECT_EQ(FlushQueue(q), 0);  // the leak checker sees anything left behind
    EXPECT_EQ(QueueCount(q), 0);
    Destroy(q);
}

// One producer and one consumer hammering the queue: nothing lost, nothing
// reordered (and a clean run under the thread checker).
TEST(PacketQueueThreads, ProducerAndConsumerAgreeOnEveryPacket) {
    PacketQueue* q = CreateQueue();
    constexpr int kPackets = 2000;
    auto consumer = std::async(std::launch::async, [q] {
        int64_t next = 0;
        while (next < kPackets) {
            void* item = nullptr;
            int32_t size = 0;
            if (Get(q, &item, &size, 1) == 0) break;
            auto* qp = static_cast<QueuedPacket*>(item);
            if (qp->packet->pts != next) break;
            FreeQueuedPacket(qp);
            ++next;
        }
        return next;
    });
    for (int i = 0; i < kPackets; ++i) {
        AVPacket* pkt = MakePacket(32, i);
        PutPacket(q, pkt);
        av_packet_free(&pkt);
    }
    ASSERT_EQ(consumer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(consumer.get(), kPackets);
    FlushQueue(q);
    Destroy(q);
}

// The queue counts the bytes of what it holds, and a queue at either cap
// has no room, but an empty one always takes one item.
TEST_F(PacketQueueTest, BytesAreCountedAndCapTheRoom) {
    const QueueCaps caps{3, 100};
    EXPECT_TRUE(QueueHasRoom(q, caps, 500)) << "an empty queue takes any one item";
    ASSERT_EQ(Put(q, &tags[0], 1, 60), 1);
    EXPECT_EQ(QueueBytes(q), 60);
    EXPECT_TRUE(QueueHasRoom(q, caps, 40));
    EXPECT_FALSE(QueueHasRoom(q, caps, 41));
    ASSERT_EQ(Put(q, &tags[1], 2, 10), 1);
    ASSERT_EQ(Put(q, &tags[2], 3, 10), 1);
    EXPECT_FALSE(QueueHasRoom(q, caps, 0)) << "three items fill it";
    EXPECT_EQ(GetTag(0), 0);
    EXPECT_EQ(QueueBytes(q), 20);
    EXPECT_TRUE(QueueHasRoom(q, caps, 80));
    EXPECT_EQ(GetTag(0), 1);
    EXPECT_EQ(GetTag(0), 2);
    EXPECT_EQ(QueueBytes(q), 0);
}

// Room by count, bytes and stream time, whichever is reached first; an
// empty queue takes any one item, so the worker is never left without one.
TEST(CapsAdmit, CountBytesAndStreamTimeEachFillTheQueue) {
    const QueueCaps plain{3, 100};
    const QueueCaps timed{256, 1000, 1000000};
    struct Case {
        const char* what;
        QueueCaps caps;
        QueueFill fill;
        int64_t bytes;
        bool room;
    } cases[] = {
        {"empty, item over every cap", timed, {0, 0, 0}, 5000, true},
        {"bytes up to the cap", plain, {1, 60, 0}, 40, true},
        {"one byte past the cap", plain, {1, 60, 0}, 41, false},
        {"count at the cap", plain, {3, 20, 0}, 0, false},
        {"no bound on time", plain, {2, 10, 3600000000}, 10, true},
        {"time short of the bound", timed, {24, 100, 999999}, 10, true},
        {"time at the bound", timed, {25, 100, 1000000}, 10, false},
        {"one long picture fills it", timed, {1, 10, 10000000}, 10, false},
        {"bytes before time", timed, {2, 995, 80000}, 10, false},
        {"time unknown: bytes alone", timed, {200, 900, 0}, 10, true},
    };
    for (const Case& c : cases) EXPECT_EQ(CapsAdmit(c.caps, c.fill, c.bytes), c.room) << c.what;
}

TEST(ReadAheadCaps, ASecondOrAQuarterOfTheBytesWithinTheCount) {
    constexpr int64_t MiB = int64_t{1} << 20;
    struct Case {
        QueueCaps caps;
        QueueCaps readAhead;
    } cases[] = {
        {VideoQueueCaps(3840, 2160), {256, 16 * MiB, 1000000}},
        {VideoQueueCaps(7680, 4320), {256, 64 * MiB, 1000000}},
        {{10, 400, 0}, {10, 100, 1000000}},
        {{10, 400, 250000}, {10, 100, 250000}},  // a tighter time bound stays
    };
    for (const Case& c : cases) {
        const QueueCaps r = ReadAheadCaps(c.caps);
        EXPECT_EQ(r.items, c.readAhead.items);
        EXPECT_EQ(r.bytes, c.readAhead.bytes);
        EXPECT_EQ(r.durationUs, c.readAhead.durationUs);
    }
}

// The queue counts the stream time of what it holds and gives it back as
// items are taken; room follows it.
TEST_F(PacketQueueTest, StreamTimeIsCountedAndCapsTheRoom) {
    const QueueCaps caps{8, 1000, 100000};
    ASSERT_EQ(Put(q, &tags[0], 1, 10, 40000), 1);
    ASSERT_EQ(Put(q, &tags[1], 2, 10, 40000), 1);
    EXPECT_EQ(QueueDurationUs(q), 80000);
    EXPECT_TRUE(QueueHasRoom(q, caps, 10));
    ASSERT_EQ(Put(q, &tags[2], 3, 10, 40000), 1);
    EXPECT_FALSE(QueueHasRoom(q, caps, 10));
    EXPECT_EQ(GetTag(0), 0);
    EXPECT_EQ(QueueDurationUs(q), 80000);
    EXPECT_TRUE(QueueHasRoom(q, caps, 10));
    EXPECT_EQ(GetTag(0), 1);
    EXPECT_EQ(GetTag(0), 2);
    EXPECT_EQ(QueueDurationUs(q), 0);
}

TEST(StreamBounds, ScaleWithPicturesAbove4K) {
    constexpr int64_t MiB = int64_t{1} << 20;
    struct Case {
        int32_t w, h;
        int64_t queueBytes, packet;
    } cases[] = {
        {0, 0, 64 * MiB, 32 * MiB},          // size unknown
        {1920, 1080, 64 * MiB, 32 * MiB},
        {3840, 2160, 64 * MiB, 32 * MiB},
        {7680, 4320, 256 * MiB, 2 * 7680 * 4320},
        {16384, 16384, 256 * MiB, 64 * MiB},  // beyond any camera: the caps hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(VideoQueueCaps(c.w, c.h).items, 256);
        EXPECT_EQ(VideoQueueCaps(c.w, c.h).bytes, c.queueBytes);
        EXPECT_EQ(PacketSizeLimit(c.w, c.h), c.packet);
        // The largest packet fits the queue twice and the library's limit.
        EXPECT_GE(VideoQueueCaps(c.w, c.h).bytes, 2 * PacketSizeLimit(c.w, c.h));
        EXPECT_LT(PacketSizeLimit(c.w, c.h) + AV_INPUT_BUFFER_PADDING_SIZE, static_cast<int64_t>(kLibraryAllocLimit));
    }
    EXPECT_EQ(AudioQueueCaps().items, 512);
    EXPECT_EQ(AudioQueueCaps().bytes, 4 * MiB);
}

// PutPacket counts the packet's data and the stream time it is given;
// taking the packets out gives them back.
TEST(PutPacket, CountsThePacketsBytesAndStreamTime) {
    PacketQueue* q = CreateQueue();
    ASSERT_NE(q, nullptr);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(av_new_packet(pkt, 1000), 0);
    ASSERT_EQ(PutPacket(q, pkt), 1);
    ASSERT_EQ(av_new_packet(pkt, 500), 0);
    ASSERT_EQ(PutPacket(q, pkt, 40000), 1);
    // A duration below zero says nothing and counts as none.
    ASSERT_EQ(av_new_packet(pkt, 10), 0);
    ASSERT_EQ(PutPacket(q, pkt, -5), 1);
    EXPECT_EQ(QueueBytes(q), 1510);
    EXPECT_EQ(QueueDurationUs(q), 40000);
    av_packet_free(&pkt);
    FlushQueue(q);
    EXPECT_EQ(QueueBytes(q), 0);
    EXPECT_EQ(QueueDurationUs(q), 0);
    Destroy(q);
}

}  // namespace
}  // namespace tamsk
