// The reader of an input's metadata stream: its queue, its thread, and the
// hooks the read thread calls.
#include "media/onvif_metadata_stream.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/player.h"
#include "platform/debug/debug.h"
#include "platform/sync/sync.h"

namespace tamsk {

namespace {

// Streams with an index below this can be read for metadata.
constexpr int32_t kMaxCandidateStreams = 64;

struct MetadataPayload {
    uint8_t* data;
    int32_t size;
    int32_t stream;
    int32_t gapBefore;  // payloads before this one were dropped
};

}  // namespace

struct MetadataReaderThread {
    PlayerContext* player = nullptr;
    // Set by OpenMetadataReader, then read only.
    uint64_t candidates = 0;  // bit i: stream i is a data stream without a codec
    // Written by the metadata thread, read by the read thread.
    std::atomic<uint64_t> rejected{0};
    // The stream being read, -1 while none: the read thread takes the first
    // candidate that sends; the metadata thread gives it up when it turns
    // out not to carry metadata.
    std::atomic<int32_t> stream{-1};

    // The queue, under lock.
    std::mutex lock;
    std::condition_variable wake;
    MetadataPayload slots[kMetadataQueueSlots] = {};
    int32_t head = 0;
    int32_t count = 0;
    int64_t bytes = 0;
    int32_t gapNext = 0;  // the next payload put follows a dropped one
    int32_t stop = 0;

    // Metadata thread only.
    MetaReader reader;
    int32_t readerStream = -1;

    Thread thread;
};

namespace {

bool IsCandidate(const MetadataReaderThread* m, int32_t index) {
    if (index < 0 || index >= kMaxCandidateStreams) return false;
    const uint64_t bit = uint64_t{1} << index;
    return (m->candidates & bit) && !(m->rejected.load() & bit);
}

// Under lock: takes the oldest payload out of the queue.
MetadataPayload PopOldest(MetadataReaderThread* m) {
    MetadataPayload item = m->slots[m->head];
    m->slots[m->head] = {};
    m->head = (m->head + 1) % kMetadataQueueSlots;
    m->count--;
    m->bytes -= item.size;
    return item;
}

// Under lock: marks the loss of a payload for the one that now comes next.
void MarkGap(MetadataReaderThread* m) {
    if (m->count > 0)
        m->slots[m->head].gapBefore = 1;
    else
        m->gapNext = 1;
}

void GiveUpStream(MetadataReaderThread* m, int32_t index) {
    PlayerContext* p = m->player;
    m->rejected.fetch_or(uint64_t{1} << index);
    int32_t expected = index;
    m->stream.compare_exchange_strong(expected, -1);
    m->reader.Reset();
    m->readerStream = -1;
    p->metadataStats.streamsRejected++;
    p->metadataStats.streamIndex = -1;
}

void ParsePayload(MetadataReaderThread* m, const MetadataPayload& item) {
    PlayerContext* p = m->player;
    if (item.stream != m->readerStream) {
        m->reader.Reset();
        m->readerStream = item.stream;
    }
    MetaFeedResult result;
    m->reader.Feed(item.data, item.size, item.gapBefore != 0, &result);
    p->metadataStats.documents += result.documents;
    p->metadataStats.dropped += result.dropped;
    if (m->reader.confirmed) p->metadataStats.streamIndex = item.stream;
    if (result.hasFrame) {
        StoreLatestMetadata(p, result.records, MetadataNowMs());
        p->metadataStats.frames++;
    }
    if (result.wrongStream) GiveUpStream(m, item.stream);
}

uint32_t RunMetadataThread(void* param) {
    auto* m = static_cast<MetadataReaderThread*>(param);
    for (;;) {
        MetadataPayload item;
        {
            std::unique_lock<std::mutex> g(m->lock);
            m->wake.wait(g, [m] { return m->stop || m->count > 0; });
            if (m->stop) break;
            item = PopOldest(m);
        }
        // Payloads of a stream given up meanwhile are left unread.
        if (item.stream == m->stream.load()) ParsePayload(m, item);
        delete[] item.data;
    }
    return 0;
}

}  // namespace

int64_t MetadataNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void OpenMetadataReader(PlayerContext* player) {
    const AVFormatContext* ic = player->inputContext;
    if (!ic || player->metadataReader) return;
    uint64_t candidates = 0;
    for (unsigned i = 0; i < ic->nb_streams && i < kMaxCandidateStreams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_DATA && par->codec_id == AV_CODEC_ID_NONE) candidates |= uint64_t{1} << i;
    }
    if (!candidates) return;
    auto* m = new (std::nothrow) MetadataReaderThread;
    if (!m) return;
    m->player = player;
    m->candidates = candidates;
    if (!m->thread.Start(RunMetadataThread, m)) {
        delete m;
        return;
    }
    player->metadataReader = m;
}

