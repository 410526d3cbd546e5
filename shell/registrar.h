// The registrar: applies a registry script to a hive, in registration or
// removal mode, and registers the type library.
//
// Script grammar (one root, HKCR, the classes root):
//   script  := 'HKCR' '{' entry* '}'
//   entry   := [ 'NoRemove' | 'ForceRemove' ] NAME [ '=' 's' STRING ] [ '{' item* '}' ]
//   item    := 'val' NAME '=' 's' STRING | entry
//   NAME    := a run of characters other than blanks, '{' at its start, '}', '=' and
//              quotes; or a quoted STRING
//   STRING  := text in single quotes, a quote inside written twice
// Replacements such as %MODULE% are made after parsing and in values only:
// whatever a replacement holds (quotes, braces, line breaks) stays inside the
// one value it lands in.
#pragma once

#include "shell/shell_only.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/com/registry.h"

namespace tamsk {

struct ScriptKey {
    std::string name;
    bool noRemove = false;
    bool forceRemove = false;
    bool hasDefault = false;
    std::string defaultValue;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<ScriptKey> subkeys;
};

// False with a reason when the text does not follow the grammar.
bool ParseRegistryScript(const std::string& text, std::vector<ScriptKey>* keys, std::string* error);

// Replaces every "%NAME%" of the table in every value of the tree.
void SubstituteScriptValues(std::vector<ScriptKey>* keys,
                            const std::vector<std::pair<std::string, std::string>>& replacements);

// Registration writes the tree (each force-removed key is first deleted
// with its subkeys); removal deletes every key the tree names, with its
// values and subkeys, except those marked NoRemove.
void ApplyRegistryScript(const std::vector<ScriptKey>& keys, bool doRegister, RegistryHive* hive);

// Parses, substitutes and applies the script to the hive at path.
HRESULT RunRegistryScript(const std::string& script, const std::vector<std::pair<std::string, std::string>>& repl,
                          bool doRegister, const std::string& hivePath);

}  // namespace tamsk
