// The devserver's own format for database files. A data or log file starts with a header
// - magic, kind, the database GUID pairing a data file with its log, the database's
// original name and (in a data file) the last known path of its log - then a little
// content. It lets attach tell "not a primary file" (5171) and "files do not match"
// (5173) apart, as SQL Server does with its own files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::devserver {

enum class DbFileKind : uint8_t { PrimaryData = 1, Log = 2, SecondaryData = 3 };

// One file of a database as its primary data file records it.
struct DbFileEntry {
    DbFileKind kind = DbFileKind::SecondaryData;
    uint16_t fileId = 0;
    std::u16string logicalName;
    std::u16string path; // where the file was when the database was last attached (absolute)
    friend bool operator==(const DbFileEntry&, const DbFileEntry&) = default;
};

using DatabaseGuid = std::array<uint8_t, 16>;

struct DbFileHeader {
    DbFileKind kind = DbFileKind::PrimaryData;
    DatabaseGuid guid{};
    std::u16string databaseName;
    std::u16string logPath; // data file: last known log path (absolute); log file: empty
    // A database of more than a data file and a log: every file's header says which file it
    // is, and the primary's lists them all (file id order). Empty for the two-file databases,
    // whose files keep the first format byte for byte.
    uint16_t fileId = 0;
    std::u16string logicalName;
    std::vector<DbFileEntry> files; // primary only
};

// Windows error numbers, as SQL Server reports them even on Linux.
enum class OsError : int { None = 0, FileNotFound = 2, AccessDenied = 5, SharingViolation = 32 };

// "2(The system cannot find the file specified.)" - the form inside message 5120.
std::u16string osErrorText(OsError error);

struct DbFileRead {
    OsError error = OsError::None; // the file could not be opened
    bool ours = false;             // opened, and it carries a valid header
    DbFileHeader header;
};

// Opens the file for reading and writing, as the server does with a file it attaches, so a
// read-only file fails with access denied.
DbFileRead readDbFile(const std::filesystem::path& file);

// The one durable writer of the devserver's files: creates a new file (never over an existing
// one), writes it whole, flushes and fsyncs it, and reports a failed close; the handle is
// closed on every path. Throws std::runtime_error.
void writeNewFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);

// Writes a new file; never replaces an existing one (throws std::runtime_error, as for any
// other failure).
void createDbFile(const std::filesystem::path& file, const DbFileHeader& header);

// Writes a matching data/log pair NAME.mdf and NAME_log.ldf into dir in the devserver's
// own file format (for demos and tests). Throws std::runtime_error on failure.
void createFilePair(const std::u16string& databaseName, const std::filesystem::path& dir);

// Writes the files of one database into dir: NAME.mdf, NAME_2.ndf ... NAME_N.ndf, NAME_log.ldf,
// NAME_log_2.ldf ... NAME_log_M.ldf (dataFiles >= 1, logFiles >= 1). With one of each this is
// createFilePair. Logical names follow the files: NAME, NAME_2 ..., NAME_log, NAME_log_2 ....
// Throws std::runtime_error on failure.
void createDatabaseFiles(const std::u16string& databaseName, const std::filesystem::path& dir, int dataFiles,
                         int logFiles);

// Replaces the header of an existing file (write beside it, flush, rename over) so that a
// crash leaves either the old or the new file. Throws std::runtime_error.
void rewriteDbFileHeader(const std::filesystem::path& file, const DbFileHeader& header);

std::vector<uint8_t> encodeHeader(const DbFileHeader& header);
// Reads a header from the start of a file's bytes; false when the bytes are not one.
bool decodeHeader(const std::vector<uint8_t>& bytes, DbFileHeader& header);

DatabaseGuid newGuid();
std::string guidToString(const DatabaseGuid& guid);

uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);

// Flushes a file or directory to disk (no-op where the platform has no such call).
// Throws std::runtime_error when the flush fails.
void syncPath(const std::filesystem::path& path, bool directory);

} // namespace korvane::devserver
