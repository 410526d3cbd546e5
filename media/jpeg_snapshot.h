// JPEG snapshots: the encoder the video thread calls with a whole picture.
#pragma once

#include <cstdint>
#include <string>

namespace tamsk {

struct ControlRecord;

// Writes rgb (rows of width * 3 bytes, stride bytes apart, top row first,
// red-green-blue) as a baseline JPEG of quality 80 under path. Returns 0
// when the file was written; -1 when it could not be created or the
// encoder failed, in which case no partial file is left behind.
//
// The name is opened without following a symlink in its last component and
// without blocking: anything but a regular file (a FIFO, a device, a
// socket) is refused untouched, and an existing regular file is replaced.
int WriteJpeg(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, const char* path);

// The open WriteJpeg and the recorder use for a file they write: write-only,
// close-on-exec, never following a symlink in the last component and never
// blocking (a FIFO without a reader fails at once). flags adds O_CREAT,
// O_EXCL, ... Returns the descriptor, in blocking mode again, when it
// names a regular file; otherwise -1 with errno set (EINVAL for a file
// that is not regular, which is left as it was).
int OpenRegularFileForWriting(const char* path, int flags, int mode);

// Arms a snapshot of the next whole picture under path (at most 511 bytes
// of it). Returns 1, or 0 when the name is empty (which disarms it).
int RequestSnapshot(ControlRecord* control, const std::string& path);

}  // namespace tamsk
