// tamsk-regsvr: registers a component module (its classes, ProgIDs and
// type library) or, with -u, removes what it registered.
//   tamsk-regsvr [-u] [--user] PATH
// --user registers for the current user only (the user's registry file),
// which is also what happens when not run as root.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: tamsk-regsvr [-u] [--user] PATH\n"
    "Registers the component module PATH (-u: unregisters it); --user: for the current user only.\n";

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, user = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-u" || a == "--unregister") unregister = true;
        else if (a == "--user") user = true;
        else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "tamsk-regsvr: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else if (!path) path = argv[i];
        else {
            std::fprintf(stderr, "tamsk-regsvr: more than one module\n%s", kUsage);
            return 2;
        }
    }
    if (!path) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    if (user) setenv("TAMSK_PER_USER_REGISTRATION", "1", 1);
    // A bare name would be looked up on the library path: load the file named.
    char resolved[PATH_MAX];
    std::string file = realpath(path, resolved) ? resolved : path;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        std::fprintf(stderr, "tamsk-regsvr: %s\n", dlerror());
        return 3;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    using Entry = int32_t (*)();
    auto call = reinterpret_cast<Entry>(dlsym(module, entry));
    if (!call) {
        std::fprintf(stderr, "tamsk-regsvr: %s has no %s\n", file.c_str(), entry);
        dlclose(module);
        return 4;
    }
    int32_t hr = call();
    dlclose(module);
    if (hr < 0) {
        std::fprintf(stderr, "tamsk-regsvr: %s of %s failed: 0x%08X\n", entry, file.c_str(),
                     static_cast<unsigned>(hr));
        return 5;
    }
    std::printf("tamsk-regsvr: %s of %s succeeded%s\n", entry, file.c_str(), user ? " (current user)" : "");
    return 0;
}
