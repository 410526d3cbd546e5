// Test helpers for the video path: a control in a headless window, a copy of
// its frame buffer, the colour-bar pattern and where its bars lie, sample
// clips of it in the decoders' codecs, and an HTTP MJPEG camera peer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"

struct AVFrame;

namespace tamsk {
class CVeltro;
}

namespace tamsk::testing {

// A host string for the length of a call.
class HostString {
public:
    explicit HostString(const std::string& utf8);
    ~HostString();
    HostString(const HostString&) = delete;
    HostString& operator=(const HostString&) = delete;
    operator BSTR() const { return s_; }

private:
    BSTR s_;
};

// A control with a headless window of the given client size (0 x 0 gives a
// window without area), stopped, its frame buffer released and the control
// released by the destructor. Sound goes to the null device.
class ViewerControl {
public:
    ViewerControl(int32_t width, int32_t height);
    ~ViewerControl();
    ViewerControl(const ViewerControl&) = delete;
    ViewerControl& operator=(const ViewerControl&) = delete;
    CVeltro* operator->() const { return control_; }
    CVeltro* get() const { return control_; }

    HRESULT Play(const std::string& url);
    HRESULT Stop();
    // Waits (pumping this thread's messages) until n more pictures than now
    // were presented.
    bool WaitForPictures(int64_t n, std::chrono::milliseconds timeout);

private:
    CVeltro* control_;
};

// A copy of the frame buffer as it is: size (after the first picture's
// rounding), the pitch it was created with, and the bytes.
struct FrameCopy {
    int32_t width = 0, height = 0, pitch = 0;
    std::vector<uint8_t> bytes;
    bool empty() const { return bytes.empty(); }
    // Red, green, blue of one pixel (the buffer holds blue, green, red).
    void Rgb(int32_t x, int32_t y, int rgb[3]) const;
};
FrameCopy CopyFrameBuffer(CVeltro* control);

// A colour to find at a point given in fractions of the picture.
struct Probe {
    double fx, fy;
    int r, g, b;
    const char* what;
};
// Points of the colour-bar pattern that lie well inside one bar: the seven
// upper bars, the row under them and the lower band.
const std::vector<Probe>& BarProbes();
// Probes whose colour differs from the buffer by more than tolerance in some
// channel, described one per line; empty when all match. The probes cover
// the region (x, y, w, h) of the buffer (the whole buffer when w is 0).
std::string MismatchedProbes(const FrameCopy& frame, const std::vector<Probe>& probes, int tolerance,
                             int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0);

// A colour-bar clip of the given size, frames and codec arguments, e.g.
// BarsClip("bars-h264.mp4", 640, 480, 50, "-c:v libx264 -pix_fmt yuv420p").
std::string BarsClip(const std::string& name, int32_t width, int32_t height, int frames,
                     const std::string& codecArgs);

// The listening state of a TCP port on 127.0.0.1, read from /proc without
// connecting (a one-client peer would take a probe for its client).
bool WaitForListen(int port, std::chrono::milliseconds timeout);

// An HTTP MJPEG camera of colour bars (4:2:2, full range, as cameras send)
// serving one client at http://127.0.0.1:<port>/cam.mjpg.
class MjpegCamera {
public:
    MjpegCamera(int32_t width, int32_t height, int fps = 25);
    ~MjpegCamera();
    MjpegCamera(const MjpegCamera&) = delete;
    MjpegCamera& operator=(const MjpegCamera&) = delete;
    const std::string& url() const { return url_; }
    bool ready() const { return ready_; }

private:
    struct Impl;
    Impl* impl_;
    std::string url_;
    bool ready_ = false;
};

// The RTSP peer (tests/peers/rtsp_server.py) serving an MP4 file with
// H.264 and AAC at rtsp://127.0.0.1:<port>/x.
class RtspFilePeer {
public:
    explicit RtspFilePeer(const std::string& mp4);
    ~RtspFilePeer();
    RtspFilePeer(const RtspFilePeer&) = delete;
    RtspFilePeer& operator=(const RtspFilePeer&) = delete;
    const std::string& url() const { return url_; }
    bool ready() const { return ready_; }

private:
    struct Impl;
    Impl* impl_;
    std::string url_;
    bool ready_ = false;
};

// Frames of a media file as ffprobe counts them by decoding, or -1.
int64_t ProbeFrameCount(const std::string& path);
// The average frame rate ffprobe reports for the first video stream, or 0.
double ProbeFrameRate(const std::string& path);
// What `ffmpeg -v error -i path -f null -` prints (empty for a clean file);
// "exit N" is appended when it fails.
std::string DecodeErrors(const std::string& path);

// One picture of a lavfi source (e.g. "smptebars" or "color=c=red") at
// w x h, through optional filters, in the pixel format named (e.g.
// "yuvj422p"), as a decoder would hand it over: full-range formats carry the
// JPEG range. Null when ffmpeg failed.
struct FrameFree {
    void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
FramePtr LavfiPicture(const std::string& source, int32_t w, int32_t h, const std::string& pixFmt,
                      const std::string& filters = "");

// The first pictures of a media file's video stream, decoded as the
// control's decoders would hand them over (fewer when the file has fewer).
std::vector<FramePtr> DecodePictures(const std::string& path, int maxPictures);

// The flags ffprobe gives the first video packet of a file ("K__" for a
// key packet), or "".
std::string FirstPacketFlags(const std::string& path);
// What the markers of a JPEG file say, up to its scan.
struct JpegInfo {
    bool jpeg = false;          // starts with SOI
    bool baselineFrame = false; // has SOF0
    bool otherFrame = false;    // has any other frame marker
    int precision = 0, width = 0, height = 0, components = 0;
    std::vector<int> lumaTable;  // the 8-bit table 0, in file (zigzag) order
};
JpegInfo ReadJpegInfo(const std::string& path);
// A PNG file as 24-bit BGR rows, laid out like the frame buffer; empty when
// it cannot be read.
FrameCopy ReadPngFile(const std::string& path);
// The standard luminance table scaled to quality 80, in zigzag order.
std::vector<int> Quality80LuminanceTable();

// Descriptors this process has open.
int OpenDescriptorCount();

// Files in dir whose names end with suffix, sorted.
std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix = "");

}  // namespace tamsk::testing
