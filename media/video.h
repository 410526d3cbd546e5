// The video thread, the frame buffer and its conversion.
#pragma once

#include <cstdint>

struct AVFrame;

namespace tamsk {

class CVeltro;
struct PlayerContext;

uint32_t RunVideoThread(void* param);  // param: the PlayerContext
int PresentFrame(PlayerContext* player, AVFrame* frame);
int ConvertFrame(CVeltro* control, AVFrame* frame);
int CreateFrameBuffer(CVeltro* control);
void ReleaseFrameBuffer(CVeltro* control);
void SetViewport(CVeltro* control, int32_t x, int32_t y, int32_t w, int32_t h);
int CopyCropPlanes(CVeltro* control, AVFrame* frame);

}  // namespace tamsk
