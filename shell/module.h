// The component module: its lock count, its class table with the cached
// class object, and the four entry points a host finds in libtamsk.so.
#pragma once

#include "shell/shell_only.h"

#include <string>

#include "platform/com/ole.h"

namespace tamsk {

// Each live control and each LockServer(TRUE) holds one lock; so does an
// outside reference to the class object.
void LockModule();
void UnlockModule();
long ModuleLockCount();

// The module file this code lives in (the program itself when linked in).
std::string ModulePath();

// The type library's registration in the hive at hivePath: the library's
// key with the module's path and help folder, and the interface keys.
HRESULT RegisterTamskTypeLib(const std::string& hivePath, const std::string& modulePath);
HRESULT UnregisterTamskTypeLib(const std::string& hivePath);

}  // namespace tamsk

// The entry points. Exported from the module; everything else is hidden.
extern "C" {
tamsk::HRESULT DllGetClassObject(tamsk::REFCLSID rclsid, tamsk::REFIID riid, void** ppv);
tamsk::HRESULT DllCanUnloadNow();
tamsk::HRESULT DllRegisterServer();
tamsk::HRESULT DllUnregisterServer();
}
