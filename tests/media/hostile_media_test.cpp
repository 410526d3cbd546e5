// A fixed-seed corpus of damaged media: small clips made here in every
// codec and container the control reads, with bytes flipped, cut short,
// zeroed and swapped. Each mutant is played for about a second with a
// recording, two snapshots and a viewport, in a child process of its own
// whose scaler buffers sit in front of guard pages: it must neither crash
// nor hang, in the plain build as under the sanitizers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/video.h"
#include "platform/gdi/pixel_memory.h"
#include "shell/control.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct BaseClip {
    const char* name;  // file name, its extension picks the container
    const char* args;  // ffmpeg arguments before the output name
};
void PrintTo(const BaseClip& c, std::ostream* os) { *os << c.name; }

#define BARS(size) "-f lavfi -i smptebars=size=" size ":rate=25 "
#define TONE(rate) "-f lavfi -i sine=frequency=440:sample_rate=" rate " "
const BaseClip kClips[] = {
    {"h264-aac-2x2.mp4", BARS("2x2") TONE("8000") "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"},
    {"h264-aac-642x481.mp4", BARS("642x481") TONE("44100") "-t 1 -c:v libx264 -pix_fmt yuv444p -c:a aac -shortest"},
    {"h264-mp3-2x2.ts", BARS("2x2") TONE("8000") "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a mp3 -shortest"},
    {"h264-mp3-642x481.ts", BARS("642x481") TONE("44100") "-t 1 -c:v libx264 -pix_fmt yuv444p -c:a mp3 -shortest"},
    {"h264-mulaw-2x2.avi", BARS("2x2") TONE("8000") "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a pcm_mulaw -shortest"},
    {"h264-mulaw-642x481.avi", BARS("642x481") TONE("8000") "-t 1 -c:v libx264 -pix_fmt yuv444p -c:a pcm_mulaw -shortest"},
    {"mjpeg-2x2.avi", BARS("2x2") TONE("8000") "-t 1 -c:v mjpeg -pix_fmt yuvj422p -c:a pcm_mulaw -shortest"},
    {"mjpeg-642x481.avi", BARS("642x481") "-t 1 -c:v mjpeg -pix_fmt yuvj420p -q:v 5"},
    {"mpeg4-2x2.avi", BARS("2x2") TONE("8000") "-t 1 -c:v mpeg4 -c:a mp3 -shortest"},
    {"mpeg4-642x481.avi", BARS("642x481") TONE("44100") "-t 1 -c:v mpeg4 -c:a mp3 -shortest"},
    {"aac.aac", TONE("44100") "-t 1 -c:a aac"},
    {"mp3.mp3", TONE("44100") "-t 1 -c:a mp3"},
    {"mulaw.wav", TONE("8000") "-t 1 -c:a pcm_mulaw"},
};
#undef BARS
#undef TONE

// Mutants per clip: the kinds in turn.
constexpr int kMutantsPerClip = 24;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One mutant of data: kind 0 flips bytes (half of them in the first
// 512, where the headers are), 1 cuts it short, 2 zeroes a range, 3 swaps
// two ranges.
std::string Mutate(std::string data, int kind, std::mt19937& rng, std::string* what) {
    size_t n = data.size();
    if (n < 16) return data;
    std::ostringstream w;
    switch (kind) {
    case 0: {
        int flips = 1 + static_cast<int>(rng() % 16);
        w << flips << " flips";
        for (int i = 0; i < flips; ++i) {
            size_t at = i % 2 ? rng() % std::min<size_t>(n, 512) : rng() % n;
            data[at] = static_cast<char>(data[at] ^ (1 << (rng() % 8)));
        }
        break;
    }
    case 1: {
        size_t keep = rng() % n;
        w << "cut at " << keep;
        data.resize(keep);
        break;
    }
    case 2: {
        size_t at = rng() % n, len = 1 + rng() % std::min<size_t>(4096, n / 4 + 1);
        len = std::min(len, n - at);
        w << "zeroed " << len << " at " << at;
        std::fill(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + len), '\0');
        break;
    }
    default: {
        size_t len = 1 + rng() % std::min<size_t>(2048, n / 8 + 1);
        size_t a = rng() % (n - len), b = rng() % (n - len);
        if (a > b) std::swap(a, b);
        if (b < a + len) b = std::min(n - len, a + len);
        w << "swapped " << len << " at " << a << " and " << b;
        if (b >= a + len) std::swap_ranges(data.begin() + static_cast<ptrdiff_t>(a),
                                           data.begin() + static_cast<ptrdiff_t>(a + len),
                                           data.begin() + static_cast<ptrdiff_t>(b));
        break;
    }
    }
    *what = w.str();
    return data;
}

