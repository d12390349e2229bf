// The server's own files; see server_files.h.
#include "engine/server_files.h"

#include "sql/collation.h"
#include "text/utf8.h"

#include <algorithm>
#include <filesystem>

namespace korvane::devserver {

namespace fs = std::filesystem;

// One status call feeds both exists and isDirectory, so the two cannot disagree. An empty path, or
// a status that fails, leaves them false. The parent is asked about separately, so parentExists
// can be true for a file that is not there yet.
FileQuestion askFile(const Catalog& catalog, std::u16string_view given) {
    FileQuestion q;
    if (given.empty())
        return q;
    const fs::path p = catalog.resolve(given);
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    q.exists = !ec && fs::exists(status);
    q.isDirectory = q.exists && fs::is_directory(status);
    q.parentExists = fs::is_directory(p.parent_path(), ec);
    return q;
}

// Looks only at the shape of the path once the catalog maps a drive: "C:\data" passes, "/data"
// does not. The length test must come before given[1] is read.
bool onWindowsDrive(const Catalog& catalog, std::u16string_view given) {
    return !catalog.windowsDrives().empty() && given.size() >= 2 && given[1] == u':';
}

bool matchesPattern(std::u16string_view name, std::u16string_view pattern, bool caseless) {
    auto same = [caseless](char16_t a, char16_t b) {
        return caseless ? tsql::namesEqual(std::u16string(1, a), std::u16string(1, b)) : a == b;
    };
    // Greedy with one step back to the last '*'.
    size_t n = 0, p = 0, resume = 0;
    std::optional<size_t> star;
    while (n < name.size()) {
        // A '*' in the pattern is kept out of the literal comparison, so it stays a wildcard even
        // when the name itself holds a '*'.
        if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && same(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // The star first takes nothing; each later mismatch makes it take one character more.
            // With "abcb" against "a*b", the first b matches but leaves "cb" over, so the search
            // resumes at c, then at the last b, and succeeds.
            star = p++;
            resume = n;
        } else if (star) {
            p = *star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern may only be stars: "ab" matches "ab**"
    // but not "ab?".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

std::vector<FolderEntry> listFolder(const Catalog& catalog, std::u16string_view folder,
                                    std::u16string_view pattern) {
    std::vector<FolderEntry> entries;
    const fs::path dir = catalog.resolve(folder);
    const bool caseless = onWindowsDrive(catalog, folder);
    std::error_code ec;
    // The error_code forms keep a folder that cannot be opened from throwing: the loop just never
    // starts. A failure midway ends it with the entries read so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        FolderEntry e;
        e.name = text::toUtf16(it->path().filename().string());
        if (!matchesPattern(e.name, pattern.empty() ? u"*" : pattern, caseless))
            continue;
        // Kept apart from ec, so that one entry that cannot be examined does not end the whole
        // listing.
        std::error_code entryError;
        e.directory = it->is_directory(entryError);
        e.size = e.directory ? 0 : static_cast<int64_t>(it->file_size(entryError));
        // A failed file_size returns the largest uintmax_t, which the cast would turn into -1.
        if (entryError)
            e.size = 0;
        e.shownPath = catalog.shownPath(text::toUtf16(it->path().string()));
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return tsql::nameSortKey(a.name) < tsql::nameSortKey(b.name);
    });
    return entries;
}

std::vector<FixedDrive> fixedDrives(const Catalog& catalog) {
    std::vector<FixedDrive> drives;
    for (const WindowsDrive& d : catalog.windowsDrives()) {
        std::error_code ec;
        const fs::space_info space = fs::space(d.root, ec);
        // Whole megabytes, rounded down: 1,572,864 bytes free gives 1. A drive whose root cannot
        // be queried stays in the list with 0.
        drives.push_back(
            {d.letter, ec ? 0 : static_cast<int64_t>(space.available / (uintmax_t{1024} * 1024))});
    }
    std::sort(drives.begin(), drives.end(),
              [](const FixedDrive& a, const FixedDrive& b) { return a.letter < b.letter; });
    return drives;
}

std::u16string defaultDataPath(const Catalog& catalog) {
    const std::u16string shown = catalog.shownPath(text::toUtf16(catalog.dataDir().string()));
    // The separator follows the path as shown, not the host: "C:\Data" becomes "C:\Data\", "/data"
    // becomes "/data/", and an empty path stays empty.
    const bool windows = shown.size() >= 2 && shown[1] == u':';
    const char16_t separator = windows ? u'\\' : u'/';
    return shown.empty() || shown.back() == separator ? shown : shown + separator;
}

} // namespace korvane::devserver
