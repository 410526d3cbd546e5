// The 3 x 4 motion-detection block grid and its exchange strings. The
// layer is DrawMotionGrid (render/overlays.h), the pointer steps are in
// render/overlay_input.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tamsk {

struct ControlRecord;

constexpr int kGridColumns = 4;
constexpr int kGridRows = 3;
constexpr int kGridCells = kGridColumns * kGridRows;
// Characters of a MotionBlock put that are read.
constexpr size_t kMotionBlockTextLimit = 99;
// Room for any MotionBlock get text.
constexpr size_t kMotionBlockTextSize = 32;

// The list form: up to twelve "&"-separated values stored unchanged in
// cell order, up to the first bad field.
void ApplyMotionBlockList(int32_t cells[kGridCells], const char* text);
// The hexadecimal form: "000" at the start clears every cell first; then
// each of the first three characters ('0'-'9', 'A'-'F'; anything else, and
// a position past the end, counts as 0) adds the cells of its row's set
// bits. With debugLines, writes the lines of every set bit to the debug
// channel.
void ApplyMotionBlockHex(int32_t cells[kGridCells], const char* text, bool debugLines);
// The two get forms; out holds at least kMotionBlockTextSize bytes.
void FormatMotionBlockList(const int32_t cells[kGridCells], char* out);
void FormatMotionBlockHex(const int32_t cells[kGridCells], char* out);

// MotionBlock put and get over the record: nothing in uiMode 0, the form by
// appMode (1 hexadecimal, 2 list). Get returns false in uiMode 0 (no text at
// all) and writes the empty text for any other appMode.
void PutMotionBlock(ControlRecord& control, const char* text);
bool GetMotionBlock(const ControlRecord& control, char* out);

}  // namespace tamsk
