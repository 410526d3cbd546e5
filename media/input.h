// What an input may reach, and the parts of opening it that the media
// library cannot cut short by itself: reading a local input that is not a
// regular file (a FIFO, a pipe, a terminal) and looking up a host name.
//
// Called on the read thread. `interrupted` is the check the read thread
// hands to the library (Stop, or the open's deadline).
#pragma once

#include <cstdint>
#include <memory>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

extern "C" {
#include <libavformat/avio.h>
}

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

// The library's open of an input and its stream probe, run on a helper
// thread that the read thread leaves behind once `interrupted` says so (a
// stop, or the open's deadline). Some steps of an open, the system's
// host-name lookup above all, do not heed the library's interrupt check;
// leaving them behind keeps the read thread prompt, while the address is
// opened as it was named, so what the server sees (the Host header, the
// RTSP request address) is unchanged.
//
// An open that was left behind closes what it opened as soon as the library
// returns, and its thread ends. An open that completed hands its input over
// to the caller; the input's interrupt check goes through the InputOpen, so
// the caller keeps `keep` until the input is closed.
struct InputOpen;
struct OpenedInput {
    AVFormatContext* ic = nullptr;          // null when the open failed
    AVIOContext* streamInput = nullptr;     // OpenStreamInput's reader under ic, or null
    int openResult = 0;                     // of the library's open
    int probeResult = 0;                    // of the stream probe, when the open succeeded
    AVDictionary* unusedOptions = nullptr;  // what the open left of the options; the caller frees
};
// Takes *options over. False when the open was left behind.
bool OpenInput(const char* url, AVDictionary** options, AVIOInterruptCB interrupted, std::shared_ptr<InputOpen>* keep,
               OpenedInput* out);

}  // namespace tamsk
