// What a host tells its user about one stream, read back from the lines the
// pipeline writes on the debug channel (OpenStream, ReadPackets) and from
// the control's "FileErr" event. Pure text in, a state out: no thread, no
// lock, no library. Hosts of several controls keep one reader per control;
// a reader takes only the lines that name its own address, so the lines of
// other controls in the same process pass it by.
#pragma once

#include <string>

namespace tamsk {

enum class StreamState {
    Idle,        // nothing asked yet, or stopped
    Connecting,  // Play was called; no answer yet
    Playing,     // opened: width, height, codec and rate known
    Retrying,    // an open or a read failed; the control tries again by itself
    Failed,      // the control gave up ("FileErr"): only a new Play helps
    Ended,       // a file or stream came to its end (a file starts again)
};

// Which step of the pipeline told the cause.
enum class StreamTrouble {
    None,
    Open,     // the address could not be opened or its streams read
    Refused,  // the control will not play this kind of address
    Read,     // reading an opened stream failed or came to its end
};

struct StreamStatus {
    StreamState state = StreamState::Idle;
    StreamTrouble trouble = StreamTrouble::None;
    // Why the stream is retrying or failed, in the user's words
    // ("401 Unauthorized", "Connection refused", "No such file or directory").
    std::string cause;
    // Known once playing; zero or empty when the stream has no video. The
    // size is the opened stream's, or the decoded picture's once there is
    // one (a stream may open without telling it).
    std::string codec;
    int width = 0, height = 0;
    bool picture = false;  // a picture of this stream was decoded
    double fps = 0;
    long long durationMs = -1;  // -1: live or unknown
};

class StreamStateReader {
public:
    // The address exactly as the control was given it (the control cuts it
    // at 511 bytes; the reader does the same). An empty address takes the
    // lines of any stream.
    explicit StreamStateReader(const std::string& url = "");

    // Play was called with this address: Connecting.
    void Start(const std::string& url);
    // Stop was called: Idle.
    void Stop();
    // One line of the debug channel, without or with its newline. Returns
    // true when the line changed the status (state, cause or picture).
    bool Line(const std::string& line);
    // The control raised "FileErr": it gave up. Returns true on a change.
    bool GaveUp();

    const StreamStatus& Status() const { return status_; }
    const std::string& Url() const { return url_; }

private:
    bool Set(StreamState state, StreamTrouble trouble, const std::string& cause);
    bool TextForUs(const std::string& rest, std::string* text) const;

    std::string url_;
    StreamStatus status_;
};

// The line the video thread writes when a stream's picture size becomes
// known or changes: "PresentFrame: URL: picture WxH".
constexpr const char* kPictureLinePrefix = "PresentFrame: ";

// "connecting", "playing", "retrying", ... for labels and protocols.
const char* StreamStateName(StreamState state);

// A library error text in the user's words: "Server returned 401
// Unauthorized (authorization failed)" reads "401 Unauthorized".
std::string StreamCause(std::string text);

// The address with its password hidden: "rtsp://user:pw@cam/x" becomes
// "rtsp://user:***@cam/x" (a user name alone stays); every other address is
// returned as it is.
std::string HideUrlPassword(const std::string& url);

}  // namespace tamsk
