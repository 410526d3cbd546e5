// The backends without a sound card: "null" and "wav:PATH". Both are paced
// by the device at the format's rate.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/debug/debug.h"
#include "platform/sound/backend.h"
#include "platform/sound/backend_internal.h"

namespace tamsk {

namespace {

class NullBackend final : public WaveOutBackend {
public:
    MMRESULT Open(const WAVEFORMATEX&) override { return MMSYSERR_NOERROR; }
    int Write(const uint8_t*, uint32_t n) override { return static_cast<int>(n); }
    void Close() override {}
};

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

std::atomic<int> wavOpens{0};

// A canonical 44-byte WAV header: RIFF, a 16-byte PCM "fmt " chunk (the
// format record's cbSize has no place in a PCM file) and the "data" chunk.
class WavBackend final : public WaveOutBackend {
public:
    explicit WavBackend(std::string path) : pattern_(std::move(path)) {}
    ~WavBackend() override { Close(); }

    MMRESULT Open(const WAVEFORMATEX& f) override {
        std::string path = pattern_;
        size_t at = path.find("%d");
        if (at != std::string::npos) path.replace(at, 2, std::to_string(++wavOpens));
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            DebugPrintf("wav audio: cannot create %s\n", path.c_str());
            return MMSYSERR_NODRIVER;
        }
        uint8_t h[kHeaderSize] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        PutLe32(h + 16, 16);
        PutLe16(h + 20, WAVE_FORMAT_PCM);
        PutLe16(h + 22, f.nChannels);
        PutLe32(h + 24, f.nSamplesPerSec);
        PutLe32(h + 28, f.nAvgBytesPerSec);
        PutLe16(h + 32, f.nBlockAlign);
        PutLe16(h + 34, f.wBitsPerSample);
        h[36] = 'd';
        h[37] = 'a';
        h[38] = 't';
        h[39] = 'a';
        PatchSizes(h);
        if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) {
            std::fclose(file_);
            file_ = nullptr;
            return MMSYSERR_ERROR;
        }
        return MMSYSERR_NOERROR;
    }

    int Write(const uint8_t* data, uint32_t n) override {
        if (!file_ || std::fwrite(data, 1, n, file_) != n) return -1;
        dataBytes_ += n;
        // The sizes are kept current, so that the file reads as what was
        // played so far even when the process dies before Close.
        const Clock::time_point now = Clock::now();
        if (now - sizesWritten_ >= kSizesInterval) {
            if (!WriteSizes() || std::fseek(file_, 0, SEEK_END) != 0) return -1;
            std::fflush(file_);
            sizesWritten_ = now;
        }
        return static_cast<int>(n);
    }

    void Close() override {
        if (!file_) return;
        WriteSizes();
        std::fclose(file_);
        file_ = nullptr;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kHeaderSize = 44;
    static constexpr auto kSizesInterval = std::chrono::milliseconds(500);

    // Rewrites the two size fields in place; the file position is left
    // after the second.
    bool WriteSizes() {
        uint8_t h[kHeaderSize] = {};
        PatchSizes(h);
        return std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(h + 4, 1, 4, file_) == 4 &&
               std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(h + 40, 1, 4, file_) == 4;
    }

    void PatchSizes(uint8_t* h) const {
        // Sizes are 32-bit fields; a file past 4 GiB keeps the largest value.
        uint64_t data = dataBytes_ > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFull - 36 : dataBytes_;
        PutLe32(h + 4, static_cast<uint32_t>(data + 36));
        PutLe32(h + 40, static_cast<uint32_t>(data));
    }

    std::string pattern_;
    std::FILE* file_ = nullptr;
    uint64_t dataBytes_ = 0;
    Clock::time_point sizesWritten_{};
};

}  // namespace

std::unique_ptr<WaveOutBackend> MakeNullBackend() { return std::make_unique<NullBackend>(); }

std::unique_ptr<WaveOutBackend> MakeWavBackend(const std::string& path) {
    return std::make_unique<WavBackend>(path);
}

}  // namespace tamsk
