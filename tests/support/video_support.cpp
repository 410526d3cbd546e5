/*
 * Gives the video tests something to show and something to measure it against. Clips, still
 * pictures and local stream peers come from running ffmpeg or a Python script through the helpers
 * of support.h. A control plays them, its frame buffer is copied out under the control's lock, and
 * colours are then probed on that copy. PNG files are read into the same layout, so one probe
 * check serves both. Failures come back mainly as empty, null, zero or false results, so a test
 * has to check them before going on.
 */
#include "tests/support/video_support.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media/player.h"
#include "media/video.h"
#include "shell/control.h"
#include "tests/support/support.h"

namespace tamsk::testing {

namespace fs = std::filesystem;

HostString::HostString(const std::string& utf8) : s_(Utf8ToBstr(utf8)) {}
// The pointer lent out by the BSTR conversion ends here, so a callee may use it only while this
// object lives.
HostString::~HostString() { SysFreeString(s_); }

ViewerControl::ViewerControl(int32_t width, int32_t height) {
    // The pipeline's sound goes nowhere in these tests.
    setenv("TAMSK_AUDIO", "null", 1);
    // The variable is set first, so it is in place for anything that reads it from creation
    // onwards. It stays set for the rest of the process.
    control_ = CVeltro::Create();
    control_->ActivateInPlace(width, height);
}

// The order matters: playback ends before the buffer it fills is released, and messages still
// queued after Deactivate are pumped while this object holds its reference to the control.
ViewerControl::~ViewerControl() {
    Stop();
    // Tests that build the buffer themselves, without Play, release it too.
    ReleaseFrameBuffer(control_);
    control_->Deactivate();
    MessageLoop::ForCurrentThread().Pump();
    control_->Release();
}

// The host string lives until get_Play has returned. The output value is dropped, so the HRESULT
// is all a test sees.
HRESULT ViewerControl::Play(const std::string& url) {
    HostString s(url);
    LONG v = 0;
    return control_->get_Play(s, &v);
}

HRESULT ViewerControl::Stop() {
    LONG v = 0;
    return control_->get_Stop(0, &v);
}

// The count starts at the call: with 7 pictures already presented and n = 3, the target is 10. The
// test is >= because several pictures may arrive between two polls.
bool ViewerControl::WaitForPictures(int64_t n, std::chrono::milliseconds timeout) {
    int64_t target = control_->player.videoPicturesPresented.load() + n;
    return WaitUntil([&] { return control_->player.videoPicturesPresented.load() >= target; }, timeout);
}

// Rows lie pitch bytes apart: with a pitch of 960, pixel (2, 1) starts at byte 960 + 6 = 966.
// Nothing checks the range, so x and y must lie inside a copy that is not empty.
void FrameCopy::Rgb(int32_t x, int32_t y, int rgb[3]) const {
    const uint8_t* p = bytes.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 3;
    rgb[0] = p[2];
    rgb[1] = p[1];
    rgb[2] = p[0];
}

// Size, pitch and bytes are read under one lock, so they belong to the same buffer. Without a
// buffer the result is the default one, which empty() reports.
FrameCopy CopyFrameBuffer(CVeltro* control) {
    FrameCopy f;
    Lock lock(control->controlLock);
    if (!control->frameBits || control->framePitch <= 0) return f;
    f.width = control->frameWidth;
    f.height = control->frameHeight;
    f.pitch = control->framePitch;
    f.bytes.assign(control->frameBits, control->frameBits + static_cast<size_t>(f.pitch) * f.height);
    return f;
}

// The upper bars are seven equal columns, so (k + 0.5) / 7 is the middle of bar k, far from the
// blurred edges that scaling and chroma subsampling leave. At 640 x 480 the first probe reads
// pixel (45, 120).
const std::vector<Probe>& BarProbes() {
    static const std::vector<Probe> probes = {
        {0.5 / 7, 0.25, 190, 190, 190, "grey bar"},
        {1.5 / 7, 0.25, 191, 190, 0, "yellow bar"},
        {2.5 / 7, 0.25, 0, 190, 190, "cyan bar"},
        {3.5 / 7, 0.25, 0, 189, 0, "green bar"},
        {4.5 / 7, 0.25, 190, 0, 191, "magenta bar"},
        {5.5 / 7, 0.25, 191, 0, 0, "red bar"},
        {6.5 / 7, 0.25, 0, 0, 191, "blue bar"},
        {0.5 / 7, 0.71, 0, 0, 191, "blue under the grey bar"},
        {2.5 / 7, 0.71, 190, 0, 191, "magenta under the cyan bar"},
        {0.09, 0.90, 0, 61, 103, "-I patch"},
        {0.268, 0.90, 255, 255, 255, "white patch"},
        {0.446, 0.90, 62, 0, 118, "+Q patch"},
    };
    return probes;
}

std::string MismatchedProbes(const FrameCopy& frame, const std::vector<Probe>& probes, int tolerance, int32_t x,
                             int32_t y, int32_t w, int32_t h) {
    // A missing buffer counts as a mismatch; otherwise a test that expects an empty string would
    // pass without a picture.
    if (frame.empty()) return "no frame buffer\n";
    // Only w selects the whole buffer; any h passed along with w = 0 is replaced.
    if (w == 0) {
        w = frame.width;
        h = frame.height;
    }
    std::ostringstream out;
    for (const Probe& p : probes) {
        // Truncation keeps the point inside the region for fractions below 1: 0.5 / 7 of 640 is
        // 45.7, which gives x + 45.
        int32_t px = x + static_cast<int32_t>(p.fx * w), py = y + static_cast<int32_t>(p.fy * h);
        int rgb[3];
        frame.Rgb(px, py, rgb);
        if (std::abs(rgb[0] - p.r) > tolerance || std::abs(rgb[1] - p.g) > tolerance ||
            std::abs(rgb[2] - p.b) > tolerance)
            out << p.what << " at " << px << "," << py << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2]
                << " (want " << p.r << " " << p.g << " " << p.b << ")\n";
    }
    return out.str();
}

