/*
 * Turns registry script text into a tree of keys and writes that tree to a hive or removes it.
 * RunRegistryScript ties the steps together: ScriptReader parses the text by recursive descent,
 * Substitute fills in the replacements, and Register or Remove walks the tree inside one
 * EditRegistryHive call. Parsing finishes before the hive is opened for editing, so a script with
 * a syntax error changes nothing. The reader's methods share one position, p_, and report failure
 * by returning false, which each caller passes up.
 */
#include "shell/registrar.h"

#include "platform/com/ole.h"

namespace tamsk {

namespace {

class ScriptReader {
public:
    explicit ScriptReader(const std::string& text) : t_(text) {}

    bool Script(std::vector<ScriptKey>* keys) {
        std::string root;
        // If Name itself failed, its message is already recorded and this one is dropped.
        if (!Name(&root) || root != "HKCR") return Fail("the script must start with HKCR");
        if (!Expect('{')) return false;
        if (!Entries(keys)) return false;
        Skip();
        if (p_ != t_.size()) return Fail("text after the end of the script");
        return true;
    }
    std::string error;

private:
    bool Fail(const std::string& why) {
        // The first error wins, since it lies closest to the cause. The result is false in every
        // case so that callers can return Fail(...) directly.
        if (error.empty()) error = why + " (at offset " + std::to_string(p_) + ")";
        return false;
    }
    void Skip() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\r' || t_[p_] == '\n')) ++p_;
    }
    // Moves past blanks even when the answer is no, but leaves c itself unread. The end-of-text
    // checks after a failed Peek rely on those blanks being gone.
    bool Peek(char c) {
        Skip();
        return p_ < t_.size() && t_[p_] == c;
    }
    bool Expect(char c) {
        if (!Peek(c)) return Fail(std::string("expected '") + c + "'");
        ++p_;
        return true;
    }
    bool Quoted(std::string* out) {
        if (!Peek('\'')) return Fail("expected a quoted string");
        ++p_;
        out->clear();
        while (p_ < t_.size()) {
            // A quote followed by another quote stands for one quote, and a lone quote ends the
            // string: 'it''s' yields it's.
            char c = t_[p_++];
            if (c != '\'') {
                *out += c;
            } else if (p_ < t_.size() && t_[p_] == '\'') {
                *out += '\'';
                ++p_;
            } else {
                return true;
            }
        }
        return Fail("a quoted string does not end");
    }
    bool Name(std::string* out) {
        Skip();
        if (Peek('\'')) return Quoted(out);
        size_t start = p_;
        while (p_ < t_.size()) {
            char c = t_[p_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '}' || c == '=' || c == '\'') break;
            // Only a leading '{' is special. Later in a name it is an ordinary character, so
            // "CLSID{" reads as one name and a block's brace needs a blank before it.
            if (c == '{' && p_ == start) {
                // A name may be a braced GUID: take it through its '}'.
                size_t close = t_.find('}', p_);
                if (close == std::string::npos) break;
                p_ = close + 1;
                break;
            }
            ++p_;
        }
        if (p_ == start) return Fail("expected a name");
        *out = t_.substr(start, p_ - start);
        return true;
    }
    // '=' 's' STRING
    bool Assignment(std::string* out) {
        if (!Expect('=')) return false;
        std::string kind;
        // An unquoted name stops at a quote, so both s 'x' and s'x' are accepted.
        if (!Name(&kind) || kind != "s") return Fail("only string values ('s') are known");
        return Quoted(out);
    }
    bool Entries(std::vector<ScriptKey>* keys) {
        while (!Peek('}')) {
            if (p_ >= t_.size()) return Fail("a block does not end");
            if (!EntryOnce(keys)) return false;
        }
        ++p_;  // '}'
        return true;
    }
    bool Items(ScriptKey* key) {
        while (!Peek('}')) {
            if (p_ >= t_.size()) return Fail("a block does not end");
            // One word must be read to tell a value from a subkey. If it is not "val", the
            // position goes back here and EntryOnce reads the word again as a name or prefix.
            size_t mark = p_;
            std::string word;
            if (!Name(&word)) return false;
            if (word == "val") {
                std::string name, data;
                if (!Name(&name) || !Assignment(&data)) return false;
                key->values.emplace_back(name, data);
                continue;
            }
            p_ = mark;
            if (!EntryOnce(&key->subkeys)) return false;
        }
        ++p_;
        return true;
    }
    bool EntryOnce(std::vector<ScriptKey>* out) {
        ScriptKey key;
        if (!Name(&key.name)) return false;
        if (key.name == "NoRemove" || key.name == "ForceRemove") {
            (key.name == "NoRemove" ? key.noRemove : key.forceRemove) = true;
            if (!Name(&key.name)) return false;
        }
        // Items handles "val" itself, so this is reached from the top level or after a NoRemove or
        // ForceRemove prefix.
        if (key.name == "val") return Fail("a value outside a key");
        if (Peek('=')) {
            if (!Assignment(&key.defaultValue)) return false;
            // Tells an empty default, written = s '', from no default at all; Register writes only
            // the former.
            key.hasDefault = true;
        }
        if (Peek('{')) {
            ++p_;
            if (!Items(&key)) return false;
        }
        out->push_back(std::move(key));
        return true;
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string& t_;
    size_t p_ = 0;
};

// Makes a single pass and does not scan inserted text again, so a replacement that itself contains
// %MODULE% stays as it is. With MODULE set to /a/b.so, "%MODULE%, 1" becomes "/a/b.so, 1". A '%'
// that starts no known token is copied through.
std::string Substitute(std::string s, const std::vector<std::pair<std::string, std::string>>& repl) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        bool done = false;
        if (s[i] == '%') {
            for (const auto& [name, with] : repl) {
                std::string token = "%" + name + "%";
                if (s.compare(i, token.size(), token) == 0) {
                    out += with;
                    i += token.size();
                    done = true;
                    break;
                }
            }
        }
        if (!done) out += s[i++];
    }
    return out;
}

