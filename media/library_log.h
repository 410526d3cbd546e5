// The media library's error texts and its own log, both through the
// control's debug channel.
//
// FFmpeg has one log callback per process, shared by every user of the
// library in it. The control installs its own (which sends the library's
// lines to the debug channel instead of standard error) when it first opens
// a stream, unless the host asked it to leave the callback alone: with
// TAMSK_FFMPEG_LOG=keep in the environment, or by calling
// KeepMediaLibraryLog before that first opening. A host that logs FFmpeg's
// lines itself does one of these, or sets its own callback after the
// control's first Play.
#pragma once

#include <cstddef>

namespace tamsk {

// The library's text for an error code ("No such file or directory",
// "Server returned 404 Not Found"), written into buf.
const char* MediaErrorText(int err, char* buf, size_t size);

// From now on the library's log lines go to the debug channel, each as
// "ffmpeg: LINE", and no longer to standard error. Process-wide and done
// once; nothing is installed while the host keeps the callback (above).
void RouteMediaLibraryLog();

// The host keeps FFmpeg's log callback: the control never installs its own
// from now on. False when it is too late (the control's callback is
// installed already), true otherwise.
bool KeepMediaLibraryLog();

}  // namespace tamsk
