// The wave-out device. Each open handle has a thread that takes the written
// blocks in order and hands them to the backend in pieces of about 10 ms,
// so that a reset or a close is noticed within one piece. Backends that do
// not pace themselves are paced here by a clock running at the format's
// rate; so is any backend after it failed, which keeps blocks coming back
// at the real-time rate instead of holding them for ever. A block is done
// once the backend has played its last byte, not when it took it: a sound
// card's own buffer still holds the end of the sound then.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/debug/debug.h"
#include "platform/sound/backend.h"
#include "platform/sound/backend_internal.h"
#include "platform/sound/waveout.h"

namespace tamsk {

using Clock = std::chrono::steady_clock;

struct WaveOutDevice {
    WAVEFORMATEX format{};
    std::unique_ptr<WaveOutBackend> backend;
    WaveOutCallback callback = nullptr;
    uintptr_t instance = 0;

    std::mutex mutex;
    std::condition_variable work;  // to the device thread: a block, a reset or quit
    std::condition_variable idle;  // from the device thread: a reset is done
    std::deque<WAVEHDR*> queue;    // written blocks; the front one is playing
    uint64_t resetsAsked = 0;
    uint64_t resetsDone = 0;
    bool quit = false;
    std::thread thread;

    // Device thread only.
    Clock::time_point clock{};  // when everything handed on so far has played
    bool failed = false;
    Clock::time_point nextReopen{};
    // Blocks the backend has taken whole but not yet played to the end, in
    // order, each with the byte count taken once its last byte was.
    std::deque<std::pair<WAVEHDR*, uint64_t>> handed;
    uint64_t taken = 0;  // bytes taken since the open
    uint64_t heard = 0;  // of those, played (by the backend's account)
    Clock::time_point heardProgress{};
};

namespace {

constexpr auto kClockSlack = std::chrono::milliseconds(50);
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr auto kReopenInterval = std::chrono::seconds(1);
// How often the device asks the backend what it still holds while it has
// nothing more to write.
constexpr auto kHeardPoll = std::chrono::milliseconds(5);

std::mutex registryMutex;
std::unordered_set<WaveOutDevice*> openDevices;
WaveOutBackendFactory backendFactory;

bool IsOpen(WaveOutDevice* dev) {
    std::lock_guard<std::mutex> g(registryMutex);
    return dev && openDevices.count(dev) != 0;
}

bool Interrupted(WaveOutDevice* d) {
    std::lock_guard<std::mutex> g(d->mutex);
    return d->quit || d->resetsAsked != d->resetsDone;
}

void Notify(WaveOutDevice* d, uint32_t msg, uintptr_t p1) {
    if (d->callback) d->callback(d, msg, d->instance, p1, 0);
}

void MarkDone(WAVEHDR* h) { h->dwFlags.store((h->dwFlags.load() & ~WHDR_INQUEUE) | WHDR_DONE); }

// Waits until `bytes` more have played by the device's clock. False when a
// reset or close cut the wait short.
bool Pace(WaveOutDevice* d, uint32_t bytes) {
    double seconds = static_cast<double>(bytes) / d->format.nAvgBytesPerSec * d->backend->TimeScale();
    Clock::time_point now = Clock::now();
    // Far behind means the device was idle or starved: restart the clock
    // rather than rush to catch up.
    if (d->clock + kClockSlack < now) d->clock = now;
    d->clock += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lk(d->mutex);
    return !d->work.wait_until(lk, d->clock, [d] { return d->quit || d->resetsAsked != d->resetsDone; });
}

// Plays one block. False when it was interrupted by a reset or a close.
bool PlayBlock(WaveOutDevice* d, WAVEHDR* h) {
    const uint32_t align = d->format.nBlockAlign;
    const uint32_t piece = std::max<uint32_t>(1, d->format.nSamplesPerSec / 100) * align;
    const auto* data = reinterpret_cast<const uint8_t*>(h->lpData);
    const uint32_t length = data ? h->dwBufferLength - h->dwBufferLength % align : 0;
    Clock::time_point lastProgress = Clock::now();
    uint32_t offset = 0;
    while (offset < length) {
        if (Interrupted(d)) return false;
        const uint32_t n = std::min(piece, length - offset);
        uint32_t took = n;
        Clock::time_point now = Clock::now();
        if (d->failed && now >= d->nextReopen) {
            if (d->backend->Reopen()) {
                d->failed = false;
                OutputDebugStringA("wave-out: the audio output is back\n");
            } else {
                d->nextReopen = now + kReopenInterval;
            }
        }
        if (!d->failed) {
            int r = d->backend->Write(data + offset, n);
            if (r > 0) {
                took = std::min<uint32_t>(static_cast<uint32_t>(r) - static_cast<uint32_t>(r) % align, n);
                lastProgress = now;
            } else {
                took = 0;
            }
            if (r < 0 || (r == 0 && now - lastProgress > kStallLimit)) {
                OutputDebugStringA("wave-out: the audio output failed; blocks now play into nothing\n");
                d->failed = true;
                d->nextReopen = now + kReopenInterval;
                took = n;
            }
        }
        if (took > 0 && (d->failed || !d->backend->PacesItself()) && !Pace(d, took)) return false;
        offset += took;
        d->taken += took;
    }
    return true;
}

// Reports done every handed block whose last byte has been heard. A backend
// whose account stands still for longer than the stall limit is taken to
// have played everything. Called without the lock.
void ReleaseHeard(WaveOutDevice* d) {
    if (d->handed.empty()) return;
    const Clock::time_point now = Clock::now();
    const uint64_t unheard = d->failed ? 0 : std::min(d->backend->Unheard(), d->taken);
    const uint64_t heard = d->taken - unheard;
    if (heard != d->heard || d->heardProgress == Clock::time_point{}) {
        d->heard = heard;
        d->heardProgress = now;
    } else if (now - d->heardProgress > kStallLimit) {
        d->heard = d->taken;
    }
    while (!d->handed.empty() && d->handed.front().second <= d->heard) {
        WAVEHDR* h = d->handed.front().first;
        d->handed.pop_front();
        MarkDone(h);
        Notify(d, WOM_DONE, reinterpret_cast<uintptr_t>(h));
    }
}

void DeviceThread(WaveOutDevice* d) {
    std::unique_lock<std::mutex> lk(d->mutex);
    for (;;) {
        auto wake = [d] { return d->quit || d->resetsAsked != d->resetsDone || !d->queue.empty(); };
        if (d->handed.empty())
            d->work.wait(lk, wake);
        else
            d->work.wait_for(lk, kHeardPoll, wake);
        if (d->resetsAsked != d->resetsDone) {
            const uint64_t asked = d->resetsAsked;
            std::vector<WAVEHDR*> dropped;
            for (auto& held : d->handed) dropped.push_back(held.first);
            d->handed.clear();
            dropped.insert(dropped.end(), d->queue.begin(), d->queue.end());
            d->queue.clear();
            for (WAVEHDR* h : dropped) MarkDone(h);
            lk.unlock();
            if (!d->failed) d->backend->Discard();
            for (WAVEHDR* h : dropped) Notify(d, WOM_DONE, reinterpret_cast<uintptr_t>(h));
            lk.lock();
            d->clock = Clock::time_point{};
            d->heardProgress = Clock::time_point{};
            d->resetsDone = asked;
            d->idle.notify_all();
            continue;
        }
        if (d->queue.empty()) {
            if (d->quit) break;
            lk.unlock();
            ReleaseHeard(d);
            lk.lock();
            continue;
        }
        WAVEHDR* h = d->queue.front();
        lk.unlock();
        bool played = PlayBlock(d, h);
        lk.lock();
        if (!played) continue;  // the reset marks it done with the rest
        d->queue.pop_front();
        d->handed.emplace_back(h, d->taken);
        lk.unlock();
        ReleaseHeard(d);
        lk.lock();
    }
}

MMRESULT CheckFormat(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return WAVERR_BADFORMAT;
    if (f.nChannels < 1 || f.nChannels > 8 || f.nSamplesPerSec == 0) return WAVERR_BADFORMAT;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32)
        return WAVERR_BADFORMAT;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return WAVERR_BADFORMAT;
    if (f.nAvgBytesPerSec != static_cast<uint64_t>(f.nSamplesPerSec) * f.nBlockAlign) return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

std::unique_ptr<WaveOutBackend> NewBackend() {
    {
        std::lock_guard<std::mutex> g(registryMutex);
        if (backendFactory) return backendFactory();
    }
    const char* spec = std::getenv("TAMSK_AUDIO");
    auto backend = MakeWaveOutBackend(spec ? spec : "");
    if (!backend) DebugPrintf("wave-out: TAMSK_AUDIO=%s names no audio output\n", spec ? spec : "");
    return backend;
}

}  // namespace

void SetWaveOutBackendFactory(WaveOutBackendFactory factory) {
    std::lock_guard<std::mutex> g(registryMutex);
    backendFactory = std::move(factory);
}

std::unique_ptr<WaveOutBackend> MakeWaveOutBackend(const std::string& spec) {
    if (spec.empty() || spec == "alsa") return MakeAlsaBackend("default");
    if (spec.rfind("alsa:", 0) == 0 && spec.size() > 5) return MakeAlsaBackend(spec.substr(5));
    if (spec == "null") return MakeNullBackend();
    if (spec.rfind("wav:", 0) == 0 && spec.size() > 4) return MakeWavBackend(spec.substr(4));
    return nullptr;
}

MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t deviceId, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags) {
    if (!out || !format) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    const uint32_t callbackType = flags & 0x00070000u;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = CheckFormat(*format); r != MMSYSERR_NOERROR) return r;

    std::unique_ptr<WaveOutBackend> backend = NewBackend();
    if (!backend) return MMSYSERR_NODRIVER;
    if (MMRESULT r = backend->Open(*format); r != MMSYSERR_NOERROR) return r;

    auto* d = new (std::nothrow) WaveOutDevice;
    if (!d) {
        backend->Close();
        return MMSYSERR_NOMEM;
    }
    d->format = *format;
    d->backend = std::move(backend);
    if (callbackType == CALLBACK_FUNCTION) d->callback = reinterpret_cast<WaveOutCallback>(callback);
    d->instance = instance;
    try {
        d->thread = std::thread(DeviceThread, d);
    } catch (...) {
        d->backend->Close();
        delete d;
        return MMSYSERR_NOMEM;
    }
    {
        std::lock_guard<std::mutex> g(registryMutex);
        openDevices.insert(d);
    }
    *out = d;
    Notify(d, WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT dev, WAVEHDR* hdr, uint32_t size) {
    if (!IsOpen(dev)) return MMSYSERR_INVALHANDLE;
    if (!hdr || size < sizeof(WAVEHDR) || !hdr->lpData) return MMSYSERR_INVALPARAM;
    hdr->dwFlags.fetch_or(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT dev, WAVEHDR* hdr, uint32_t size) {
    if (!IsOpen(dev)) return MMSYSERR_INVALHANDLE;
    if (!hdr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    const uint32_t flags = hdr->dwFlags.load();
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    std::lock_guard<std::mutex> g(dev->mutex);
    hdr->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE);
    dev->queue.push_back(hdr);
    dev->work.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT dev, WAVEHDR* hdr, uint32_t size) {
    if (!IsOpen(dev)) return MMSYSERR_INVALHANDLE;
    if (!hdr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (hdr->dwFlags.load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    hdr->dwFlags.fetch_and(~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT dev) {
    if (!IsOpen(dev)) return MMSYSERR_INVALHANDLE;
    std::unique_lock<std::mutex> lk(dev->mutex);
    const uint64_t mine = ++dev->resetsAsked;
    dev->work.notify_all();
    dev->idle.wait(lk, [dev, mine] { return dev->resetsDone >= mine; });
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT dev) {
    {
        std::lock_guard<std::mutex> g(registryMutex);
        if (!dev || openDevices.erase(dev) == 0) return MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard<std::mutex> g(dev->mutex);
        dev->quit = true;
        ++dev->resetsAsked;
        dev->work.notify_all();
    }
    dev->thread.join();
    dev->backend->Close();
    Notify(dev, WOM_CLOSE, 0);
    delete dev;
    return MMSYSERR_NOERROR;
}

}  // namespace tamsk
