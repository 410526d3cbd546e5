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
struct sockaddr;

extern "C" {
#include <libavformat/avio.h>
}

namespace tamsk {

// ---- What an address may name
//
// The host plays cameras (rtsp, rtsps, http, https, rtp, and udp for
// multicast), local files (a path, "file:") and "pipe:N". An address that
// arrives from the network (a playlist's entry, a redirect, a reference
// inside the media) leads only to another camera address: http, https,
// rtsp, rtsps, rtp, srtp. Under a local input it may also name a local
// file. Everything else (gopher, tcp, ftp, concat, rtmp, data, ...) is
// refused, with the cause on the debug channel.
//
// When the environment holds TAMSK_REFUSE_LOOPBACK=1 at the time of an
// open (a server that plays what its clients name sets it), a network
// address whose host is or resolves to a loopback or unspecified address
// is refused too, the host's own and every one reached from it. An RTSP
// camera then carries its stream over the RTSP connection itself: over UDP
// the library would send its first packets (and its reports) to whatever
// host and port the camera's SETUP answer names.

// Who names an address: the host, or an input that is open already.
enum class AddressSource { Host, NetworkInput, LocalInput };

// Why `url` may not be opened when `source` names it, or null when it may.
// Decided by the scheme as the media library reads it; no name lookup.
const char* SchemeRefusal(const char* url, AddressSource source);

// Why an open of `from` may not end at `to`, where a server's redirect
// took it, or null. A redirect keeps to its kind of address (HTTP or HTTPS
// to HTTP or HTTPS, RTSP or RTSPS to RTSP or RTSPS), and, while
// `refuseLoopback`, to a host that is not loopback (looked up).
const char* RedirectRefusal(const char* from, const char* to, bool refuseLoopback);

// Whether the library may follow an HTTP server's redirects from `url` by
// itself. It follows them before anyone can look where they lead, so while
// loopback hosts are refused an HTTP or HTTPS open follows none (a redirect
// then fails the open): no request ever reaches a host that was not
// checked. Other schemes have no such limit.
bool FollowsHttpRedirects(const char* url, bool refuseLoopback);

// Whether the library may carry an RTSP camera's stream over UDP (or
// multicast) from `url`; false keeps it to the RTSP connection (TCP).
bool RtspMayUseUdp(const char* url, bool refuseLoopback);

// For the tests' own peers, which listen on the loopback address: while
// set, a loopback host and port (-1 when the address names none) for which
// `isPeer` is true passes the loopback rule. None passes while it is null,
// as it is unless a test sets it.
using LoopbackPeerCheck = bool (*)(const char* host, int port);
void SetLoopbackPeerCheckForTests(LoopbackPeerCheck isPeer);

// True for 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, 0.0.0.0, :: and
// ::ffff:0.0.0.0.
bool IsLoopbackOrUnspecified(const sockaddr* address);

// TAMSK_REFUSE_LOOPBACK=1, read now.
bool LoopbackRefused();

// The protocols the library may use for the address the host names, and
// for everything under it, its own transports included (TLS, TCP and UDP
// under HTTP and RTSP; "crypto" under encrypted HLS). The nested opens
// themselves are checked one by one, by scheme (see above).
const char* ProtocolWhitelistFor(const char* url);

// The demuxers a camera or a media file needs.
extern const char* const kFormatWhitelist;

// True for an address that reaches the network (a camera's scheme).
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
// The address is refused before anything is opened when the host may not
// name it; addresses met during the open and later while reading (a
// playlist's entries, redirects) are checked as they come.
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
    bool refused = false;                   // the address was refused; the cause is written
    int probeResult = 0;                    // of the stream probe, when the open succeeded
    AVDictionary* unusedOptions = nullptr;  // what the open left of the options; the caller frees
};
// Takes *options over. False when the open was left behind.
bool OpenInput(const char* url, AVDictionary** options, AVIOInterruptCB interrupted, std::shared_ptr<InputOpen>* keep,
               OpenedInput* out);

}  // namespace tamsk
