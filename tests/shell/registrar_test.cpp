// The registry file and the registrar as rules: the file's text survives
// any names and values, the script parses into keys, a module path lands in
// values only, registration is repeatable and removal keeps shared keys.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/registry.h"
#include "shell/registrar.h"
#include "shell/resources.h"
#include "tests/support/support.h"

namespace tamsk {
namespace {

// The class key shared by the tests. It ends without a separator, so callers add "\\" and a subkey
// name themselves.
const char kClassKey[] = "CLSID\\{891F5642-7F98-4FEF-8C2D-5A942ACB5647}";

std::string Script() {
    std::string s;
    // ASSERT_TRUE cannot be used in a function that returns a value. A missing resource is
    // therefore recorded as a failure, and the caller goes on with whatever s holds.
    EXPECT_TRUE(FindOwnResource("REGISTRY", kRegistryScriptId, &s));
    return s;
}

// Runs the whole registration in memory: parse the script, fill in the module path, write the
// keys. The hive comes in by value, so a caller can register on top of an existing one and still
// compare with its own unchanged copy.
RegistryHive Registered(const std::string& modulePath, RegistryHive hive = {}) {
    std::vector<ScriptKey> keys;
    std::string error;
    EXPECT_TRUE(ParseRegistryScript(Script(), &keys, &error)) << error;
    // Substitution works on the parsed keys, not on the script text. Quotes or braces in the path
    // therefore never reach the parser as syntax.
    SubstituteScriptValues(&keys, {{"MODULE", modulePath}});
    // true writes the keys; the removal test passes false with the same script to take them out
    // again.
    ApplyRegistryScript(keys, true, &hive);
    return hive;
}

TEST(RegistryFile, TextRoundTripsHostileNamesAndValues) {
    RegistryHive hive;
    // The C++ literal stands for A\B "quoted"\C, three levels with quotes inside the middle name.
    // An empty value name means the key's default value.
    hive.SetValue("A\\B \"quoted\"\\C", "", "line one\nline two");
    hive.SetValue("A\\B \"quoted\"\\C", "name \\ with \" marks", "} { ' \\\\ %MODULE%");
    // A key without values needs its own record in the text, since no value line would bring it
    // back.
    hive.CreateKey("Empty\\Key");
    RegistryHive back;
    ASSERT_TRUE(back.Parse(hive.Text()));
    // Equal texts alone would also pass if Text() left something out both times, so the lookups
    // below check the parsed content itself.
    EXPECT_EQ(back.Text(), hive.Text());
    std::string v;
    ASSERT_TRUE(back.GetValue("a\\b \"QUOTED\"\\c", "", &v));  // names compare without case
    EXPECT_EQ(v, "line one\nline two");
    ASSERT_TRUE(back.GetValue("A\\B \"quoted\"\\C", "name \\ with \" marks", &v));
    EXPECT_EQ(v, "} { ' \\\\ %MODULE%");
    EXPECT_TRUE(back.KeyExists("A\\B \"quoted\""));  // parents exist
    EXPECT_TRUE(back.KeyExists("Empty\\Key"));
}

TEST(RegistryFile, DamagedTextLoadsNothing) {
    // One broken rule per entry: an open quote, a value with no key before it, text after a key
    // name, an unknown escape and an unknown line. Two of them begin with a good key line, which
    // must be discarded as well.
    const char* damaged[] = {
        "key \"A\"\n  value \"x\" \"unterminated\n",
        "value \"before any key\" \"v\"\n",
        "key \"A\" trailing\n",
        "key \"A\"\n  value \"x\" \"bad \\q escape\"\n",
        "garbage\n",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        RegistryHive hive;
        // The old value shows that a failed Parse also clears what the hive held before, so a
        // caller cannot mistake old content for the file's.
        hive.SetValue("Old", "", "kept?");
        EXPECT_FALSE(hive.Parse(text));
        EXPECT_TRUE(hive.Empty());
    }
    RegistryHive ok;
    // The counterpart to the damaged texts: a comment, a blank line and a key without values are
    // all valid.
    EXPECT_TRUE(ok.Parse("; a comment\n\nkey \"A\"\n"));
}

TEST(RegistryFile, SavedAndLoadedThroughTheLock) {
    testing::TempDir dir;
    std::string path = dir.path() + "/nested/folder/registry";
    // The callback's result decides whether the hive is saved, and EditRegistryHive hands that
    // same result back to its caller.
    EXPECT_EQ(EditRegistryHive(path, [](RegistryHive& h) {
                  h.SetValue("K", "v", "1");
                  return S_OK;
              }),
              S_OK);
    // A failing edit saves nothing.
    EXPECT_EQ(EditRegistryHive(path, [](RegistryHive& h) {
                  h.SetValue("K", "v", "2");
                  return E_FAIL;
              }),
              E_FAIL);
    // A fresh hive is loaded from disk, so the check sees what was really saved. The value 2
    // existed only in the failed edit's hive.
    RegistryHive back;
    ASSERT_TRUE(back.Load(path));
    std::string v;
    ASSERT_TRUE(back.GetValue("K", "v", &v));
    EXPECT_EQ(v, "1");
    RegistryHive missing;
    // A file that does not exist counts as an empty registry, not as an error.
    EXPECT_TRUE(missing.Load(dir.path() + "/none"));
    EXPECT_TRUE(missing.Empty());
}

TEST(Registrar, TheScriptWritesTheClassTable) {
    RegistryHive hive = Registered("/opt/tamsk/libtamsk.so");
    // A key beginning with "…" is short for kClassKey, and an empty name selects the default
    // value.
    struct Row {
        const char* key;
        const char* name;
        const char* value;
    } rows[] = {
        {"Tamsk.Veltro.1", "", "Veltro Class"},
        {"Tamsk.Veltro.1\\CLSID", "", "{891F5642-7F98-4FEF-8C2D-5A942ACB5647}"},
        {"Tamsk.Veltro", "", "Norvik Class"},
        {"Tamsk.Veltro\\CLSID", "", "{891F5642-7F98-4FEF-8C2D-5A942ACB5647}"},
        {"Tamsk.Veltro\\CurVer", "", "Tamsk.Veltro.1"},
        {kClassKey, "", "Norvik Class"},
        {"…\\ProgID", "", "Tamsk.Veltro.1"},
        {"…\\VersionIndependentProgID", "", "Tamsk.Veltro"},
        {"…\\InprocServer32", "", "/opt/tamsk/libtamsk.so"},
        {"…\\InprocServer32", "ThreadingModel", "Apartment"},
        {"…\\ToolboxBitmap32", "", "/opt/tamsk/libtamsk.so, 101"},
        {"…\\MiscStatus", "", "0"},
        {"…\\MiscStatus\\1", "", "131473"},
        {"…\\TypeLib", "", "{EF102632-BF07-441B-A37F-74EEC58373C2}"},
        {"…\\Version", "", "1.0"},
    };
    for (const Row& r : rows) {
        std::string key = r.key;
        // rfind with position 0 matches only at the start. The prefix length is computed because
        // "…" takes several bytes (three in UTF-8), so cutting one character would leave stray
        // bytes. "…\\ProgID" becomes kClassKey followed by "\\ProgID".
        if (key.rfind("…", 0) == 0) key = kClassKey + key.substr(std::string("…").size());
        SCOPED_TRACE(key);
        std::string v;
        ASSERT_TRUE(hive.GetValue(key, r.name, &v));
        EXPECT_EQ(v, r.value);
    }
    for (const char* empty : {"Programmable", "Control", "Insertable"})
        EXPECT_TRUE(hive.KeyExists(std::string(kClassKey) + "\\" + empty)) << empty;
    EXPECT_FALSE(hive.KeyExists(std::string(kClassKey) + "\\Verb"));
}

TEST(Registrar, AModulePathGoesIntoValuesOnly) {
    // Quotes, braces, a line break and a percent sign in a path must neither
    // break the script nor add keys.
    const std::string paths[] = {
        "/tmp/it's/lib.so",
        "/tmp/a}b{c/lib.so",
        "/tmp/x' } ForceRemove Evil = s 'pwned/lib.so",
        "/tmp/two\nlines/lib.so",
        "/tmp/100%MODULE%/lib.so",
    };
    RegistryHive plain = Registered("/plain/lib.so");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        RegistryHive hive = Registered(path);
        std::string v;
        ASSERT_TRUE(hive.GetValue(std::string(kClassKey) + "\\InprocServer32", "", &v));
        // For "/tmp/100%MODULE%/lib.so" this also shows that inserted text is not expanded a
        // second time.
        EXPECT_EQ(v, path);
        ASSERT_TRUE(hive.GetValue(std::string(kClassKey) + "\\ToolboxBitmap32", "", &v));
        EXPECT_EQ(v, path + ", 101");
        // The third path would close the quoted string and the brace if it were pasted into the
        // script text. Evil could then appear at the root or under the class, so both places are
        // checked.
        EXPECT_FALSE(hive.KeyExists("Evil"));
        EXPECT_FALSE(hive.KeyExists(std::string(kClassKey) + "\\Evil"));
        // The same keys as with a plain path.
        RegistryHive a = hive, b = plain;
        // These two subkeys hold the path in their values and so differ between the hives. With
        // them gone from both copies, an extra key or the path in some other value would make the
        // texts differ.
        a.DeleteTree(std::string(kClassKey) + "\\InprocServer32");
        a.DeleteTree(std::string(kClassKey) + "\\ToolboxBitmap32");
        b.DeleteTree(std::string(kClassKey) + "\\InprocServer32");
        b.DeleteTree(std::string(kClassKey) + "\\ToolboxBitmap32");
        EXPECT_EQ(a.Text(), b.Text());
    }
}

TEST(Registrar, RegisteringTwiceIsRegisteringOnceAndForceRemovedKeysStartClean) {
    RegistryHive once = Registered("/m/lib.so");
    RegistryHive twice = Registered("/m/lib.so", once);
    EXPECT_EQ(twice.Text(), once.Text());

    RegistryHive stale = once;
    // One leftover sits in a subkey the script does not write, the other inside Control, which it
    // does. Both vanish only if the class key's old tree is dropped before the new one is written.
    stale.SetValue(std::string(kClassKey) + "\\Stale\\Deep", "", "left over");
    stale.SetValue(std::string(kClassKey) + "\\Control\\Old", "", "x");
    EXPECT_EQ(Registered("/m/lib.so", stale).Text(), once.Text());
}

TEST(Registrar, RemovalTakesBothProgIdsAndTheClassAndKeepsTheSharedKeys) {
    RegistryHive hive;
    // A neighbour under the same CLSID parent and a foreign key at the root: removal must leave
    // both alone.
    hive.SetValue("CLSID\\{00000000-1111-2222-3333-444444444444}", "", "another class");
    hive.SetValue("Other.ProgID", "", "x");
    hive = Registered("/m/lib.so", hive);
    std::vector<ScriptKey> keys;
    // No module path is substituted here. Keys are removed by name, and the path occurs in values
    // alone. The error pointer may be null when the message is not wanted.
    ASSERT_TRUE(ParseRegistryScript(Script(), &keys, nullptr));
    ApplyRegistryScript(keys, false, &hive);
    EXPECT_FALSE(hive.KeyExists("Tamsk.Veltro.1"));
    EXPECT_FALSE(hive.KeyExists("Tamsk.Veltro"));
    EXPECT_FALSE(hive.KeyExists(kClassKey));
    EXPECT_FALSE(hive.KeyExists(std::string(kClassKey) + "\\InprocServer32"));
    EXPECT_TRUE(hive.KeyExists("CLSID"));
    EXPECT_TRUE(hive.KeyExists("CLSID\\{00000000-1111-2222-3333-444444444444}"));
    EXPECT_TRUE(hive.KeyExists("Other.ProgID"));
}

TEST(Registrar, ScriptsThatDoNotParse) {
    // In order: a root other than HKCR, an open quote, an unknown value type, a missing closing
    // brace, a value directly under the root, and text after the last brace.
    const char* bad[] = {
        "HKLM { A }",
        "HKCR { A = s 'unterminated }",
        "HKCR { A = d '1' }",
        "HKCR { A { val B = s 'x' }",
        "HKCR { val A = s 'x' }",
        "HKCR { A } trailing",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        std::vector<ScriptKey> keys;
        std::string error;
        EXPECT_FALSE(ParseRegistryScript(text, &keys, &error));
        EXPECT_FALSE(error.empty());
        // A failed parse hands out no keys, so a caller cannot apply half a script.
        EXPECT_TRUE(keys.empty());
    }
    std::vector<ScriptKey> keys;
    // Inside quotes, two single quotes stand for one. 'a ''b''' therefore reads as a 'b': of the
    // last three quotes, two give the character and the third closes the string.
    ASSERT_TRUE(ParseRegistryScript("HKCR { 'it''s' = s 'a ''b''' { val 'n m' = s '' } }", &keys, nullptr));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].name, "it's");
    EXPECT_EQ(keys[0].defaultValue, "a 'b'");
    ASSERT_EQ(keys[0].values.size(), 1u);
    EXPECT_EQ(keys[0].values[0].first, "n m");
}

}  // namespace
}  // namespace tamsk
