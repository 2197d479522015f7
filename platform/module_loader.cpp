/*
 * Finds functions in shared libraries kept in the modules folder beside the executable. One mutex
 * guards both the table of loaded handles and the text of the last error.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>
#include <string>

namespace quillet {

namespace {

// The folder of the running executable, with its trailing "/"; empty when unknown.
std::string ExecutableFolder() {
    char self[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    // Keeps the slash: "/opt/q/app" becomes "/opt/q/".
    path.erase(path.rfind('/') + 1);
    return path;
}

}  // namespace

void* ModuleSymbol(const char* file, const char* symbol, const char** error) {
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    static std::string lastError;
    std::lock_guard lock(mutex);
    // A reference into the map, so a successful load is cached by the assignment below. After a
    // failure the slot stays null and the next call tries again.
    void*& handle = loaded[file];
    if (handle == nullptr) {
        // Only the executable's own folder: never the library path, nor the working folder.
        const std::string folder = ExecutableFolder();
        if (!folder.empty()) {
            handle = dlopen((folder + "modules/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (handle == nullptr) {
            const char* why = dlerror();
            // The static string keeps the caller's pointer valid after the return, until a later
            // failure overwrites it.
            lastError = why ? why : "no folder of the executable";
            if (error) *error = lastError.c_str();
            return nullptr;
        }
    }
    void* address = dlsym(handle, symbol);
    if (address == nullptr && error) {
        const char* why = dlerror();
        lastError = why ? why : symbol;
        *error = lastError.c_str();
    }
    return address;
}

}  // namespace quillet
