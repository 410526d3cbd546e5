// What an input may reach, and the parts of opening it that the media
// library cannot cut short by itself: reading a local input that is not a
// regular file (a FIFO, a pipe, a terminal) and resolving a host name.
//
// Everything here runs on the read thread. `interrupted` is the check the
// read thread hands to the library (Stop, or the open's deadline).
#pragma once

#include <cstdint>

struct AVIOContext;
struct AVIOInterruptCB;

namespace tamsk {

// The protocols the address the host names may use, and every nested open
// under it (playlists, redirects, segments, RTSP transports). A network
// address (one with a scheme other than "file") reaches network protocols
// only; anything else keeps the full list.
const char* ProtocolWhitelistFor(const char* url);

// The demuxers a camera or a media file needs.
extern const char* const kFormatWhitelist;

// True for an address with a scheme other than "file:" ("http://...").
bool IsNetworkUrl(const char* url);

// For "pipe:N" and for a local path naming anything but a regular file: an
// I/O context over the descriptor whose reads wait in short polls and end
// with AVERROR_EXIT once `interrupted` says so, so that no read of the
// input blocks a stop. A path is opened without blocking (a FIFO without a
// writer opens at once). Null for every other input, which the library
// opens by name as before. Release with CloseStreamInput.
AVIOContext* OpenStreamInput(const char* url, const AVIOInterruptCB& interrupted);
void CloseStreamInput(AVIOContext** pb);

enum class ResolveResult { Resolved, Failed, Interrupted };

// Looks up the host name of a network address in a helper thread that the
// caller abandons when `interrupted` says so (the system's resolver cannot
// be cut short). An address without a name (a numeric host) needs no
// lookup and counts as resolved. The library then opens the address as it
// was named, so what the server sees (the Host header, the RTSP request
// address) is unchanged.
ResolveResult ResolveHostOf(const char* url, const AVIOInterruptCB& interrupted);

}  // namespace tamsk
