#include "zones/zone_model.h"

namespace tamsk {

void ZoneEditor::Clear() {
    count = 0;
    current = -1;
}

void ZoneEditor::SetBounds(int32_t l, int32_t t, int32_t width, int32_t height) {
    left = l;
    top = t;
    right = l + width;
    bottom = t + height;
}

}  // namespace tamsk
