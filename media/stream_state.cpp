/*
 * Turns the text lines that stream opening and reading produce into one status for a single
 * address. The constructor or Start fixes the address, then each log line goes to Line, which
 * recognises it by its prefix, checks that it names our address and updates the status. Line and
 * GaveUp return true only when they report a change, so a caller can skip repeats. The free
 * functions at the end need no reader: they name a state, shorten an error text and mask a
 * password.
 */
#include "media/stream_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamsk {

namespace {

// The control keeps at most this many bytes of an address.
constexpr size_t kUrlBytes = 511;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool After(const std::string& line, const char* prefix, std::string* rest) {
    if (!StartsWith(line, prefix)) return false;
    *rest = line.substr(std::strlen(prefix));
    return true;
}

// The loop looks at the first byte to be dropped: with a two-byte character at offsets 510 and
// 511, byte 511 is a continuation byte, so n falls to 510 and the character goes whole.
std::string CutUrl(const std::string& url) {
    if (url.size() <= kUrlBytes) return url;
    size_t n = kUrlBytes;
    // Never in the middle of a UTF-8 sequence, as the control cuts it.
    while (n > 0 && (static_cast<unsigned char>(url[n]) & 0xC0) == 0x80) --n;
    return url.substr(0, n);
}

}  // namespace

StreamStateReader::StreamStateReader(const std::string& url) : url_(CutUrl(url)) {}

void StreamStateReader::Start(const std::string& url) {
    url_ = CutUrl(url);
    status_ = StreamStatus{};
    status_.state = StreamState::Connecting;
}

void StreamStateReader::Stop() { status_ = StreamStatus{}; }

// Leaves codec, size, fps and the picture flag alone, so they outlive a failure until the next
// "opened" line or Start.
bool StreamStateReader::Set(StreamState state, StreamTrouble trouble, const std::string& cause) {
    if (status_.state == state && status_.cause == cause && status_.trouble == trouble) return false;
    status_.state = state;
    status_.trouble = trouble;
    status_.cause = cause;
    return true;
}

// "URL: TEXT" -> TEXT when URL is ours. Our address may hold ": " itself,
// so it is matched whole; without an address of our own, the text is what
// follows the last ": ".
bool StreamStateReader::TextForUs(const std::string& rest, std::string* text) const {
    if (url_.empty()) {
        size_t p = rest.rfind(": ");
        *text = p == std::string::npos ? rest : rest.substr(p + 2);
        return true;
    }
    // The first comparison must stay first: it proves rest is at least as long as the address,
    // without which the second could throw out_of_range.
    if (rest.compare(0, url_.size(), url_) != 0 || rest.compare(url_.size(), 2, ": ") != 0) return false;
    *text = rest.substr(url_.size() + 2);
    return true;
}

