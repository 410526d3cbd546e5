/*
 * Decides what the web host accepts: its command-line options, the Host and Origin texts of a
 * request, and the addresses and paths a page may name. ParseArguments fills an Options, and its
 * resolved directories are what CheckPlayAddress and ConfinePath expect as their bounds, since
 * both compare resolved paths as plain text through Inside. The functions that return a reason use
 * "" for success and write their output only then; ParseArguments differs, storing each option as
 * it goes. The functions keep no changing state between calls, but several ask the system: the
 * file system, the resolver or the kernel's random source.
 */
#include "host/tamsk-web/rules.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tamsk::web {

// Splits at the last ':' because an IPv6 address holds colons itself: "[::1]:8090" gives "::1" and
// 8090. The brackets are dropped from *address, and IsOwnHost puts them back when it builds the
// Host text. An IPv6 address without brackets goes to the IPv4 parser and fails there. Both
// outputs stay untouched on failure.
bool ParseListen(const std::string& text, std::string* address, uint16_t* port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    std::string host = text.substr(0, colon);
    std::string digits = text.substr(colon + 1);
    // Five digits at most keep p at or below 99999, so the sum cannot overflow before the range
    // check below.
    if (digits.size() > 5) return false;
    unsigned long p = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        p = p * 10 + static_cast<unsigned long>(c - '0');
    }
    if (p > 65535) return false;
    // Sixteen bytes hold an IPv6 address, the larger of the two forms inet_pton writes here.
    unsigned char buf[16];
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (inet_pton(AF_INET6, host.c_str(), buf) != 1) return false;
    } else if (inet_pton(AF_INET, host.c_str(), buf) != 1) {
        return false;
    }
    *address = host;
    *port = static_cast<uint16_t>(p);
    return true;
}

namespace {
// A whole decimal number in [lo, hi].
bool ParseCount(const char* text, unsigned long long lo, unsigned long long hi, unsigned long long* out) {
    if (!text || !*text) return false;
    unsigned long long n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        // Tests before multiplying, so n never passes hi and cannot wrap. With hi 3600, "3601"
        // stops at its last digit: n is 360 and (3600 - 1) / 10 is 359. "3600" passes, as 360 is
        // not above 360. hi must be at least 9, or hi minus the digit would itself wrap.
        if (n > (hi - static_cast<unsigned long long>(*c - '0')) / 10) return false;
        n = n * 10 + static_cast<unsigned long long>(*c - '0');
    }
    if (n < lo) return false;
    *out = n;
    return true;
}

