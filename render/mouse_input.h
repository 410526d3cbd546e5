// The control window's mouse handlers: what a press, a move and a release do
// in every uiMode. The window's message map hands them the message's lParam
// (x in the low 16 bits, y in the high 16 bits, both unsigned).
#pragma once

#include "platform/window/window.h"

namespace tamsk {

struct ControlRecord;

void OnMouseMove(ControlRecord& control, LPARAM lParam);
void OnLButtonDown(ControlRecord& control, LPARAM lParam);
void OnLButtonUp(ControlRecord& control, LPARAM lParam);
void OnRButtonUp(ControlRecord& control, LPARAM lParam);
void OnLButtonDblClk(ControlRecord& control, LPARAM lParam);

}  // namespace tamsk
