/*
 * Keeps a registry hive as a map from folded key path to key, and moves it between memory and a
 * quoted text file. Load reads the file and hands it to Parse, Save writes what Text prints, and
 * both directions share the escapes of Quote and Unquote. EditRegistryHiveWith changes a hive on
 * disk and holds a lock across load, edit and save. In folded order a key and the keys below it
 * lie close together, so DeleteTree and SubKeys scan one stretch of the map. The free functions
 * near the end choose between the user and the system hive.
 */
#include "platform/com/registry.h"

#include "platform/com/ole.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamsk {

namespace {

// Writes a line break as a backslash and an n, so an item stays on one line for Parse, which reads
// line by line.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Reads one quoted string at p; false when there is none.
bool Unquote(const std::string& line, size_t* p, std::string* out) {
    // On success *p ends just past the closing quote, so a second call reads the next string on
    // the line, as Parse does for a value's name and data. On failure *p stays put, though out may
    // hold part of the text.
    size_t i = line.find_first_not_of(" \t", *p);
    if (i == std::string::npos || line[i] != '"') return false;
    out->clear();
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *p = i + 1;
            return true;
        }
        if (c == '\\') {
            if (++i >= line.size()) return false;
            char e = line[i];
            if (e == 'n') *out += '\n';
            else if (e == '\\' || e == '"') *out += e;
            else return false;
        } else {
            *out += c;
        }
    }
    return false;
}

// Carriage return counts as blank, so files with CR LF line ends parse too.
bool OnlyBlanks(const std::string& line, size_t p) { return line.find_first_not_of(" \t\r", p) == std::string::npos; }

bool MakeParentDirs(const std::string& path) {
    // Starts at 1 to pass over a leading slash: /a/b/registry makes /a and /a/b. The last part is
    // not made, as it is the file itself.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset.
    return v && *v ? v : nullptr;
}

}  // namespace

std::string RegistryHive::Fold(const std::string& key) {
    std::string f = key;
    for (char& c : f)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!f.empty() && f.back() == '\\') f.pop_back();
    return f;
}

bool RegistryHive::Parse(const std::string& text) {
    keys_.clear();
    std::istringstream in(text);
    std::string line;
    // Points into the map. std::map entries stay in place when others are added, so it holds until
    // the next key line. A value line before the first key finds it null and is rejected.
    Key* current = nullptr;
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of(" \t\r");
        if (p == std::string::npos || line[p] == ';') continue;
        std::string a, b;
        if (line.compare(p, 4, "key ") == 0) {
            p += 4;
            if (!Unquote(line, &p, &a) || !OnlyBlanks(line, p) || Fold(a).empty()) break;
            CreateKey(a);
            current = &keys_[Fold(a)];
        } else if (line.compare(p, 6, "value ") == 0 && current) {
            p += 6;
            if (!Unquote(line, &p, &a) || !Unquote(line, &p, &b) || !OnlyBlanks(line, p)) break;
            current->values[a] = b;
        } else {
            break;
        }
        // The test after the loop takes text left in line for a rejected item. A last item with no
        // line break after it would stay there, since the next getline fails before it empties the
        // string.
        line.clear();
    }
    if (!line.empty() || !in.eof()) {
        keys_.clear();
        return false;
    }
    return true;
}

std::string RegistryHive::Text() const {
    std::string out = "; tamsk registry\n";
    // Both maps are sorted, so the order of the lines does not depend on the order of the edits.
    for (const auto& [folded, key] : keys_) {
        out += "key " + Quote(key.path) + "\n";
        for (const auto& [name, data] : key.values) out += "  value " + Quote(name) + " " + Quote(data) + "\n";
    }
    return out;
}

bool RegistryHive::Load(const std::string& path) {
    keys_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno == ENOENT;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    return Parse(text.str());
}

bool RegistryHive::Save(const std::string& path) const {
    if (!MakeParentDirs(path)) return false;
    // Lies in the same folder as path, so the rename stays within one file system and swaps the
    // files in one step. Failing before that leaves the old file as it was.
    std::string aside = path + ".new";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << Text();
        out.flush();
        if (!out) {
            std::remove(aside.c_str());
            return false;
        }
    }
    if (std::rename(aside.c_str(), path.c_str()) != 0) {
        std::remove(aside.c_str());
        return false;
    }
    return true;
}

bool RegistryHive::KeyExists(const std::string& key) const { return keys_.count(Fold(key)) != 0; }

