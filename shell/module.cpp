/*
 * Serves one COM class from a shared module: it hands out the class object, counts what keeps the
 * module loaded, and writes or removes the registry entries. DllGetClassObject walks kClasses to
 * the cached factory, whose first outside reference takes a module lock, and DllCanUnloadNow
 * answers from that same counter. Registration runs the script held in the module's own resources
 * first and writes the type library's keys second, both to the hive at RegistrationHivePath(),
 * with ModulePath() naming the module file for both. Removal keeps the same order.
 */
#include "shell/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/com/registry.h"
#include "shell/control.h"
#include "shell/registrar.h"
#include "shell/resources.h"
#include "shell/type_library.h"

namespace tamsk {

namespace {

std::atomic<long> g_locks{0};

// The class object: one per module, made on first request and kept until
// the module goes. An outside reference keeps the module locked.
class VeltroClassObject final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override {
        // Only the step from 0 to 1 locks the module, and only the step back to 0 in Release
        // unlocks it, so three references hold one lock. The result of the increment is tested,
        // not refs_ read again, so that one caller alone sees the crossing when threads race.
        ULONG n = ++refs_;
        if (n == 1) LockModule();
        return n;
    }
    ULONG Release() override {
        ULONG n = --refs_;
        // Nothing is deleted at zero: the object is a static and can be referenced again, which
        // locks the module anew.
        if (n == 0) UnlockModule();
        return n;
    }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        return CVeltro::CreateInstance(pUnkOuter, riid, ppvObject);
    }
    HRESULT LockServer(BOOL fLock) override {
        // These locks are separate from the one refs_ holds, so each TRUE needs its own FALSE to
        // bring the count back.
        if (fLock) LockModule();
        else UnlockModule();
        return S_OK;
    }

private:
    // Starts at 0, not 1: the cached object by itself must not keep the module loaded.
    std::atomic<ULONG> refs_{0};
};

// One served class: its id, how its registry entries and class object are
// made, and its cached class object.
struct ClassEntry {
    const CLSID* clsid;
    HRESULT (*updateRegistry)(bool doRegister);
    IClassFactory* (*classObject)();
};

HRESULT UpdateVeltroRegistry(bool doRegister) {
    std::string script;
    if (!FindOwnResource("REGISTRY", kRegistryScriptId, &script)) return E_FAIL;
    // The path lands where the script's values say %MODULE%; doRegister chooses between writing
    // and removing.
    return RunRegistryScript(script, {{"MODULE", ModulePath()}}, doRegister, RegistrationHivePath());
}

// Kept in the module's own storage until the module goes.
std::mutex g_classObjectLock;
IClassFactory* VeltroClassObjectCached() {
    std::lock_guard<std::mutex> g(g_classObjectLock);
    // The pointer goes out without a reference; the QueryInterface call in DllGetClassObject takes
    // the first one.
    static VeltroClassObject cached;
    return &cached;
}

// The entry points loop over this table, so a further class is served and registered through a row
// here.
const ClassEntry kClasses[] = {
    {&CLSID_Veltro, UpdateVeltroRegistry, VeltroClassObjectCached},
};

// Only its address matters: dladdr maps it to the file this code was loaded from. Internal linkage
// keeps that address from resolving to a function in another module.
void Anchor() {}

// Module unload: what the module made for itself goes with it.
__attribute__((destructor)) void OnModuleUnload() { ReleaseTamskTypeLib(); }

}  // namespace

bool FindOwnResource(const char* type, uint32_t id, std::string* data) {
    size_t size = 0;
    const uint8_t* block = OwnResourceBlock(&size);
    return FindResource(block, size, type, id, data);
}

void LockModule() { ++g_locks; }
void UnlockModule() { --g_locks; }
long ModuleLockCount() { return g_locks.load(); }

std::string ModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Anchor), &info) || !info.dli_fname) return "";
    char resolved[PATH_MAX];
    // realpath makes the path absolute and follows links; when it fails, the loader's own name for
    // the file is returned as it is.
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

