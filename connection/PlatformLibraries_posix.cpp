// The dynamic loader's calls on POSIX systems (glibc's dlopen; dl_iterate_phdr to find where a
// loaded library's file is, which Linux and the BSDs have).
#include "connection/PlatformLibraries.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace korvane::platform {

const char* odbcDriverManagerFileName() {
#ifdef __APPLE__
    return "libodbc.2.dylib";
#else
    return "libodbc.so.2";
#endif
}

void* openLibrary(const char* fileName, std::string& error) {
    // RTLD_LOCAL: the driver manager's names stay out of the global scope, where they could
    // satisfy some other library's lookups; the drivers it loads link to it by themselves.
    void* library = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

void* librarySymbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

namespace {

struct LoadedLibrarySearch {
    const char* fileName; // without a folder
    std::string path;     // where the dynamic loader has it, once found
};

int matchLoadedLibrary(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<LoadedLibrarySearch*>(data);
    const char* path = info->dlpi_name;
    if (path == nullptr || *path == '\0')
        return 0;
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, search->fileName) != 0)
        return 0;
    search->path = path;
    return 1;
}

} // namespace

bool keepLibraryLoaded(const char* fileName) {
    LoadedLibrarySearch search{fileName, {}};
    if (dl_iterate_phdr(&matchLoadedLibrary, &search) == 0)
        return false;
    // RTLD_NOLOAD: only a reference to what is mapped already, never a second copy.
    return ::dlopen(search.path.c_str(), RTLD_LAZY | RTLD_NOLOAD) != nullptr;
}

} // namespace korvane::platform