// A directory given on the command line, resolved; "" when it is none.
std::string ResolvedDirectory(const char* text) {
    char resolved[PATH_MAX];
    struct stat st;
    // realpath must come before stat, which reads the buffer it fills. The resolved form matters
    // beyond this check: Inside compares prefixes of text, so a directory kept with a symbolic
    // link or ".." in it would not match the resolved paths tested against it.
    if (!text || !*text || !realpath(text, resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return resolved;
}
}  // namespace

bool IsOriginText(const std::string& origin) {
    // rfind with position 0 is a prefix test. start is the length of the scheme part, and 0 means
    // neither scheme matched.
    size_t start = origin.rfind("http://", 0) == 0 ? 7 : origin.rfind("https://", 0) == 0 ? 8 : 0;
    if (!start || origin.size() == start) return false;
    for (size_t i = start; i < origin.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(origin[i]);
        // '/' is not in the accepted set, so a path or a trailing slash fails here. This checks
        // characters alone; it does not parse the host or the port.
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
    }
    return true;
}

// Stops at the first bad argument, and options read before it stay stored in *o. "help" is
// returned as soon as it is met, so later arguments are not checked. A repeated option replaces
// its earlier value, except --allow-origin, which adds to a list.
std::string ParseArguments(int argc, char** argv, Options* o) {
    struct Limit {
        const char* option;
        unsigned long long lo, hi;
        const char* what;
    };
    // Each row needs its own assignment in the chain of ifs below; a row without one would be
    // checked and then silently dropped. The bounds are also what the error text prints.
    static const Limit kLimits[] = {
        {"--max-pending", 1, 100000, "a number of connections"},
        {"--header-timeout", 1, 3600, "a number of seconds"},
        {"--max-sessions", 1, 10000, "a number of pages"},
        {"--max-queued", 4096, 1ull << 32, "a number of bytes"},
        {"--max-message", 1024, 1ull << 28, "a number of bytes"},
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") return "help";
        const Limit* limit = nullptr;
        for (const Limit& l : kLimits)
            if (a == l.option) limit = &l;
        if (limit) {
            unsigned long long n = 0;
            // i + 1 is tested first, so ++i never steps past the arguments. The increment also
            // consumes the value, which keeps the loop from reading it as an option.
            if (i + 1 >= argc || !ParseCount(argv[++i], limit->lo, limit->hi, &n))
                return a + " needs " + limit->what + " from " + std::to_string(limit->lo) + " to " +
                       std::to_string(limit->hi);
            if (a == "--max-pending") o->maxPending = n;
            if (a == "--header-timeout") o->headerSeconds = static_cast<int>(n);
            if (a == "--max-sessions") o->maxSessions = n;
            if (a == "--max-queued") o->maxQueued = n;
            if (a == "--max-message") o->maxMessage = n;
            continue;
        }
        if (a == "--allow-loopback") {
            o->allowLoopback = true;
        } else if (a == "--allow-files") {
            if (i + 1 >= argc || (o->filesDir = ResolvedDirectory(argv[++i])).empty())
                return "--allow-files needs a directory";
        } else if (a == "--allow-origin") {
            if (i + 1 >= argc || !IsOriginText(argv[++i]))
                return "--allow-origin needs an origin such as http://localhost:8000 (no path)";
            o->allowOrigins.push_back(argv[i]);
        } else if (a == "--listen") {
            if (i + 1 >= argc || !ParseListen(argv[++i], &o->address, &o->port))
                return "--listen needs ADDR:PORT (an IPv4 address, or [IPv6])";
        } else if (a == "--data-dir") {
            if (i + 1 >= argc || !*argv[i + 1]) return "--data-dir needs a directory";
            o->dataDir = ResolvedDirectory(argv[++i]);
            if (o->dataDir.empty()) return std::string("--data-dir: no such directory: ") + argv[i];
        } else if (a == "--module") {
            // Resolved here: a bare name would be looked for on the
            // library path, not in the current directory.
            if (i + 1 >= argc || !*argv[i + 1]) return "--module needs a module file";
            char resolved[PATH_MAX];
            struct stat st;
            if (!realpath(argv[++i], resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
                return std::string("--module: no such file: ") + argv[i];
            o->module = resolved;
        } else {
            return "unknown argument " + a;
        }
    }
    return "";
}

std::string MakeToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked, so the loop continues from got. A failure
        // gives up the whole token instead of returning a shorter one.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7".
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so decoded text is not decoded again: "%2541" becomes "%41", not "A".
// A '%' without two hex digits after it stays as it is.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool IsLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1";
}

// Both paths must be absolute and resolved. The character after the prefix has to be '/', or
// "/database" would count as inside "/data". The root is a case of its own because its one
// character is already that slash.
bool Inside(const std::string& dir, const std::string& path) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}
}  // namespace

// The first pair with the name wins, and a name without '=' gives "", the same as an absent one.
// For "/x?a=1&token=T" and "token", the first pass reads "a=1" and moves pos to 4, and the second
// reads "token=T" and returns "T".
std::string QueryValue(const std::string& target, const std::string& name) {
    size_t q = target.find('?');
    if (q == std::string::npos) return "";
    std::string query = target.substr(q + 1);
    size_t hash = query.find('#');
    if (hash != std::string::npos) query.resize(hash);
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(pos, amp - pos);
        size_t eq = pair.find('=');
        // Decoding comes after the split at '&' and '=', so an escaped "%26" or "%3D" stays part
        // of its name or value. The split is at the first '=', so a value may hold more of them.
        if (Unescape(pair.substr(0, eq)) == name) return eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1));
        pos = amp + 1;
    }
    return "";
}

std::string TargetPath(const std::string& target) { return target.substr(0, target.find('?')); }

// The differences are gathered over the full length without an early exit. Texts of unequal length
// return at once, so the length does show in the time. Two empty texts are equal.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// address is in the form ParseListen stores, without brackets. For "::1" and port 8090 the
// accepted values are "[::1]:8090" and "localhost:8090". The comparison is exact, so a Host
// without its port does not match.
bool IsOwnHost(const std::string& host, const std::string& address, uint16_t port) {
    std::string p = ":" + std::to_string(port);
    // On every address the name a browser used is any of the machine's;
    // the token and the origin check still hold.
    if (address == "0.0.0.0" || address == "::")
        return host.size() > p.size() && host.compare(host.size() - p.size(), p.size(), p) == 0 &&
               host.find_first_of("/@ ") == std::string::npos;
    bool v6 = address.find(':') != std::string::npos;
    if (host == (v6 ? "[" + address + "]" : address) + p) return true;
    return IsLoopback(address) && host == "localhost" + p;
}

// One loopback address among the results is enough for true. A name that cannot be looked up gives
// false. The lookup goes through the system resolver and may block the caller.
bool ResolvesToLoopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
    bool loopback = false;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            // 0.0.0.0/8 reaches this machine too.
            uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            loopback |= (ip >> 24) == 127 || (ip >> 24) == 0;
        } else if (a->ai_family == AF_INET6) {
            const in6_addr& ip = reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
            bool mapped = IN6_IS_ADDR_V4MAPPED(&ip);
            loopback |= IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_UNSPECIFIED(&ip) ||
                        (mapped && (ip.s6_addr[12] == 127 || ip.s6_addr[12] == 0));
        }
    }
    freeaddrinfo(list);
    return loopback;
}

