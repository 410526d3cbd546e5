// The pure rules of tamsk-web: its command line, the request checks (token,
// host, origin) and the confinement of page-given paths to the data
// directory. No sockets and no control here, so each rule is tested as a
// table (tests/web/rules_test.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace tamsk::web {

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 8090;  // 0: any free port (the printed line tells which)
    std::string dataDir;   // empty: no writing from pages
    std::string module;    // the module file to make controls from (resolved); empty: the usual one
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

// A path a page gave for writing, confined to dataDir (an absolute, resolved
// directory). Relative paths count from dataDir. A directory (isDir) must
// exist and resolve inside dataDir; a file's parent must resolve inside it,
// its name must be a plain name, and an existing file there must not be a
// symbolic link. On success *out is the resolved path and "" is returned,
// otherwise the reason.
std::string ConfinePath(const std::string& dataDir, const std::string& text, bool isDir, std::string* out);

}  // namespace tamsk::web
