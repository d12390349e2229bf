// The few calls on the system's dynamic loader the data layer makes: opening the ODBC driver
// manager when the first connect needs it, and keeping a driver library loaded. The only file
// behind this header is PlatformLibraries_posix.cpp; a system without dlopen supplies its own.
#pragma once

#include <string>

namespace korvane::platform {

// The file name of the unixODBC driver manager on this system (libodbc.so.2 on Linux).
const char* odbcDriverManagerFileName();

// Opens a shared library by file name, found the loader's usual way, for the process's life
// (it is never closed). Null when it cannot be loaded; then error holds the loader's reason.
void* openLibrary(const char* fileName, std::string& error);

// The address of a function the library exports; null when it has none.
void* librarySymbol(void* library, const char* name);

// Takes one more reference, never dropped, on a library the process has loaded already, found
// by its file name (no folder); false when no loaded library has that name. Never loads a
// second copy.
bool keepLibraryLoaded(const char* fileName);

} // namespace korvane::platform
