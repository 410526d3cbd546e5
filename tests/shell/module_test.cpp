// The component module as hosts and tools see it: libtamsk.so loaded with
// dlopen, its four entry points, its class object and lock count, what
// tamsk-regsvr writes to and removes from the registry, and the resources
// read from the module file. This program links the shared platform
// library only, never the control's code.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "host/common/create_control.h"
#include "platform/com/registry.h"
#include "shell/interfaces.h"
#include "shell/resources.h"

namespace tamsk {
namespace {

// Exercises the built module from outside, through its exported functions, the registration tool
// as a child process, and the registry files. RunShell captures a command's merged output and
// returns the raw wait status from pclose, or -1 if it could not start; 0 therefore means a clean
// exit, and other values need WEXITSTATUS. RegistryFolder redirects both hives through the
// environment before the tests begin, and child processes inherit that. ModuleFixture loads the
// module around each test and requires it to unload afterwards, so a leaked object fails the test.
// The registration tests remove what they register, as the last test expects an empty registry.
int RunShell(const std::string& command, std::string* out = nullptr) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    std::string text;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    if (out) *out = text;
    return pclose(p);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The registry checks compare paths as text, so links and relative parts are resolved first. If
// that fails, the configured path is used as it stands.
std::string ModuleFile() {
    char resolved[PATH_MAX];
    return realpath(TAMSK_MODULE_FILE, resolved) ? resolved : TAMSK_MODULE_FILE;
}

// Both hives in a fresh folder for the whole program.
class RegistryFolder : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be an array and not a
        // pointer to a literal.
        char templ[] = "/tmp/tamsk-module-XXXXXX";
        dir = mkdtemp(templ);
        setenv("XDG_CONFIG_HOME", (dir + "/user").c_str(), 1);
        setenv("TAMSK_SYSTEM_REGISTRY", (dir + "/system/registry").c_str(), 1);
        // A value inherited from the caller's environment would turn every registration into a
        // per-user one; without it, only the tool's own arguments and the user's rights decide.
        unsetenv("TAMSK_PER_USER_REGISTRATION");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form keeps a failed clean-up from throwing out of the test program.
        std::filesystem::remove_all(dir, ec);
    }
    static std::string dir;
};
std::string RegistryFolder::dir;
// The initializer registers the environment before main runs. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* const kRegistryFolder = ::testing::AddGlobalTestEnvironment(new RegistryFolder);

struct ModuleFixture : ::testing::Test {
    void SetUp() override {
        std::string error;
        ASSERT_EQ(LoadControlModule(ModuleFile(), &module, &error), S_OK) << error;
    }
    // Unloading is refused while the module is in use, so every test has to release its factories,
    // controls and locks before it ends.
    void TearDown() override { EXPECT_TRUE(UnloadControlModule(&module)); }
    // Each call adds a count on the class object, which the caller has to release.
    IClassFactory* Factory() {
        IClassFactory* f = nullptr;
        EXPECT_EQ(module.getClassObject(CLSID_Veltro, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
        return f;
    }
    ControlModule module;
};

TEST(ModuleFile, ExportsExactlyTheFourEntryPoints) {
    std::string out;
    ASSERT_EQ(RunShell("nm -D --defined-only '" + ModuleFile() + "'", &out), 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string line;
    // A line of nm output reads as address, kind and name; only lines with all three fields count.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) names.insert(name);
    }
    // Comparing whole sets catches a lost entry point as well as an internal symbol that became
    // visible.
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                             "DllUnregisterServer"}));
}

TEST(ModuleFile, ResourcesAreReadableFromTheFile) {
    std::string bmp, version, name, script;
    ASSERT_TRUE(ReadModuleResource(ModuleFile(), "BITMAP", kToolboxBitmapId, &bmp));
    // A 14-byte file header and a 40-byte info header come before the pixels, 54 bytes in all; the
    // fields read below lie within them.
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    int32_t width, height;
    uint16_t bits;
    std::memcpy(&width, bmp.data() + 18, 4);
    std::memcpy(&height, bmp.data() + 22, 4);
    std::memcpy(&bits, bmp.data() + 28, 2);
    EXPECT_EQ(width, 16);
    // The sign of a bitmap's height only gives the row order, so both directions are accepted.
    EXPECT_EQ(std::abs(height), 16);
    EXPECT_EQ(bits, 32);
    // At 32 bits a row needs no padding: 16 * 16 * 4 = 1024 bytes of pixels, 1078 with the headers
    // and no colour table.
    EXPECT_EQ(bmp.size(), 54u + 16 * 16 * 4);

    ASSERT_TRUE(ReadModuleResource(ModuleFile(), "VERSION", kVersionInfoId, &version));
    EXPECT_EQ(VersionField(version, "FileVersion"), "1, 0, 0, 3");
    EXPECT_EQ(VersionField(version, "ProductVersion"), "1, 0, 0, 3");
    EXPECT_EQ(VersionField(version, "Language"), "0409");
    ASSERT_TRUE(ReadModuleResource(ModuleFile(), "STRING", kProjectNameId, &name));
    EXPECT_EQ(name, "tamsk");
    ASSERT_TRUE(ReadModuleResource(ModuleFile(), "REGISTRY", kRegistryScriptId, &script));
    // The stored script still has its placeholder; the real module path cannot be known until
    // registration.
    EXPECT_NE(script.find("%MODULE%"), std::string::npos);
    EXPECT_FALSE(ReadModuleResource(ModuleFile(), "BITMAP", 999, &name));
    // An ordinary file that is not a module must be turned down like the unknown id above.
    EXPECT_FALSE(ReadModuleResource("/etc/hostname", "BITMAP", kToolboxBitmapId, &name));
}

