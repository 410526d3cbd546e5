/*
 * Keeps the motion-block flags of a 4-column, 3-row grid in step between exchange text, mouse and
 * picture. The put and get pair choose the list or hexadecimal form by appMode, and both work on
 * control.motionBlocks, which a release toggles and the draw step outlines. Cells lie row by row,
 * at row * kGridColumns + column. Hovering passes through gridHover and the selection fields: a
 * move fills them, the next draw uses them and clears the flag.
 */
#include "render/motion_grid.h"

#include <cstring>

#include "control/control_record.h"
#include "control/exchange_text.h"
#include "control/style.h"
#include "platform/debug/debug.h"
#include "render/overlay_input.h"
#include "render/overlays.h"

namespace tamsk {

// Values are not forced to 0 or 1: a cell given 7 is stored as 7, draws no box and is written back
// as 0, since drawing and formatting test for exactly 1.
void ApplyMotionBlockList(int32_t cells[kGridCells], const char* text) { ReadExchangeInts(text, cells, kGridCells); }

namespace {

int32_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // lower case included
}

}  // namespace

void ApplyMotionBlockHex(int32_t cells[kGridCells], const char* text, bool debugLines) {
    if (!text) text = "";
    // Only the characters that are there: a shorter text ends early and the
    // rows past its end count as 0.
    char row[kGridRows] = {};
    for (int i = 0; i < kGridRows && text[i] != '\0'; ++i) row[i] = text[i];
    // Without the full "000" the new bits are added to the flags already set; "00" clears nothing,
    // because its third character is missing.
    if (row[0] == '0' && row[1] == '0' && row[2] == '0')
        for (int i = 0; i < kGridCells; ++i) cells[i] = 0;
    for (int r = 0; r < kGridRows; ++r) {
        const int32_t chunk = HexDigitValue(row[r]);
        for (int k = 0; k < kGridColumns; ++k) {
            // Bit k stands for column k, so the lowest bit is the leftmost cell: 'A' is 10, bits 1
            // and 3, and sets columns 1 and 3 of its row.
            if (!(chunk & (1 << k))) continue;
            cells[r * kGridColumns + k] = 1;
            if (debugLines) {
                DebugPrintf("%d\n", chunk);
                if (r == 0) DebugPrintf("Hello%d\n", 1 << k);
                DebugPrintf("%d%d\n", r, k);
            }
        }
    }
}

// Writes 12 digits, 11 separators and the terminator, 24 bytes in all.
void FormatMotionBlockList(const int32_t cells[kGridCells], char* out) {
    char* p = out;
    for (int i = 0; i < kGridCells; ++i) {
        if (i > 0) *p++ = '&';
        *p++ = cells[i] == 1 ? '1' : '0';
    }
    *p = '\0';
}

void FormatMotionBlockHex(const int32_t cells[kGridCells], char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int r = 0; r < kGridRows; ++r) {
        int value = 0;
        for (int k = 0; k < kGridColumns; ++k)
            if (cells[r * kGridColumns + k] == 1) value |= 1 << k;
        out[r] = kDigits[value];
    }
    out[kGridRows] = '\0';
}

void PutMotionBlock(ControlRecord& control, const char* text) {
    if (control.player.uiMode == 0) return;
    if (control.appMode == 2) ApplyMotionBlockList(control.motionBlocks, text);
    else if (control.appMode == 1) ApplyMotionBlockHex(control.motionBlocks, text, true);
}

bool GetMotionBlock(const ControlRecord& control, char* out) {
    if (control.player.uiMode == 0) return false;
    if (control.appMode == 2) FormatMotionBlockList(control.motionBlocks, out);
    else if (control.appMode == 1) FormatMotionBlockHex(control.motionBlocks, out);
    else out[0] = '\0';
    return true;
}

namespace {

// The cell size of a client area; false when there are no cells.
bool CellSize(int32_t clientW, int32_t clientH, int32_t* cw, int32_t* ch) {
    *cw = clientW / kGridColumns;
    *ch = clientH / kGridRows;
    // A client 3 pixels wide gives 3 / 4 = 0; callers must stop on false, as they divide by these
    // sizes.
    return *cw > 0 && *ch > 0;
}

}  // namespace

void GridPointerMove(ControlRecord& control, int32_t x, int32_t y, int32_t clientW, int32_t clientH) {
    control.selEndX = x;
    control.selEndY = y;
    int32_t cw, ch;
    if (!CellSize(clientW, clientH, &cw, &ch)) return;
    control.gridHover = 1;
    // Snaps the point to its cell: in a 400 x 300 client, x 250 gives 200 to 300 and y 120 gives
    // 100 to 200.
    control.selStartX = SaturateToInt32(int64_t{cw} * (x / cw));
    control.selEndX = SaturateToInt32(int64_t{control.selStartX} + cw);
    control.selStartY = SaturateToInt32(int64_t{ch} * (y / ch));
    control.selEndY = SaturateToInt32(int64_t{control.selStartY} + ch);
    InvalidateRect(control.Window(), nullptr, FALSE);
}

void GridRelease(ControlRecord& control, int32_t x, int32_t y, int32_t clientW, int32_t clientH) {
    control.selEndX = x;
    control.selEndY = y;
    int32_t cw, ch;
    // Negative points are refused before dividing, since -1 / 100 rounds to 0 and would toggle the
    // first column or row.
    if (!CellSize(clientW, clientH, &cw, &ch) || x < 0 || y < 0) return;
    const int32_t column = x / cw, row = y / ch;
    if (column >= kGridColumns || row >= kGridRows) return;
    int32_t& cell = control.motionBlocks[row * kGridColumns + column];
    cell = cell == 0 ? 1 : 0;
}

void DrawMotionGrid(ControlRecord& control, HDC dc, int32_t cellW, int32_t cellH) {
    {
        DrawStep step(dc);
        step.HollowBrush();
        step.UsePen(step.Pen(PS_DOT, 1, RGB(255, 0, 0)));
        for (int j = 0; j < kGridColumns; ++j)
            for (int k = 0; k < kGridRows; ++k)
                if (control.motionBlocks[k * kGridColumns + j] == 1)
                    DrawBox(dc, int64_t{j} * cellW, int64_t{k} * cellH, int64_t{j + 1} * cellW,
                            int64_t{k + 1} * cellH);
    }
    DrawStep step(dc);
    step.HollowBrush();
    step.UsePen(step.Pen(PS_SOLID, 1, RGB(0, 255, 0)));
    if (control.gridHover == 1) {
        DrawBox(dc, control.selStartX, control.selStartY, control.selEndX, control.selEndY);
        // One move shows the hover box for one draw; it needs another move to appear again.
        control.gridHover = 0;
    }
}

}  // namespace tamsk
