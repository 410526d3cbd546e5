// The minimum/maximum object-size rectangle editor of uiMode 6.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace tamsk {

struct PlayerContext;

class RectEditor {
public:
    RectEditor() = default;
    ~RectEditor() = default;
    RectEditor(const RectEditor&) = delete;
    RectEditor& operator=(const RectEditor&) = delete;

    // Releases every rectangle and empties the slots.
    void DeleteAll();
    // Draws the rectangles into the frame buffer (uiMode 6).
    void Draw(HDC dc, const PlayerContext& player);

    int32_t loaded = 0;
    int32_t rectCount = 0;
    int32_t selectedIndex = -1;
    int32_t objtEnable = 0;  // SetOBJTEnable
};

}  // namespace tamsk