void RegistryHive::CreateKey(const std::string& key) {
    std::string path = key;
    while (!path.empty() && path.back() == '\\') path.pop_back();
    // i goes up to path.size() itself so that the full path is made after its parents: A\B makes
    // A, then A\B. A key that is already there keeps its values and its first spelling.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '\\') continue;
        std::string part = path.substr(0, i);
        if (part.empty()) continue;
        Key& k = keys_[Fold(part)];
        if (k.path.empty()) k.path = part;
    }
}

void RegistryHive::SetValue(const std::string& key, const std::string& name, const std::string& data) {
    CreateKey(key);
    keys_[Fold(key)].values[name] = data;
}

// data may be null to ask only whether the value is there. Value names must match exactly, case
// included, unlike key names.
bool RegistryHive::GetValue(const std::string& key, const std::string& name, std::string* data) const {
    auto it = keys_.find(Fold(key));
    if (it == keys_.end()) return false;
    auto v = it->second.values.find(name);
    if (v == it->second.values.end()) return false;
    if (data) *data = v->second;
    return true;
}

bool RegistryHive::DeleteTree(const std::string& key) {
    std::string f = Fold(key);
    if (f.empty()) return false;
    bool found = false;
    // Keys that start with f lie side by side, but siblings can sit among them: clsid-old sorts
    // between clsid and clsid\x, because '-' comes before the backslash. They are stepped over,
    // not taken as the end.
    for (auto it = keys_.lower_bound(f); it != keys_.end();) {
        const std::string& k = it->first;
        if (k.compare(0, f.size(), f) != 0) break;
        if (k.size() == f.size() || k[f.size()] == '\\') {
            it = keys_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

std::vector<std::string> RegistryHive::SubKeys(const std::string& key) const {
    std::vector<std::string> out;
    // The added backslash keeps out the key itself and siblings that merely begin alike. Under a,
    // the key a\b is listed as b and a\b\c is skipped. Folding keeps lengths, so f.size() also
    // cuts the path as first written.
    std::string f = Fold(key) + "\\";
    for (auto it = keys_.lower_bound(f); it != keys_.end() && it->first.compare(0, f.size(), f) == 0; ++it) {
        if (it->first.find('\\', f.size()) == std::string::npos) out.push_back(it->second.path.substr(f.size()));
    }
    return out;
}

std::string UserRegistryPath() {
    if (const char* xdg = Env("XDG_CONFIG_HOME")) return std::string(xdg) + "/tamsk/registry";
    const char* home = Env("HOME");
    return std::string(home ? home : "/tmp") + "/.config/tamsk/registry";
}

std::string SystemRegistryPath() {
    if (const char* p = Env("TAMSK_SYSTEM_REGISTRY")) return p;
    return "/etc/tamsk/registry";
}

bool PerUserRegistrationInForce() {
    const char* v = Env("TAMSK_PER_USER_REGISTRATION");
    if (v && std::string(v) == "1") return true;
    return geteuid() != 0;
}

std::string RegistrationHivePath() { return PerUserRegistrationInForce() ? UserRegistryPath() : SystemRegistryPath(); }

HRESULT EditRegistryHiveWith(const std::string& path, HRESULT (*edit)(RegistryHive&, void*), void* context) {
    if (!MakeParentDirs(path)) return REGDB_E_WRITEREGDB;
    // The lock has its own file because Save replaces the hive file by renaming: a lock on the
    // hive would stay with the replaced file, and the next process would lock the new one at once.
    std::string lockPath = path + ".lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return REGDB_E_WRITEREGDB;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    RegistryHive hive;
    HRESULT hr = S_OK;
    if (!hive.Load(path)) hr = REGDB_E_READREGDB;
    if (SUCCEEDED(hr)) hr = edit(hive, context);
    if (SUCCEEDED(hr) && !hive.Save(path)) hr = REGDB_E_WRITEREGDB;
    // Closing the descriptor drops the lock, so it must come after Save; otherwise another process
    // could load the old hive and overwrite this edit.
    close(fd);
    return hr;
}

bool ReadClassesRootValue(const std::string& key, const std::string& name, std::string* data) {
    RegistryHive user;
    // The choice is made by key, not by value: once the user hive has the key, a value it lacks is
    // reported missing even if the system hive holds it. A user hive that fails to load is passed
    // over.
    if (user.Load(UserRegistryPath()) && user.KeyExists(key)) return user.GetValue(key, name, data);
    RegistryHive system;
    return system.Load(SystemRegistryPath()) && system.GetValue(key, name, data);
}

}  // namespace tamsk
