// The server's own files as clients ask about them (sys.dm_os_file_exists, xp_fileexist,
// sys.dm_os_enumerate_filesystem, xp_dirtree, xp_fixeddrives): what this machine has, at the
// paths the server opens (a mapped Windows drive's included), with the names it shows.
#pragma once

#include "engine/catalog.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::devserver {

struct FileQuestion {
    bool exists = false;       // a file or a folder is there
    bool isDirectory = false;  // it is a folder
    bool parentExists = false; // the folder it would be in is there
};

FileQuestion askFile(const Catalog& catalog, std::u16string_view given);

struct FolderEntry {
    std::u16string name;
    bool directory = false;
    std::u16string shownPath; // the entry's full path as clients see it
    int64_t size = 0;
};

// The entries of a folder, sorted by name; with a pattern ('*' and '?', any case on a mapped
// Windows drive) only the matching ones. Nothing when the folder cannot be read.
std::vector<FolderEntry> listFolder(const Catalog& catalog, std::u16string_view folder,
                                    std::u16string_view pattern = u"*");

// '*' any run of characters, '?' one; caseless compares ignoring case.
bool matchesPattern(std::u16string_view name, std::u16string_view pattern, bool caseless);

// Whether the path names a folder on a mapped Windows drive (which compares names in any case).
bool onWindowsDrive(const Catalog& catalog, std::u16string_view given);

struct FixedDrive {
    char16_t letter = u'C';
    int64_t megabytesFree = 0;
};
std::vector<FixedDrive> fixedDrives(const Catalog& catalog);

// The data folder as clients see it, ending in a separator (InstanceDefaultDataPath).
std::u16string defaultDataPath(const Catalog& catalog);

} // namespace korvane::devserver