bool StreamStateReader::Line(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // An address that cannot be opened is given up at once over HTTP and
    // tried again every second otherwise.
    const bool http = StartsWith(url_, "http://");
    const StreamState openFailed = http ? StreamState::Failed : StreamState::Retrying;
    std::string rest, text;
    if (After(line, "OpenStream: opened ", &rest)) {
        if (!TextForUs(rest, &text)) return false;
        // "video h264 640x480 at 25/1 fps, audio aac, duration 10000 ms"
        char codec[64] = "";
        int w = 0, h = 0, num = 0, den = 1;
        // The width 63 leaves room for the terminator in codec. When the text has no size, w and h
        // stay 0.
        std::sscanf(text.c_str(), "video %63s %dx%d", codec, &w, &h);
        size_t at = text.find(" at ");
        if (at != std::string::npos) std::sscanf(text.c_str() + at, " at %d/%d fps", &num, &den);
        long long ms = -1;
        size_t d = text.find("duration ");
        if (d != std::string::npos) ms = std::atoll(text.c_str() + d + 9);
        StreamStatus next;
        next.state = StreamState::Playing;
        next.codec = std::strcmp(codec, "none") == 0 ? "" : codec;
        next.width = w;
        next.height = h;
        next.fps = den > 0 ? static_cast<double>(num) / den : 0;
        next.durationMs = ms;
        // The duration is not compared: a new duration alone is stored but returns false. A
        // leftover cause counts as a change, since a successful opening clears it.
        bool changed = status_.state != next.state || status_.codec != next.codec || status_.width != next.width ||
                       status_.height != next.height || status_.fps != next.fps || !status_.cause.empty();
        status_ = next;
        return changed;
    }
    if (After(line, "OpenStream: cannot open ", &rest) ||
        After(line, "OpenStream: cannot read the streams of ", &rest)) {
        if (!TextForUs(rest, &text)) return false;
        return Set(openFailed, StreamTrouble::Open, StreamCause(text));
    }
    // This prefix also begins the lines handled above, so it has to be tested after them.
    if (After(line, "OpenStream: ", &rest)) {
        size_t refused = rest.find(" is refused");
        if (refused == std::string::npos) return false;
        // The refusal must start exactly where our address ends, so a longer address that begins
        // with ours does not match.
        if (!url_.empty() && (refused != url_.size() || rest.compare(0, url_.size(), url_) != 0)) return false;
        // 11 is the length of " is refused"; what follows is either nothing or ": " and a reason.
        std::string why = rest.substr(refused + 11);
        if (StartsWith(why, ": ")) why.erase(0, 2);
        return Set(openFailed, StreamTrouble::Refused, why.empty() ? "refused" : StreamCause(why));
    }
    if (After(line, "ReadPackets: ", &rest)) {
        if (!TextForUs(rest, &text)) return false;
        // For rtsp an end of file is a lost connection that is retried; for other addresses it is
        // the normal end, without trouble or cause.
        if (StartsWith(url_, "rtsp://"))
            return Set(StreamState::Retrying, StreamTrouble::Read,
                       text == "End of file" ? "the stream ended" : StreamCause(text));
        if (text == "End of file") return Set(StreamState::Ended, StreamTrouble::None, "");
        return Set(StreamState::Retrying, StreamTrouble::Read, StreamCause(text));
    }
    if (After(line, kPictureLinePrefix, &rest)) {
        if (!TextForUs(rest, &text)) return false;
        int w = 0, h = 0;
        if (std::sscanf(text.c_str(), "picture %dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
        // The picture's size replaces the one from the "opened" line; the state is not touched.
        bool changed = !status_.picture || status_.width != w || status_.height != h;
        status_.picture = true;
        status_.width = w;
        status_.height = h;
        return changed;
    }
    return false;
}

// Keeps the last trouble and cause, so the failure still tells why; a second call in a row returns
// false.
bool StreamStateReader::GaveUp() {
    return Set(StreamState::Failed, status_.trouble, status_.cause.empty() ? "gave up" : status_.cause);
}

const char* StreamStateName(StreamState state) {
    switch (state) {
        case StreamState::Idle: return "idle";
        case StreamState::Connecting: return "connecting";
        case StreamState::Playing: return "playing";
        case StreamState::Retrying: return "retrying";
        case StreamState::Failed: return "failed";
        case StreamState::Ended: return "ended";
    }
    return "idle";
}

// "Server returned 404 Not Found" becomes "404 Not Found". Trailing blanks go first, so that the
// test for a closing bracket sees the real last character.
std::string StreamCause(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (StartsWith(text, "Server returned ")) {
        text.erase(0, 16);
        // "401 Unauthorized (authorization failed)": the status line is enough.
        size_t open = text.find(" (");
        if (open != std::string::npos && text.back() == ')') text.erase(open);
    }
    return text;
}

std::string HideUrlPassword(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t begin = scheme + 3;
    size_t end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
    size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < begin) return url;
    size_t colon = url.find(':', begin);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace tamsk
