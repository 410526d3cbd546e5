#include "host/tamsk-web/rules.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace tamsk::web {

bool ParseListen(const std::string& text, std::string* address, uint16_t* port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    std::string host = text.substr(0, colon);
    std::string digits = text.substr(colon + 1);
    if (digits.size() > 5) return false;
    unsigned long p = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        p = p * 10 + static_cast<unsigned long>(c - '0');
    }
    if (p > 65535) return false;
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

std::string ParseArguments(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") return "help";
        if (a == "--listen") {
            if (i + 1 >= argc || !ParseListen(argv[++i], &o->address, &o->port))
                return "--listen needs ADDR:PORT (an IPv4 address, or [IPv6])";
        } else if (a == "--data-dir") {
            if (i + 1 >= argc || !*argv[i + 1]) return "--data-dir needs a directory";
            char resolved[PATH_MAX];
            if (!realpath(argv[++i], resolved)) return std::string("--data-dir: no such directory: ") + argv[i];
            struct stat st;
            if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
                return std::string("--data-dir: not a directory: ") + argv[i];
            o->dataDir = resolved;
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
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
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

bool Inside(const std::string& dir, const std::string& path) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}
}  // namespace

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
        if (Unescape(pair.substr(0, eq)) == name) return eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1));
        pos = amp + 1;
    }
    return "";
}

std::string TargetPath(const std::string& target) { return target.substr(0, target.find('?')); }

bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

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

bool IsOwnOrigin(const std::string& origin, const std::string& host, const std::string& address, uint16_t port) {
    return origin == "http://" + host && IsOwnHost(host, address, port);
}

std::string ConfinePath(const std::string& dataDir, const std::string& text, bool isDir, std::string* out) {
    if (dataDir.empty()) return "writing is off: the server was started without --data-dir";
    if (text.empty()) return "no path given";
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
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "a file name is needed";
    if (!realpath(parent.c_str(), resolved)) return "no such directory";
    if (!Inside(dataDir, resolved)) return "the path leaves the data directory";
    std::string full = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + name;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "the name exists and is no plain file";
    *out = full;
    return "";
}

}  // namespace tamsk::web