TEST_F(ModuleFixture, TheClassObjectIsCachedAndAnswersOnlyItsClass) {
    void* p = reinterpret_cast<void*>(1);
    const CLSID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(module.getClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(module.getClassObject(CLSID_Veltro, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(module.getClassObject(CLSID_Veltro, IID_IVeltro, &p), E_NOINTERFACE);
    // The refused requests before this must not have left a count on the module.
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    IClassFactory* a = Factory();
    IClassFactory* b = Factory();
    EXPECT_EQ(a, b);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // held from outside
    a->Release();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    b->Release();
    // The module keeps its class object after the last outside release, yet that internal hold
    // must not count, or the module could never be unloaded.
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    IClassFactory* c = Factory();
    EXPECT_EQ(c, a);  // still the cached one
    c->Release();
}

TEST_F(ModuleFixture, TheLockCountFollowsControlsAndLockServer) {
    IClassFactory* f = Factory();
    IUnknown* control = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IVeltro, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_EQ(f->LockServer(TRUE), S_OK);
    // The factory goes first, so only the control and the server lock hold the module from here
    // on.
    f->Release();
    // The steps run in order and each starts from the state the one before left; the first only
    // observes.
    struct Step {
        const char* what;
        std::function<void()> act;
        HRESULT canUnload;
    } steps[] = {
        {"a control and a lock", [] {}, S_FALSE},
        {"the control goes, the lock stays", [&] { control->Release(); }, S_FALSE},
        {"the lock goes too",
         [&] {
             // The lock belongs to the module and not to the pointer that took it, so a freshly
             // fetched factory can undo it.
             IClassFactory* g = Factory();
             g->LockServer(FALSE);
             g->Release();
         },
         S_OK},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(module.canUnloadNow(), s.canUnload);
    }
}

TEST_F(ModuleFixture, CreationErrors) {
    IClassFactory* f = Factory();
    // An outer object that is never asked for anything: aggregation is refused
    // before a control exists.
    struct Dummy final : IUnknown {
        // The counts are fixed numbers because the object lives on the stack and nothing may
        // depend on its lifetime.
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
    } outer;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(&outer, IID_IVeltro, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IVeltro, nullptr), E_POINTER);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    f->Release();
    EXPECT_EQ(module.canUnloadNow(), S_OK);  // no control was left behind
}

std::string RegistryText(const std::string& path) { return ReadFile(path); }

TEST(Registration, ToolRegistersRepeatablyAndRemovesWhatItWrote) {
    const std::string user = UserRegistryPath(), system = SystemRegistryPath();
    const std::string tool = std::string(TAMSK_REGSVR) + " ";
    std::string out;
    ASSERT_EQ(RunShell(tool + "--user '" + ModuleFile() + "'", &out), 0) << out;
    std::string once = RegistryText(user);
    ASSERT_EQ(RunShell(tool + "--user '" + ModuleFile() + "'", &out), 0) << out;
    // The second run must overwrite in place: duplicated keys or a changed order would alter the
    // text.
    EXPECT_EQ(RegistryText(user), once);
    EXPECT_FALSE(std::filesystem::exists(system));  // per user: the system hive is untouched

    RegistryHive hive;
    ASSERT_TRUE(hive.Load(user));
    std::string classKey = "CLSID\\" + GuidToString(CLSID_Veltro), v;
    ASSERT_TRUE(hive.GetValue(classKey + "\\InprocServer32", "", &v));
    EXPECT_EQ(v, ModuleFile());
    // The type library is registered for this user, with the module's path.
    std::string lib = "TypeLib\\" + GuidToString(LIBID_TamskLib) + "\\1.0";
    // The locale key is written in hexadecimal without a leading zero, 409, while the version
    // resource spells it 0409.
    ASSERT_TRUE(hive.GetValue(lib + "\\409\\linux64", "", &v));
    EXPECT_EQ(v, ModuleFile());
    ASSERT_TRUE(hive.GetValue("Interface\\" + GuidToString(IID_IVeltro) + "\\TypeLib", "", &v));

    CLSID clsid{};
    std::string path;
    ASSERT_EQ(FindRegisteredModule("Tamsk.Veltro", &clsid, &path), S_OK);
    EXPECT_EQ(clsid, CLSID_Veltro);
    EXPECT_EQ(path, ModuleFile());

    ASSERT_EQ(RunShell(tool + "-u --user '" + ModuleFile() + "'", &out), 0) << out;
    // The tool changed the file in another process, so the hive read earlier is out of date and is
    // loaded again.
    ASSERT_TRUE(hive.Load(user));
    for (const std::string& gone : {std::string("Tamsk.Veltro.1"), std::string("Tamsk.Veltro"), classKey,
                                    classKey + "\\InprocServer32", lib, "TypeLib\\" + GuidToString(LIBID_TamskLib),
                                    "Interface\\" + GuidToString(IID_IVeltro)})
        EXPECT_FALSE(hive.KeyExists(gone)) << gone;
    // CLSID is the common parent of all classes, so removal must stop at the control's own key and
    // leave it standing.
    EXPECT_TRUE(hive.KeyExists("CLSID"));
    EXPECT_EQ(FindRegisteredModule("Tamsk.Veltro", &clsid, &path), REGDB_E_CLASSNOTREG);
}

TEST(Registration, WithoutUserRegistrationRootWritesTheSystemHive) {
    const std::string user = UserRegistryPath(), system = SystemRegistryPath();
    std::string out;
    ASSERT_EQ(RunShell(std::string(TAMSK_REGSVR) + " '" + ModuleFile() + "'", &out), 0) << out;
    RegistryHive u, s;
    ASSERT_TRUE(u.Load(user));
    // Loading has to succeed for the hive that was not written as well, even if it has no file
    // yet.
    ASSERT_TRUE(s.Load(system));
    const std::string classKey = "CLSID\\" + GuidToString(CLSID_Veltro);
    // The effective user picks the hive: root writes the system one, anyone else falls back to
    // their own. The next line checks that the other stayed clear.
    EXPECT_EQ((geteuid() == 0 ? s : u).KeyExists(classKey), true);
    EXPECT_EQ((geteuid() == 0 ? u : s).KeyExists(classKey), false);
    // The classes root sees it either way.
    CLSID clsid{};
    std::string path;
    EXPECT_EQ(FindRegisteredModule("Tamsk.Veltro.1", &clsid, &path), S_OK);
    // Besides being tested itself, the removal leaves the registry empty for the creation test,
    // which begins by expecting an unregistered class.
    ASSERT_EQ(RunShell(std::string(TAMSK_REGSVR) + " -u '" + ModuleFile() + "'", &out), 0) << out;
    EXPECT_EQ(FindRegisteredModule("Tamsk.Veltro.1", &clsid, &path), REGDB_E_CLASSNOTREG);
}

TEST(Registration, ToolFailures) {
    // The statuses tell the stages apart: 2 for unusable arguments, 3 for a file that cannot be
    // loaded, and 4 for a library that loads but lacks the registration entry points.
    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"", 2},
        {"--bogus x", 2},
        {"/nonexistent/libnothing.so", 3},
        {"/lib/x86_64-linux-gnu/libc.so.6", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        int status = RunShell(std::string(TAMSK_REGSVR) + " " + c.args, &out);
        // A child ended by a signal has no exit status, so this is settled before WEXITSTATUS is
        // applied.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
    }
}

TEST(Creation, ByProgIdThroughTheRegistryOrFromAModuleFile) {
    ControlModule module;
    std::string error;
    IVeltro* control = nullptr;
    // With an empty file name the registry is the only source, and nothing is registered at this
    // point.
    EXPECT_EQ(CreateControlByProgId("Tamsk.Veltro", "", IID_IVeltro, reinterpret_cast<void**>(&control), &module,
                                    &error),
              REGDB_E_CLASSNOTREG);
    EXPECT_NE(error.find("not registered"), std::string::npos);
    // A module that is not registered, named by its file.
    ASSERT_EQ(CreateControlByProgId("Tamsk.Veltro", ModuleFile(), IID_IVeltro, reinterpret_cast<void**>(&control),
                                    &module, &error),
              S_OK)
        << error;
    BSTR version = nullptr;
    EXPECT_EQ(control->get_Version(&version), S_OK);
    // The control reports a version of its own, which differs from the 1, 0, 0, 3 in the module's
    // version resource.
    EXPECT_EQ(BstrToUtf8(version), "2, 0, 0, 3");
    SysFreeString(version);
    // The refusal has to leave the module mapped, since the Release on the next line still runs
    // code inside it.
    EXPECT_FALSE(UnloadControlModule(&module));  // a control lives
    control->Release();
    EXPECT_TRUE(UnloadControlModule(&module));
}

}  // namespace
}  // namespace tamsk
