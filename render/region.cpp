#include "render/region.h"

namespace tamsk {

void RectEditor::DeleteAll() { rectCount = 0; }

}  // namespace tamsk
