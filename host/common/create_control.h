// How a host makes a control the way any component host does: find the
// module registered for a ProgID (or take a module file it is given), load
// it, ask its class object for a new control, and from then on use only the
// control's interfaces. Links the shared platform library, never the
// control's own code.
#pragma once

#include <string>

#include "platform/com/ole.h"

namespace tamsk {

struct ControlModule {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    std::string path;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" to a GUID; false on anything else.
bool GuidFromString(const std::string& text, GUID* out);

// The class id of a ProgID (a version-independent one through its CurVer)
// and the module file registered for it in the classes root.
// REGDB_E_CLASSNOTREG when the ProgID or its class is not registered.
HRESULT FindRegisteredModule(const std::string& progId, CLSID* clsid, std::string* modulePath);

// Loads a module file and finds its entry points. E_FAIL with a reason in
// *error when it does not load or lacks them.
HRESULT LoadControlModule(const std::string& path, ControlModule* module, std::string* error);

// Makes a control of class clsid through the module's class object and asks
// it for riid.
HRESULT CreateFromModule(const ControlModule& module, REFCLSID clsid, REFIID riid, void** ppv);

// By ProgID through the registry; with a modulePath, that module file is
// loaded instead of the registered one (the class id still comes from the
// ProgID when it is registered, else the module's only class is asked for).
HRESULT CreateControlByProgId(const std::string& progId, const std::string& modulePath, REFIID riid, void** ppv,
                              ControlModule* module, std::string* error);

// Makes a control for progId the way a host program picks its module: the
// module file given (modulePath), else the one registered for progId, else
// the fallback module (the one that came with the program; "" when none
// did). program is how the error text names the host ("the viewer").
HRESULT CreateHostControl(const std::string& progId, const std::string& modulePath, const std::string& fallbackModule,
                          const char* program, REFIID riid, void** ppv, ControlModule* module, std::string* error);

// The control's connection point for the event interface iid; null when it
// has none. The caller releases it.
IConnectionPoint* FindEventsPoint(IUnknown* control, REFIID iid);

// A file the build makes, found from the running program's folder first
// (relative paths `moved`, for a build tree's layout, then `installed`), so
// that an installed program never takes a build tree's file; then at
// buildPath, where the build made it. "" when none is readable.
std::string FileBesideProgram(const char* buildPath, const char* moved, const char* installed);

// Unloads the module once it says it can go (every control released);
// returns whether it was unloaded.
bool UnloadControlModule(ControlModule* module);

}  // namespace tamsk
