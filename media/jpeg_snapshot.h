// JPEG snapshots: the encoder the video thread calls with a whole picture.
#pragma once

#include <cstdint>
#include <string>

namespace tamsk {

struct ControlRecord;

// Writes rgb (rows of width * 3 bytes, top row first, red-green-blue) as a
// baseline JPEG of quality 80 under path. Returns 0 when the file was
// written; -1 when it could not be created or the encoder failed, in which
// case no partial file is left behind.
int WriteJpeg(const uint8_t* rgb, int32_t width, int32_t height, const char* path);

// Arms a snapshot of the next whole picture under path (at most 511 bytes
// of it). Returns 1, or 0 when the name is empty (which disarms it).
int RequestSnapshot(ControlRecord* control, const std::string& path);

}  // namespace tamsk
