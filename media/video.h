// The video thread, the frame buffer and its conversion.
#pragma once

#include <cstdint>

struct AVFrame;

namespace tamsk {

struct ControlRecord;
struct PlayerContext;

uint32_t RunVideoThread(void* param);  // param: the PlayerContext
int PresentFrame(PlayerContext* player, AVFrame* frame);
int ConvertFrame(ControlRecord* control, AVFrame* frame);
int CreateFrameBuffer(ControlRecord* control);
void ReleaseFrameBuffer(ControlRecord* control);
void SetViewport(ControlRecord* control, int32_t x, int32_t y, int32_t w, int32_t h);
int CopyCropPlanes(ControlRecord* control, AVFrame* frame);

// ---- The rules behind the frame buffer, apart from any window or picture.

// Largest width or height a frame bitmap may have; larger requests (and
// sizes of 0 or less) are never handed to the drawing layer.
constexpr int32_t kMaxFrameSide = 16384;

// The sizes and flags CreateFrameBuffer settles on. In the special display
// modes (UsesVideoResSize: uiMode 3, 8, 10, 11) the buffer takes the
// SetVideoRes size when the client area is smaller in either dimension; a
// SetVideoRes size of 0 or less, or beyond kMaxFrameSide, counts as the
// client size. In other modes the buffer is the client size and the client
// fields and flags keep the values they came in with.
struct FrameSizing {
    int32_t frameWidth, frameHeight;
    int32_t clientWidth, clientHeight;
    int32_t videoLargerThanClient, verticalOverflow, horizontalOverflow;
};
void SizeFrameBuffer(int32_t uiMode, int32_t clientW, int32_t clientH, int32_t videoResW, int32_t videoResH,
                     FrameSizing* sizing);

// True when the rectangle lies inside a frameW x frameH buffer (no overflow
// for any input).
bool ViewportFits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t frameW, int32_t frameH);
// Converts a viewport that fits a frameW x frameH buffer, in place, into
// pixels of a srcW x srcH picture (each product first, then the division).
void ViewportToPicture(int32_t viewport[4], int32_t frameW, int32_t frameH, int32_t srcW, int32_t srcH);

// How the pictures of a stream are decoded: on the video thread alone, or
// by several threads sharing the slices of each picture (no added delay),
// or working on consecutive pictures (count - 1 pictures of added delay).
enum DecoderThreading : int32_t { kOneThread = 0, kSliceThreads = 1, kFrameThreads = 2 };
struct DecoderThreads {
    int32_t type;
    int32_t count;  // 1 with kOneThread
};
// A stream larger than 1920 x 1088 whose decoding takes more than 3/4 of
// a core (CPU seconds per picture on one thread times pictures a second)
// gets enough threads for each to carry about half a core, at most one per
// core and 8: slice threads when its pictures have two slices or more (no
// more threads than slices), frame threads otherwise. Everything else is
// decoded on one thread. picturesPerSecond <= 0 counts as 25.
DecoderThreads ChooseDecoderThreads(int32_t width, int32_t height, double cpuSecondsPerPicture,
                                    double picturesPerSecond, int32_t slices, int32_t cores);
// The slices (coded slice NAL units) in one H.264 or HEVC packet of a
// stream with the given extradata: an avcC or hvcC record means NAL units
// each preceded by its big-endian length, anything else Annex B start codes.
int32_t CountSlices(const uint8_t* data, int32_t size, bool hevc, const uint8_t* extradata, int32_t extradataSize);

}  // namespace tamsk
