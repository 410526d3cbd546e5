// The media library's error texts and its own log, both through the
// control's debug channel.
#pragma once

#include <cstddef>

namespace tamsk {

// The library's text for an error code ("No such file or directory",
// "Server returned 404 Not Found"), written into buf.
const char* MediaErrorText(int err, char* buf, size_t size);

// From now on the library's log lines go to the debug channel, each as
// "ffmpeg: LINE", and no longer to standard error. Process-wide; calls after
// the first do nothing. The first opening of a stream does it, so a host
// that wants the library's log for itself sets its own callback after that.
void RouteMediaLibraryLog();

}  // namespace tamsk