// At 25 frames a second, 50 frames make a 2 second clip. Samples are made once under their name,
// so other sizes, counts or codec arguments need another name.
std::string BarsClip(const std::string& name, int32_t width, int32_t height, int frames,
                     const std::string& codecArgs) {
    return SamplePath(name, "-f lavfi -i smptebars=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                ":rate=25 -frames:v " + std::to_string(frames) + " " + codecArgs);
}

bool WaitForListen(int port, std::chrono::milliseconds timeout) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    char any[32];
    std::snprintf(any, sizeof any, "00000000:%04X", port);
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // Opened anew in each round to get a current listing. The heading line is split like the
        // others but cannot match.
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        while (std::getline(tcp, line)) {
            std::istringstream fields(line);
            std::string sl, addr, remote, state;
            fields >> sl >> addr >> remote >> state;
            // State 0A is LISTEN; without this test a mere connection from the same local port
            // would pass.
            if ((addr == local || addr == any) && state == "0A") return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Keeps Process out of the header, which does not include support.h.
struct MjpegCamera::Impl {
    std::unique_ptr<Process> process;
};

MjpegCamera::MjpegCamera(int32_t width, int32_t height, int fps) : impl_(new Impl) {
    int port = FreePort();
    url_ = "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
    // exec puts ffmpeg in the shell's place, so the process's pid is ffmpeg's own. -re paces the
    // pictures at their frame rate, as a live camera would, instead of sending them as fast as
    // they encode.
    impl_->process = std::make_unique<Process>(
        "exec ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i smptebars=size=" + std::to_string(width) +
        "x" + std::to_string(height) + ":rate=" + std::to_string(fps) +
        " -c:v mjpeg -pix_fmt yuvj422p -q:v 3 -f mpjpeg -listen 1 " + url_);
    // A peer that does not come up within the time only leaves ready() false; the constructor
    // reports nothing else.
    ready_ = WaitForListen(port, std::chrono::seconds(10));
}

// Defined where Impl is complete, so that delete runs its destructor and with it ends the peer
// process.
MjpegCamera::~MjpegCamera() { delete impl_; }

struct RtspFilePeer::Impl {
    std::unique_ptr<Process> process;
};

RtspFilePeer::RtspFilePeer(const std::string& mp4) : impl_(new Impl) {
    int port = FreePort();
    url_ = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
    // The file name stands in single quotes for the shell, so it may hold spaces but no single
    // quote.
    impl_->process = std::make_unique<Process>("exec /usr/bin/python3 " TAMSK_SOURCE_DIR
                                               "/tests/peers/rtsp_server.py --port " +
                                               std::to_string(port) + " --file '" + mp4 + "'");
    // This wait connects to the port, so the peer must put up with a connection that comes before
    // the test's own client.
    ready_ = WaitForPort(port, std::chrono::seconds(15));
}

RtspFilePeer::~RtspFilePeer() { delete impl_; }

// The interval makes ffprobe stop after one packet, so long files cost no more than short ones.
// Line ends are trimmed and only the first line is kept: "K__\n" gives "K__".
std::string FirstPacketFlags(const std::string& path) {
    std::string out;
    if (RunCommand("ffprobe -v error -select_streams v:0 -read_intervals '%+#1' -show_entries packet=flags -of "
                   "csv=p=0 '" +
                       path + "'",
                   &out) != 0)
        return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    size_t nl = out.find('\n');
    return nl == std::string::npos ? out : out.substr(0, nl);
}

// Walks the segments from marker to marker. A bad length, a segment running past the end or a byte
// other than FF ends the walk, and what was found so far is still returned.
JpegInfo ReadJpegInfo(const std::string& path) {
    JpegInfo info;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> j((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return info;
    info.jpeg = true;
    size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        uint8_t m = j[i + 1];
        // The big-endian length counts its own two bytes but not the marker. FF DB 00 43 has
        // length 67, so the next marker is 69 bytes on and the 65 bytes of payload hold one table.
        size_t len = (j[i + 2] << 8) | j[i + 3];
        // A length below 2 would also make len - 2 wrap around in the table loop below.
        if (len < 2 || i + 2 + len > j.size()) break;
        const uint8_t* p = j.data() + i + 4;
        // Six payload bytes are read, hence a length of at least 8. Height comes before width: 00
        // F0 01 40 means 240 high and 320 wide. C4, C8 and CC lie among the frame markers by
        // number but are not frames, so the other branch leaves them out.
        if (m == 0xC0 && len >= 8) {
            info.baselineFrame = true;
            info.precision = p[0];
            info.height = (p[1] << 8) | p[2];
            info.width = (p[3] << 8) | p[4];
            info.components = p[5];
        } else if (m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            info.otherFrame = true;
        }
        // A DQT segment may hold several tables, each 1 + 64 bytes at 8 bits.
        for (size_t k = 0; m == 0xDB && k + 65 <= len - 2; k += 65) {
            // The upper half of the byte is nonzero for 16-bit entries, whose tables are longer
            // than the 65-byte step, so the rest of the segment is left alone. The lower half is
            // the table's number.
            if ((p[k] >> 4) != 0) break;
            if ((p[k] & 0x0F) == 0) info.lumaTable.assign(p + k + 1, p + k + 65);
        }
        // Entropy-coded data follows the scan header, and it is not divided into segments with
        // lengths.
        if (m == 0xDA) break;
        i += 2 + len;
    }
    return info;
}

std::vector<int> Quality80LuminanceTable() {
    static const int base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                 14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                 18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Quality 80 scales the table to 40 %, rounded, within 1..255.
    std::vector<int> out;
    for (int k = 0; k < 64; ++k) {
        // Adding 50 rounds to nearest: 16 gives 690 / 100 = 6 and 11 gives 490 / 100 = 4. The
        // zigzag index puts the entries in the order of JpegInfo::lumaTable, so the two compare
        // directly.
        int q = (base[zigzag[k]] * 40 + 50) / 100;
        out.push_back(q < 1 ? 1 : q > 255 ? 255 : q);
    }
    return out;
}

// The walk's own directory descriptor is in the count. Comparing two counts cancels it out.
int OpenDescriptorCount() {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
}

int64_t ProbeFrameCount(const std::string& path) {
    std::string out;
    if (RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                   "csv=p=0 '" +
                       path + "'",
                   &out) != 0)
        return -1;
    // Text without leading digits gives 0, while -1 is kept for a failed ffprobe run.
    return std::atoll(out.c_str());
}

double ProbeFrameRate(const std::string& path) {
    std::string out;
    if (RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 '" + path +
                       "'",
                   &out) != 0)
        return 0;
    int num = 0, den = 0;
    // The rate is a fraction, such as 30000/1001 for 29.97. A zero denominator gives 0 instead of
    // a division by zero.
    if (std::sscanf(out.c_str(), "%d/%d", &num, &den) != 2 || den == 0) return 0;
    return static_cast<double>(num) / den;
}

std::string DecodeErrors(const std::string& path) {
    std::string out;
    // Messages go to standard error, which is joined to standard output because RunCommand
    // captures only the latter.
    int status = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &out);
    if (status != 0) out += "exit " + std::to_string(status);
    return out;
}

void FrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }

FramePtr LavfiPicture(const std::string& source, int32_t w, int32_t h, const std::string& pixFmt,
                      const std::string& filters) {
    AVPixelFormat fmt = av_get_pix_fmt(pixFmt.c_str());
    if (fmt == AV_PIX_FMT_NONE) return nullptr;
    // The first option follows "=" and later ones ":", so "smptebars" becomes "smptebars=size=..."
    // and "color=c=red" becomes "color=c=red:size=...".
    std::string graph = source + (source.find('=') == std::string::npos ? "=" : ":") + "size=" +
                        std::to_string(w) + "x" + std::to_string(h) + (filters.empty() ? "" : "," + filters);
    // The hash of the whole graph keeps pictures from different sources or filters apart, as a
    // sample is made once per name.
    std::string name = "pic-" + std::to_string(w) + "x" + std::to_string(h) + "-" + pixFmt + "-" +
                       std::to_string(std::hash<std::string>{}(graph)) + ".rawvideo";
    std::string path = SamplePath(name, "-f lavfi -i '" + graph + "' -frames:v 1 -pix_fmt " + pixFmt);
    if (path.empty()) return nullptr;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Alignment 1 matches the raw file, whose rows have no padding. A shorter file gives null.
    int size = av_image_get_buffer_size(fmt, w, h, 1);
    if (size <= 0 || raw.size() < static_cast<size_t>(size)) return nullptr;
    FramePtr f(av_frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    uint8_t* planes[4];
    int lines[4];
    // The planes only point into raw; the copy then goes row by row, since the frame's rows may be
    // padded.
    av_image_fill_arrays(planes, lines, raw.data(), fmt, w, h, 1);
    av_image_copy(f->data, f->linesize, const_cast<const uint8_t**>(planes), lines, fmt, w, h);
    if (pixFmt.rfind("yuvj", 0) == 0) f->color_range = AVCOL_RANGE_JPEG;
    return f;
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        // The size check comes first because the subtraction would wrap for names shorter than the
        // suffix.
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting gives tests a stable list.
    std::sort(names.begin(), names.end());
    return names;
}

FrameCopy ReadPngFile(const std::string& path) {
    FrameCopy f;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return f;
    image.format = PNG_FORMAT_BGR;  // laid out like the frame buffer
    f.width = image.width;
    f.height = image.height;
    f.pitch = image.width * 3;
    // The size depends on the format, so the format must be set before this.
    f.bytes.resize(PNG_IMAGE_SIZE(image));
    // Clearing the bytes makes empty() report the failure, though the sizes stay filled in.
    if (!png_image_finish_read(&image, nullptr, f.bytes.data(), f.pitch, nullptr)) f.bytes.clear();
    png_image_free(&image);
    return f;
}

std::vector<FramePtr> DecodePictures(const std::string& path, int maxPictures) {
    std::vector<FramePtr> out;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return out;
    AVCodecContext* c = nullptr;
    int index = -1;
    const AVCodec* codec = nullptr;
    if (avformat_find_stream_info(in, nullptr) >= 0)
        index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index >= 0 && codec && (c = avcodec_alloc_context3(codec)) &&
        avcodec_parameters_to_context(c, in->streams[index]->codecpar) >= 0 && avcodec_open2(c, codec, nullptr) >= 0) {
        AVPacket* pkt = av_packet_alloc();
        bool more = true;
        while (more && static_cast<int>(out.size()) < maxPictures) {
            more = av_read_frame(in, pkt) >= 0;
            if (more && pkt->stream_index != index) {
                av_packet_unref(pkt);
                continue;
            }
            // At the end of the file a null packet makes the decoder hand out the pictures it
            // still holds back.
            avcodec_send_packet(c, more ? pkt : nullptr);
            av_packet_unref(pkt);
            for (;;) {
                FramePtr f(av_frame_alloc());
                // Any nonzero result ends the inner loop, be it a need for more input, the end or
                // an error. Pictures beyond the maximum are taken out and dropped.
                if (avcodec_receive_frame(c, f.get()) != 0) break;
                if (static_cast<int>(out.size()) < maxPictures) out.push_back(std::move(f));
            }
        }
        av_packet_free(&pkt);
    }
    // Both calls accept null pointers, so every failure after opening shares this cleanup.
    avcodec_free_context(&c);
    avformat_close_input(&in);
    return out;
}

}  // namespace tamsk::testing
