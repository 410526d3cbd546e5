/*
 * Finds a component module, loads it and has its class object make a control. CreateHostControl
 * chooses between a given file, the registration and a fallback, then hands over to
 * CreateControlByProgId, which settles class id and path, loads the file with LoadControlModule
 * and creates the object with CreateFromModule. The caller's ControlModule carries the handle and
 * entry points between these steps and is needed again by UnloadControlModule. The module itself
 * is asked there whether it can go, so the control's interfaces have to be released first.
 */
#include "host/common/create_control.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/com/registry.h"

namespace tamsk {

namespace {

// The class the module serves when a host names only the module file.
// {891F5642-7F98-4FEF-8C2D-5A942ACB5647}
constexpr CLSID kVeltroClass = {0x891F5642, 0x7F98, 0x4FEF, {0x8C, 0x2D, 0x5A, 0x94, 0x2A, 0xCB, 0x56, 0x47}};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Writes *out only after all 16 bytes are read, so a failed parse leaves it as it was. The length
// 38 is 32 digits, 4 hyphens and 2 braces.
bool GuidFromString(const std::string& t, GUID* out) {
    // {8-4-4-4-12}
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
        t[24] != '-')
        return false;
    uint8_t b[16];
    int n = 0;
    // Each round takes two digits, the inner ++i stepping over the second. A hyphen inside a pair
    // makes HexDigit return -1 and fails the parse.
    for (size_t i = 1; i < 37; ++i) {
        if (t[i] == '-') continue;
        int hi = HexDigit(t[i]), lo = i + 1 < 37 ? HexDigit(t[i + 1]) : -1;
        if (hi < 0 || lo < 0 || n >= 16) return false;
        b[n++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    if (n != 16) return false;
    // The first three fields are numbers written high digit first, so shifting builds them alike
    // on any byte order: "891F5642" gives the bytes 89 1F 56 42 and Data1 0x891F5642. Data4 is
    // plain bytes in text order.
    out->Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out->Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    out->Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i) out->Data4[i] = b[8 + i];
    return true;
}

HRESULT FindRegisteredModule(const std::string& progId, CLSID* clsid, std::string* modulePath) {
    std::string id = progId, current;
    // A version-independent ProgID names its current version.
    if (ReadClassesRootValue(id + "\\CurVer", "", &current) && !current.empty()) id = current;
    std::string text;
    // *clsid is already filled when the module lookup below fails, so a caller can't take it as
    // unchanged after an error.
    if (!ReadClassesRootValue(id + "\\CLSID", "", &text) || !GuidFromString(text, clsid)) return REGDB_E_CLASSNOTREG;
    if (!ReadClassesRootValue("CLSID\\" + text + "\\InprocServer32", "", modulePath) || modulePath->empty())
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

HRESULT LoadControlModule(const std::string& path, ControlModule* module, std::string* error) {
    *module = ControlModule{};
    // Once loaded, a module stays mapped: libraries it brings along (the
    // media libraries' network and TLS stack) allocate when they load and
    // do not give that back when unloaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        if (error) *error = dlerror();
        return E_FAIL;
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    auto can = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    if (!get || !can) {
        if (error) *error = path + " is not a component module (no DllGetClassObject or DllCanUnloadNow)";
        dlclose(handle);
        return E_FAIL;
    }
    // Filled in only once both entry points are known; after a failure *module is still the empty
    // record set at the top.
    module->handle = handle;
    module->getClassObject = get;
    module->canUnloadNow = can;
    module->path = path;
    return S_OK;
}

HRESULT CreateFromModule(const ControlModule& module, REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!module.getClassObject) return E_UNEXPECTED;
    IClassFactory* factory = nullptr;
    HRESULT hr = module.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    factory->Release();
    return hr;
}

HRESULT CreateControlByProgId(const std::string& progId, const std::string& modulePath, REFIID riid, void** ppv,
                              ControlModule* module, std::string* error) {
    CLSID clsid = kVeltroClass;
    std::string path = modulePath;
    HRESULT found = FindRegisteredModule(progId, &clsid, &path);
    if (!modulePath.empty()) {
        // The lookup above may have replaced path with the registered file and, even when it
        // failed, clsid with a class that has no module. Both are put right here.
        path = modulePath;
        if (FAILED(found)) clsid = kVeltroClass;
    } else if (FAILED(found)) {
        if (error) *error = progId + " is not registered (run tamsk-regsvr on the module, or give --module)";
        return found;
    }
    HRESULT hr = LoadControlModule(path, module, error);
    if (FAILED(hr)) return hr;
    hr = CreateFromModule(*module, clsid, riid, ppv);
    if (FAILED(hr)) {
        if (error) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            *error = "the module's class object made no control (" + std::string(code) + ")";
        }
        UnloadControlModule(module);
    }
    return hr;
}

HRESULT CreateHostControl(const std::string& progId, const std::string& modulePath, const std::string& fallbackModule,
                          const char* program, REFIID riid, void** ppv, ControlModule* module, std::string* error) {
    std::string path = modulePath;
    CLSID clsid;
    std::string registered;
    // Only asks whether progId is registered; the results are dropped because
    // CreateControlByProgId looks them up again. With a registration path stays empty, which tells
    // that function to use the registered file.
    if (path.empty() && FAILED(FindRegisteredModule(progId, &clsid, &registered))) {
        path = fallbackModule;
        if (path.empty()) {
            if (error)
                *error = progId + " is not registered and no module lies beside " + program +
                         " (register one with tamsk-regsvr, or give --module)";
            return REGDB_E_CLASSNOTREG;
        }
    }
    return CreateControlByProgId(progId, path, riid, ppv, module, error);
}

IConnectionPoint* FindEventsPoint(IUnknown* control, REFIID iid) {
    IConnectionPointContainer* cpc = nullptr;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc))) || !cpc)
        return nullptr;
    IConnectionPoint* cp = nullptr;
    if (FAILED(cpc->FindConnectionPoint(iid, &cp))) cp = nullptr;
    cpc->Release();
    return cp;
}

std::string FileBesideProgram(const char* buildPath, const char* moved, const char* installed) {
    char self[PATH_MAX];
    // readlink writes no terminating zero, hence the byte kept free here and the zero set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::filesystem::path dir = std::filesystem::path(self).parent_path();  // .../host or .../bin
        for (const std::filesystem::path& candidate : {dir / moved, dir / installed}) {
            if (access(candidate.c_str(), R_OK) == 0) return candidate.lexically_normal().string();
        }
    }
    if (buildPath && buildPath[0] && access(buildPath, R_OK) == 0) return buildPath;
    return "";
}

bool UnloadControlModule(ControlModule* module) {
    if (!module->handle) return true;
    // Any answer but S_OK leaves handle and entry points in place, so the call can be repeated
    // after more releases.
    if (module->canUnloadNow && module->canUnloadNow() != S_OK) return false;
    dlclose(module->handle);
    *module = ControlModule{};
    return true;
}

}  // namespace tamsk
