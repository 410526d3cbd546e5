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

}  // namespace tamsk
