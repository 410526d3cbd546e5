// The registry: where component modules make their classes, ProgIDs and
// type libraries known to hosts. Two hives, each a text file:
//   per user  $XDG_CONFIG_HOME/tamsk/registry (~/.config/tamsk/registry)
//   system    /etc/tamsk/registry ($TAMSK_SYSTEM_REGISTRY names another)
// The classes root a host reads is the user hive over the system hive: a
// key present in the user hive is read from there, any other from the
// system hive. Registration writes to the system hive when run as root and
// per-user registration is not in force, otherwise to the user hive.
//
// File format, one item a line (blank lines and lines starting with ';'
// are ignored):
//   key "PATH"              a key; PATH's parts are separated by '\'
//   value "NAME" "DATA"     a string value of the key above ("" names the
//                           key's default value)
// Inside quotes, '\\' stands for a backslash, '\"' for a quote and '\n' for
// a line break; nothing else is special. Key names compare without regard
// to ASCII case. Files are replaced whole (written aside, then renamed)
// under an advisory lock, so a reader never sees half a file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace tamsk {

class RegistryHive {
public:
    // A missing file reads as an empty hive. False on a file that cannot be
    // read or does not parse (the hive is then left empty).
    bool Load(const std::string& path);
    // Creates the folder when needed. False when the file cannot be written.
    bool Save(const std::string& path) const;
    bool Parse(const std::string& text);
    std::string Text() const;

    bool KeyExists(const std::string& key) const;
    // Creates the key and every missing parent.
    void CreateKey(const std::string& key);
    // Creates the key when needed. name "" is the default value.
    void SetValue(const std::string& key, const std::string& name, const std::string& data);
    bool GetValue(const std::string& key, const std::string& name, std::string* data) const;
    // Removes the key, its values and every key below it; true when it existed.
    bool DeleteTree(const std::string& key);
    // The names of the keys right below key.
    std::vector<std::string> SubKeys(const std::string& key) const;
    bool Empty() const { return keys_.empty(); }

private:
    struct Key {
        std::string path;  // as first written
        std::map<std::string, std::string> values;
    };
    static std::string Fold(const std::string& key);
    std::map<std::string, Key> keys_;  // by folded path
};

std::string UserRegistryPath();
std::string SystemRegistryPath();
// Per-user registration is in force when TAMSK_PER_USER_REGISTRATION is 1
// or the process does not run as root.
bool PerUserRegistrationInForce();
// The hive registration writes to.
std::string RegistrationHivePath();

// Runs edit on the hive at path under its lock and saves the result.
// REGDB_E_READREGDB when the file does not parse, REGDB_E_WRITEREGDB when it
// cannot be written; otherwise what edit returned (a failure saves nothing).
template <class Edit>
HRESULT EditRegistryHive(const std::string& path, Edit edit);
HRESULT EditRegistryHiveWith(const std::string& path, HRESULT (*edit)(RegistryHive&, void*), void* context);

// Reads a value of the classes root (user hive over system hive).
bool ReadClassesRootValue(const std::string& key, const std::string& name, std::string* data);

template <class Edit>
HRESULT EditRegistryHive(const std::string& path, Edit edit) {
    return EditRegistryHiveWith(
        path, [](RegistryHive& hive, void* context) -> HRESULT { return (*static_cast<Edit*>(context))(hive); },
        &edit);
}

}  // namespace tamsk