std::string CheckPlayAddress(const std::string& url, const std::string& filesDir, bool allowLoopback,
                             std::string* playable, LoopbackLookup resolve) {
    if (url.empty()) return "no address given";
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "the address holds a control character";
    // A scheme is letters, digits, '+', '-' and '.' before the first ':'.
    size_t colon = url.find(':');
    size_t schemeEnd = colon;
    for (size_t i = 0; i < colon && schemeEnd != std::string::npos; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        // Any other character before the ':' means there is no scheme, so "my clip:1.avi" is
        // treated as a path because of its space.
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') schemeEnd = std::string::npos;
    }
    std::string scheme = schemeEnd == std::string::npos || schemeEnd == 0 ? "" : url.substr(0, schemeEnd);
    if (scheme.empty() || scheme == "file") {
        std::string path = scheme.empty() ? url : url.substr(5);
        if (!scheme.empty() && path.rfind("//", 0) == 0) {
            path = path.substr(2);  // file://HOST/PATH: only an empty host or localhost
            if (path.rfind("localhost/", 0) == 0) path = path.substr(9);
            if (path.empty() || path[0] != '/') return "file:// addresses name no other host";
        }
        if (filesDir.empty()) return "files cannot be played: the server was started without --allow-files";
        if (path.empty()) return "no file given";
        std::string full = path[0] == '/' ? path : filesDir + "/" + path;
        char resolved[PATH_MAX];
        struct stat st;
        if (!realpath(full.c_str(), resolved) || stat(resolved, &st) != 0) return "no such file";
        // Tested on the resolved path, so ".." and symbolic links have already been followed to
        // the real place.
        if (!Inside(filesDir, resolved)) return "the file lies outside the directory of playable files";
        if (!S_ISREG(st.st_mode)) return "not a plain file";
        *playable = resolved;
        return "";
    }
    if (scheme != "rtsp" && scheme != "rtsps" && scheme != "http" && scheme != "https")
        return "only rtsp://, rtsps://, http:// and https:// addresses can be played, not " + scheme + ":";
    if (url.compare(colon, 3, "://") != 0) return "the address needs // after its scheme";
    size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    // Drops a user name and password. The last '@' is used, so a password that holds one does not
    // become part of the host.
    if (at != std::string::npos) authority = authority.substr(at + 1);
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return "the address's host is malformed";
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty()) return "the address names no host";
    // With allowLoopback set, no lookup is made.
    if (!allowLoopback && resolve(host))
        return "the address reaches this machine itself (" + host +
               "); the server was started without --allow-loopback";
    *playable = url;
    return "";
}

// Equality alone would pass any Origin and Host that agree with each other; IsOwnHost ties the
// pair to this server's address and port.
bool IsOwnOrigin(const std::string& origin, const std::string& host, const std::string& address, uint16_t port) {
    return origin == "http://" + host && IsOwnHost(host, address, port);
}

std::string ConfinePath(const std::string& dataDir, const std::string& text, bool isDir, std::string* out) {
    if (dataDir.empty()) return "writing is off: the server was started without --data-dir";
    if (text.empty()) return "no path given";
    // c_str() would end at a zero byte, and the path checked would then differ from the text
    // given.
    if (text.find('\0') != std::string::npos) return "the path holds a zero byte";
    std::string path = text[0] == '/' ? text : dataDir + "/" + text;
    char resolved[PATH_MAX];
    if (isDir) {
        if (!realpath(path.c_str(), resolved)) return "no such directory";
        if (!Inside(dataDir, resolved)) return "the path leaves the data directory";
        *out = resolved;
        return "";
    }
    if (path.size() > 1 && path.back() == '/') return "a file name is needed, not a directory";
    // A slash is always found: path is either absolute or was joined to dataDir with one.
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "a file name is needed";
    // The parent is resolved instead of the whole path because the file need not exist yet. With
    // dataDir "/data" and an existing "/data/a", "a/../b.jpg" has the parent "/data/a/..", which
    // resolves to "/data" and gives "/data/b.jpg".
    if (!realpath(parent.c_str(), resolved)) return "no such directory";
    if (!Inside(dataDir, resolved)) return "the path leaves the data directory";
    std::string full = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + name;
    struct stat st;
    // lstat looks at the name itself, so a symbolic link is refused even when it points to a plain
    // file; stat would follow it. A name that does not exist passes.
    if (lstat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "the name exists and is no plain file";
    *out = full;
    return "";
}

}  // namespace tamsk::web
