// The pure rules of tamsk-web: its command line, the request checks (token,
// host, origin) and the confinement of page-given paths to the data
// directory. No sockets and no control here, so each rule is tested as a
// table (tests/web/rules_test.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsk::web {

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 8090;  // 0: any free port (the printed line tells which)
    std::string dataDir;   // empty: no writing from pages
    std::string module;    // the module file to make controls from (resolved); empty: the usual one
    std::string filesDir;  // pages may play files under it (resolved); empty: no files
    bool allowLoopback = false;            // pages may play addresses on 127.0.0.0/8 and ::1
    std::vector<std::string> allowOrigins; // page origins accepted besides the server's own
    // Limits.
    size_t maxPending = 256;          // connections not yet upgraded; past it the oldest is closed
    int headerSeconds = 10;           // a request must be complete within this
    size_t maxSessions = 32;          // pages connected at once
    size_t maxQueued = 8u << 20;      // reply bytes waiting for one page; past it the page is closed
    size_t maxMessage = 1u << 20;     // largest message from a page
};

// Returns an error text, or "" when the arguments are good ("help" for
// --help).
std::string ParseArguments(int argc, char** argv, Options* o);

// ADDR:PORT with a dotted IPv4 address or [IPv6]; false when malformed.
bool ParseListen(const std::string& text, std::string* address, uint16_t* port);

// 32 random bytes from the kernel as 64 hex digits; "" when none could be
// read.
std::string MakeToken();

// The value of name in a request target's query ("/x?a=1&token=T"), with
// %XX and '+' decoded; "" when it is absent.
std::string QueryValue(const std::string& target, const std::string& name);
// The target without its query.
std::string TargetPath(const std::string& target);

// Whether two texts are equal, in a time that does not depend on where they
// first differ.
bool SameSecret(const std::string& a, const std::string& b);

// The Host header values that name this server: "ADDR:PORT", and on a
// loopback address also "localhost:PORT"; on a wildcard address (0.0.0.0,
// ::) any name with the port.
bool IsOwnHost(const std::string& host, const std::string& address, uint16_t port);
// A WebSocket's Origin is the server's own: exactly "http://" + the
// request's Host, which is one of the server's own.
bool IsOwnOrigin(const std::string& origin, const std::string& host, const std::string& address, uint16_t port);
// An --allow-origin value: "http://" or "https://", a host and an optional
// port, nothing after (no path, no trailing slash).
bool IsOriginText(const std::string& origin);

// Whether a page may play this address. "" when it may, otherwise the
// reason. Network addresses must be rtsp://, rtsps://, http:// or https://
// and their host must not resolve to loopback unless allowLoopback; a file
// (a path or file://) only under filesDir (resolved; empty: no files).
// resolve answers whether a host name resolves to a loopback address
// (tests give their own).
using LoopbackLookup = bool (*)(const std::string& host);
bool ResolvesToLoopback(const std::string& host);
// *playable is what the control is given: the address, or the file's
// resolved path.
std::string CheckPlayAddress(const std::string& url, const std::string& filesDir, bool allowLoopback,
                             std::string* playable, LoopbackLookup resolve = ResolvesToLoopback);

// A path a page gave for writing, confined to dataDir (an absolute, resolved
// directory). Relative paths count from dataDir. A directory (isDir) must
// exist and resolve inside dataDir; a file's parent must resolve inside it,
// its name must be a plain name, and an existing file there must not be a
// symbolic link. On success *out is the resolved path and "" is returned,
// otherwise the reason.
std::string ConfinePath(const std::string& dataDir, const std::string& text, bool isDir, std::string* out);

}  // namespace tamsk::web