void SubstituteKey(ScriptKey* key, const std::vector<std::pair<std::string, std::string>>& repl) {
    key->defaultValue = Substitute(key->defaultValue, repl);
    for (auto& v : key->values) v.second = Substitute(v.second, repl);
    for (auto& k : key->subkeys) SubstituteKey(&k, repl);
}

void Register(const ScriptKey& key, const std::string& parent, RegistryHive* hive) {
    std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
    // Must come before CreateKey, or it would delete the key just made. Clearing first keeps
    // values and subkeys of an earlier registration from surviving.
    if (key.forceRemove) hive->DeleteTree(path);
    hive->CreateKey(path);
    if (key.hasDefault) hive->SetValue(path, "", key.defaultValue);
    for (const auto& [name, data] : key.values) hive->SetValue(path, name, data);
    for (const ScriptKey& k : key.subkeys) Register(k, path, hive);
}

void Remove(const ScriptKey& key, const std::string& parent, RegistryHive* hive) {
    std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
    // Deleting a key takes its whole subtree, so a NoRemove further down does not save a key whose
    // parent goes. Under a NoRemove key the walk continues: NoRemove CLSID { X } keeps CLSID and
    // deletes CLSID\X. Values set on the kept key remain.
    if (!key.noRemove) {
        hive->DeleteTree(path);
        return;
    }
    for (const ScriptKey& k : key.subkeys) Remove(k, path, hive);
}

}  // namespace

bool ParseRegistryScript(const std::string& text, std::vector<ScriptKey>* keys, std::string* error) {
    keys->clear();
    ScriptReader reader(text);
    if (reader.Script(keys)) return true;
    if (error) *error = reader.error;
    // Drops the keys read before the error, so a caller never sees half a tree.
    keys->clear();
    return false;
}

void SubstituteScriptValues(std::vector<ScriptKey>* keys,
                            const std::vector<std::pair<std::string, std::string>>& replacements) {
    for (auto& k : *keys) SubstituteKey(&k, replacements);
}

void ApplyRegistryScript(const std::vector<ScriptKey>& keys, bool doRegister, RegistryHive* hive) {
    // The empty parent makes top-level names start the path: HKCR is checked by the parser but
    // does not appear in hive paths.
    for (const ScriptKey& k : keys) doRegister ? Register(k, "", hive) : Remove(k, "", hive);
}

HRESULT RunRegistryScript(const std::string& script, const std::vector<std::pair<std::string, std::string>>& repl,
                          bool doRegister, const std::string& hivePath) {
    std::vector<ScriptKey> keys;
    if (!ParseRegistryScript(script, &keys, nullptr)) return E_FAIL;
    SubstituteScriptValues(&keys, repl);
    return EditRegistryHive(hivePath, [&](RegistryHive& hive) {
        ApplyRegistryScript(keys, doRegister, &hive);
        return S_OK;
    });
}

}  // namespace tamsk