namespace {

std::string LibraryKey() { return "TypeLib\\" + GuidToString(LIBID_TamskLib); }

std::string VersionKey() {
    const LibraryTable& lib = TamskLibTable();
    return LibraryKey() + "\\" + std::to_string(lib.major) + "." + std::to_string(lib.minor);
}

// The folder of the library's help file: its path cut after the last
// backslash, slash or colon.
std::string HelpDirectory(const std::string& helpFile) {
    // The separator stays in the result: C:\help\a.hlp gives C:\help\, C:a.hlp gives C: and a bare
    // a.hlp gives an empty string.
    size_t cut = helpFile.find_last_of("\\/:");
    return cut == std::string::npos ? std::string() : helpFile.substr(0, cut + 1);
}

}  // namespace

HRESULT RegisterTamskTypeLib(const std::string& hivePath, const std::string& modulePath) {
    ITypeLib* lib = nullptr;
    HRESULT hr = GetTamskTypeLib(&lib);
    if (FAILED(hr)) return hr;
    BSTR doc = nullptr, helpFile = nullptr;
    // Index -1 asks about the library itself, not one of its types.
    lib->GetDocumentation(-1, nullptr, &doc, nullptr, &helpFile);
    // The path is cut to 260 bytes before its folder is taken, so in a longer path the last
    // separator within those bytes decides.
    std::string docText = BstrToUtf8(doc), helpDir = HelpDirectory(BstrToUtf8(helpFile).substr(0, 260));
    SysFreeString(doc);
    SysFreeString(helpFile);
    lib->Release();
    const LibraryTable& table = TamskLibTable();
    char lcid[16];
    // Hexadecimal without prefix or padding: 1033 becomes "409".
    std::snprintf(lcid, sizeof lcid, "%x", table.lcid);
    return EditRegistryHive(hivePath, [&](RegistryHive& hive) {
        std::string v = VersionKey();
        hive.SetValue(v, "", docText);
        hive.SetValue(v + "\\" + lcid + "\\linux64", "", modulePath);
        hive.SetValue(v + "\\FLAGS", "", "0");
        hive.SetValue(v + "\\HELPDIR", "", helpDir);
        // The dual interface and the event interface are described by the
        // library; calls across apartments would go through its marshaller.
        struct {
            const TypeTable* type;
            const char* proxy;
        } interfaces[] = {
            {&VeltroInterfaceTable(), "{00020424-0000-0000-C000-000000000046}"},
            {&VeltroEventsTable(), "{00020420-0000-0000-C000-000000000046}"},
        };
        for (const auto& i : interfaces) {
            std::string key = "Interface\\" + GuidToString(i.type->guid);
            hive.SetValue(key, "", i.type->name);
            hive.SetValue(key + "\\ProxyStubClsid32", "", i.proxy);
            hive.SetValue(key + "\\TypeLib", "", GuidToString(LIBID_TamskLib));
            hive.SetValue(key + "\\TypeLib", "Version", "1.0");
        }
        return S_OK;
    });
}

HRESULT UnregisterTamskTypeLib(const std::string& hivePath) {
    return EditRegistryHive(hivePath, [&](RegistryHive& hive) {
        hive.DeleteTree(VersionKey());
        // Other versions may share the library's key, so it goes only when deleting this version
        // has left it without subkeys. The check must therefore follow the deletion above.
        if (hive.SubKeys(LibraryKey()).empty()) hive.DeleteTree(LibraryKey());
        hive.DeleteTree("Interface\\" + GuidToString(IID_IVeltro));
        hive.DeleteTree("Interface\\" + GuidToString(DIID__IVeltroEvents));
        return S_OK;
    });
}

}  // namespace tamsk

using namespace tamsk;

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ClassEntry& c : kClasses) {
        if (*c.clsid != rclsid) continue;
        IClassFactory* object = c.classObject();
        // QueryInterface takes the caller's reference and with it the module lock; for an unknown
        // riid no lock is taken and *ppv stays null.
        return object ? object->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    for (const ClassEntry& c : kClasses) {
        // The first failure ends the run, so the type library is registered only after every class
        // has succeeded.
        HRESULT hr = c.updateRegistry(true);
        if (FAILED(hr)) return hr;
    }
    return RegisterTamskTypeLib(RegistrationHivePath(), ModulePath());
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    for (const ClassEntry& c : kClasses) {
        HRESULT hr = c.updateRegistry(false);
        if (FAILED(hr)) return hr;
    }
    return UnregisterTamskTypeLib(RegistrationHivePath());
}

}  // extern "C"