bool OfferMetadataPacket(PlayerContext* player, const AVPacket* pkt) {
    MetadataReaderThread* m = player->metadataReader;
    if (!m || !pkt->data || !IsCandidate(m, pkt->stream_index)) return false;
    int32_t current = m->stream.load();
    if (current < 0 && m->stream.compare_exchange_strong(current, pkt->stream_index)) current = pkt->stream_index;
    if (current != pkt->stream_index) return false;

    uint8_t* copy = nullptr;
    if (pkt->size > 0 && pkt->size <= kMetaDocumentMaxBytes) copy = new (std::nothrow) uint8_t[pkt->size];
    if (copy) std::memcpy(copy, pkt->data, static_cast<size_t>(pkt->size));
    MetadataPayload dropped[kMetadataQueueSlots];
    int32_t droppedCount = 0;
    {
        std::lock_guard<std::mutex> g(m->lock);
        if (!copy) {
            // Too large for any document, or no memory: lost like a dropped one.
            MarkGap(m);
            player->metadataStats.payloadsDropped++;
            return true;
        }
        while (m->count > 0 && (m->count == kMetadataQueueSlots || m->bytes + pkt->size > kMetadataQueueBytes)) {
            dropped[droppedCount++] = PopOldest(m);
            MarkGap(m);
        }
        const int32_t tail = (m->head + m->count) % kMetadataQueueSlots;
        m->slots[tail] = {copy, pkt->size, pkt->stream_index, m->gapNext};
        m->gapNext = 0;
        m->count++;
        m->bytes += pkt->size;
    }
    m->wake.notify_one();
    for (int32_t i = 0; i < droppedCount; ++i) delete[] dropped[i].data;
    player->metadataStats.payloadsDropped += droppedCount;
    player->metadataStats.payloadsQueued++;
    return true;
}

void CloseMetadataReader(PlayerContext* player) {
    MetadataReaderThread* m = player->metadataReader;
    if (!m) return;
    {
        std::lock_guard<std::mutex> g(m->lock);
        m->stop = 1;
    }
    m->wake.notify_one();
    m->thread.Join();
    while (m->count > 0) delete[] PopOldest(m).data;
    delete m;
    player->metadataReader = nullptr;
    player->metadataStats.streamIndex = -1;
    ClearLatestMetadata(player);
}

void StoreLatestMetadata(PlayerContext* player, const MetaRecords& records, int64_t nowMs) {
    MetadataLatest& latest = player->metadataLatest;
    {
        std::lock_guard<std::mutex> g(latest.lock);
        latest.records = records;
        latest.receivedMs = nowMs;
        latest.live = 1;
    }
    SetMetadataObjects(player, records.objectCount);
}

void ClearLatestMetadata(PlayerContext* player) {
    MetadataLatest& latest = player->metadataLatest;
    {
        std::lock_guard<std::mutex> g(latest.lock);
        latest.live = 0;
    }
    SetMetadataObjects(player, 0);
}

void SetMetadataObjects(PlayerContext* player, int32_t count) {
    if (player->metadataObjects.exchange(count) != count)
        DebugPrintf("metadata: %d object%s\n", count, count == 1 ? "" : "s");
}

}  // namespace tamsk