void Pump(std::chrono::milliseconds t) { WaitUntil([] { return false; }, t); }

// In the child: about a second of the mutant with a recording, a snapshot,
// a viewport and, once it is cleared, a second snapshot; then Stop, which
// must be prompt. Window sizes vary with the mutant.
int PlayMutant(const std::string& path, const std::string& work, size_t index) {
    SetPixelMemoryGuard(true);
    static const int32_t sizes[][2] = {{642, 481}, {160, 120}, {24, 24}};
    const int32_t* size = sizes[index % 3];
    ViewerControl viewer(size[0], size[1]);
    HostString dir(work), first(work + "/first.jpg"), second(work + "/second.jpg");
    viewer->get_SaveAVI(dir, nullptr);
    viewer->get_SaveJPG(first, nullptr);
    viewer.Play(path);
    Pump(400ms);
    viewer->get_ViewPort(2, 2, size[0] / 2, size[1] / 2, nullptr);
    Pump(300ms);
    viewer->get_ViewPort(0, 0, 0, 0, nullptr);
    viewer->get_SaveJPG(second, nullptr);
    Pump(300ms);
    auto start = Clock::now();
    viewer.Stop();
    return Clock::now() - start > 3s ? 3 : 0;
}

// Children of one clip at once. ctest runs the clips side by side, next to
// other tests that keep time, so each clip takes a share of the cores.
int Parallel() {
    int n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n / 3, 2, 6);
}

class HostileMedia : public ::testing::TestWithParam<BaseClip> {};

TEST_P(HostileMedia, MutantsNeitherCrashNorHang) {
    const BaseClip& base = GetParam();
    std::string clip = SamplePath(std::string("hostile-") + base.name, base.args);
    ASSERT_FALSE(clip.empty());
    std::string original = ReadFile(clip);
    ASSERT_GT(original.size(), 16u);
    std::string ext = std::string(base.name).substr(std::string(base.name).rfind('.'));

    // One seed per clip, so that a clip's mutants stay the same whoever
    // else is in the table.
    std::seed_seq seed(base.name, base.name + std::strlen(base.name));
    std::mt19937 rng(seed);
    TempDir tmp;
    std::vector<std::string> paths, works, what(kMutantsPerClip);
    for (int i = 0; i < kMutantsPerClip; ++i) {
        std::string m = Mutate(original, i % 4, rng, &what[i]);
        std::string work = tmp.path() + "/m" + std::to_string(i);
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        std::string path = tmp.path() + "/mutant" + std::to_string(i) + ext;
        std::ofstream(path, std::ios::binary) << m;
        paths.push_back(path);
        works.push_back(work);
    }
    std::vector<ChildResult> results = RunInChildren(
        paths.size(), [&](size_t i) { return PlayMutant(paths[i], works[i], i); }, Parallel(), 30s);
    int shown = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].ok()) << base.name << " mutant " << i << " (" << what[i]
                                     << "): " << Describe(results[i]);
        if (!FilesIn(works[i]).empty()) ++shown;
    }
    // The harness plays what it is given: many mutants of a video clip
    // still show pictures.
    if (std::string(base.name).find('x') != std::string::npos) {
        EXPECT_GT(shown, kMutantsPerClip / 4) << "mutants that showed pictures";
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, HostileMedia, ::testing::ValuesIn(kClips), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
}  // namespace tamsk::testing
