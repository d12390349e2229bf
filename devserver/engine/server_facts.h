// What this server says about itself and its databases wherever a client asks: the product
// it claims to be, its collation, and per database the creation date, the recovery model
// and the logical file names. The system views and the built-in functions both read here.
#pragma once

#include "engine/catalog.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvane::devserver {

// The product this server claims to be, matching LOGINACK (16.0.1000: SQL Server 2022 RTM)
// and the PRELOGIN version; @@VERSION, SERVERPROPERTY and the browser all say the same.
constexpr const char16_t* kProductVersion = u"16.0.1000.6";
constexpr const char16_t* kProductLevel = u"RTM";
constexpr const char16_t* kEdition = u"Developer Edition (64-bit)";
// @@VERSION when the server's options give none: versionText() of the host it poses on.
constexpr const char16_t* kDefaultVersion = u"";
constexpr int32_t kMicrosoftVersion = (16 << 24) | 1000; // major << 24 | minor << 16 | build
constexpr const char16_t* kCollationName = u"SQL_Latin1_General_CP1_CI_AS";
// master and model carry this creation date on every SQL Server installation (they are copied
// from the setup media); msdb's varies by release, this is a guess.
constexpr const char16_t* kSystemCreateDate = u"2003-04-08 09:13:36.390";

// @@VERSION as SQL Server 2022 writes it: product, level, version and architecture, then on
// lines of their own (a tab first) the build date, the copyright and the edition on its host.
// The host is Linux, or Windows Server where the catalog maps Windows drives.
std::u16string versionText(const Catalog& catalog);

// The datetime text of the database's creation.
std::u16string createDate(const DatabaseInfo& db);

// Simple recovery for master, tempdb and msdb, full for model and what is attached (the
// model's default), as a fresh SQL Server has them.
bool simpleRecovery(const DatabaseInfo& db);

// The logical name of the database's data (file 1) or log (file 2) file.
std::u16string logicalFileName(const DatabaseInfo& db, int file);

// The size of a file in 8 KB pages, at least 1.
int64_t filePages(const std::filesystem::path& p);

} // namespace korvane::devserver
