// The devserver's database file format: headers, reading, durable writing, GUIDs, CRC-32.
#include "engine/dbfile.h"

#include "text/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace korvane::devserver {

namespace {

// Builds, reads and replaces files made of a checksummed header followed by a short text body. The
// create functions fill a DbFileHeader and pass it through fileBytes and encodeHeader to
// writeNewFile, then syncPath makes the new folder entry durable. readDbFile and
// rewriteDbFileHeader go the other way through decodeHeader, which mirrors encodeHeader field by
// field, so a layout change has to be made in both. Opening problems in readDbFile come back as an
// OsError, while the writing functions throw std::runtime_error.
constexpr char kMagic[8] = {'K', 'V', 'D', 'B', 'F', 'I', 'L', '1'};
// The second format adds the file's id and logical name and, in a primary, the list of files.
constexpr char kMagic2[8] = {'K', 'V', 'D', 'B', 'F', 'I', 'L', '2'};
constexpr char kDataContent[] = "Korvane devserver data file: enough content to be a database.\n";
constexpr char kLogContent[] = "Korvane devserver log file.\n";

// An open file, closed when it goes out of scope; a closing whose result matters is done by
// hand through release().
struct FileCloser {
    // unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches
    // fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns an empty File on failure and leaves errno for the caller to read. Widening the mode one
// char at a time works because modes are plain ASCII.
File openFile(const std::filesystem::path& file, const char* mode) {
#ifdef _WIN32
    std::wstring wmode(mode, mode + std::strlen(mode));
    return File(_wfopen(file.c_str(), wmode.c_str()));
#else
    return File(std::fopen(file.c_str(), mode));
#endif
}

// Any errno outside the three path errors counts as access denied, including 0 when the open
// failed without setting one.
OsError fromErrno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return OsError::FileNotFound;
    default:
        return OsError::AccessDenied;
    }
}

// Low byte first on every platform: 0x1234 is stored as 34 12.
void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The prefix counts UTF-16 units, not bytes, so "ab" takes 2 + 4 bytes. Being 16 bits wide, it
// needs text of at most 65535 units.
void putText(std::vector<uint8_t>& out, const std::u16string& text) {
    putU16(out, static_cast<uint16_t>(text.size()));
    for (char16_t c : text) {
        putU16(out, c);
    }
}

std::string content(DbFileKind kind) {
    return kind == DbFileKind::Log ? kLogContent : kDataContent;
}

// Chooses the second format only when the header holds something the first has no place for. A
// plain data and log pair therefore stays in the first format.
bool manyFiles(const DbFileHeader& header) {
    return header.fileId != 0 || !header.logicalName.empty() || !header.files.empty() ||
           header.kind == DbFileKind::SecondaryData;
}

// Checks the raw byte before decodeHeader casts it to the enum, so an unknown value never becomes
// a DbFileKind.
bool knownKind(uint8_t kind) {
    return kind == static_cast<uint8_t>(DbFileKind::PrimaryData) ||
           kind == static_cast<uint8_t>(DbFileKind::Log) ||
           kind == static_cast<uint8_t>(DbFileKind::SecondaryData);
}

// The body starts right after the header's CRC and its offset is stored nowhere;
// rewriteDbFileHeader has to work it out again.
std::vector<uint8_t> fileBytes(const DbFileHeader& header) {
    std::vector<uint8_t> bytes = encodeHeader(header);
    const std::string body = content(header.kind);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

} // namespace

// The Windows error numbers and texts are spelled out, so clients get the same message whatever
// platform the devserver runs on.
std::u16string osErrorText(OsError error) {
    switch (error) {
    case OsError::FileNotFound:
        return u"2(The system cannot find the file specified.)";
    case OsError::AccessDenied:
        return u"5(Access is denied.)";
    case OsError::SharingViolation:
        return u"32(The process cannot access the file because it is being used by another process.)";
    case OsError::None:
        break;
    }
    return u"0(The operation completed successfully.)";
}

// The usual reflected CRC-32, one bit at a time. Because crc is inverted on entry and on exit, a
// caller starts with 0 and can pass an earlier result to continue over further data.
uint32_t crc32(const void* data, size_t size, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial
            // is mixed in without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::vector<uint8_t> encodeHeader(const DbFileHeader& header) {
    const bool second = manyFiles(header);
    // Both magics are 8 bytes without a terminator, so sizeof(kMagic) is the right length for
    // either.
    std::vector<uint8_t> out(second ? kMagic2 : kMagic, (second ? kMagic2 : kMagic) + sizeof(kMagic));
    out.push_back(static_cast<uint8_t>(header.kind));
    out.insert(out.end(), 3, 0); // reserved
    out.insert(out.end(), header.guid.begin(), header.guid.end());
    putText(out, header.databaseName);
    putText(out, header.logPath);
    if (second) {
        putU16(out, header.fileId);
        putText(out, header.logicalName);
        putU16(out, static_cast<uint16_t>(header.files.size()));
        for (const DbFileEntry& f : header.files) {
            out.push_back(static_cast<uint8_t>(f.kind));
            putU16(out, f.fileId);
            putText(out, f.logicalName);
            putText(out, f.path);
        }
    }
    // Has to come after every field: the checksum covers all bytes written so far, and
    // decodeHeader finds it where the last field ends.
    const uint32_t crc = crc32(out.data(), out.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    return out;
}

// Parses into a local header and assigns it only after the CRC matches, so on false the caller's
// header is unchanged. Bytes after the CRC are ignored, which lets callers pass a whole file with
// its body.
bool decodeHeader(const std::vector<uint8_t>& bytes, DbFileHeader& header) {
    size_t pos = 0;
    // The u16 reader does no bounds check of its own; each read has to be covered by a need() call
    // first.
    auto need = [&](size_t n) { return pos + n <= bytes.size(); };
    auto u16 = [&]() {
        const uint16_t v = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        pos += 2;
        return v;
    };
    auto text = [&](std::u16string& out) {
        if (!need(2)) {
            return false;
        }
        const size_t len = u16();
        if (!need(len * 2)) {
            return false;
        }
        out.clear();
        for (size_t i = 0; i < len; ++i) {
            out += static_cast<char16_t>(u16());
        }
        return true;
    };
    // The fixed part is 28 bytes: 8 of magic, 1 of kind, 3 reserved and 16 of GUID. The reserved
    // bytes are skipped without a check of their value.
    if (!need(28)) {
        return false;
    }
    const bool second = std::memcmp(bytes.data(), kMagic2, sizeof(kMagic2)) == 0;
    if (!second && std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    pos = 8;
    const uint8_t kind = bytes[pos];
    if (!knownKind(kind) || (!second && kind == static_cast<uint8_t>(DbFileKind::SecondaryData))) {
        return false;
    }
    pos = 12;
    DbFileHeader h;
    h.kind = static_cast<DbFileKind>(kind);
    std::memcpy(h.guid.data(), bytes.data() + pos, 16);
    pos += 16;
    if (!text(h.databaseName) || !text(h.logPath)) {
        return false;
    }
    if (second) {
        if (!need(2)) {
            return false;
        }
        h.fileId = u16();
        if (!text(h.logicalName) || !need(2)) {
            return false;
        }
        const size_t count = u16();
        for (size_t i = 0; i < count; ++i) {
            DbFileEntry f;
            // Three bytes cover the entry's kind and its 16-bit id; the two texts check their own
            // lengths.
            if (!need(3) || !knownKind(bytes[pos])) {
                return false;
            }
            f.kind = static_cast<DbFileKind>(bytes[pos++]);
            f.fileId = u16();
            if (!text(f.logicalName) || !text(f.path)) {
                return false;
            }
            h.files.push_back(std::move(f));
        }
    }
    if (!need(4)) {
        return false;
    }
    // pos now stands on the stored CRC, so it is also the number of bytes the checksum covers.
    const uint32_t expected = crc32(bytes.data(), pos);
    const uint32_t stored = static_cast<uint32_t>(bytes[pos]) | (static_cast<uint32_t>(bytes[pos + 1]) << 8) |
                            (static_cast<uint32_t>(bytes[pos + 2]) << 16) |
                            (static_cast<uint32_t>(bytes[pos + 3]) << 24);
    if (expected != stored) {
        return false;
    }
    header = std::move(h);
    return true;
}

// error tells whether the file could be opened, ours whether its content decoded. A foreign file
// gives OsError::None with ours false, and header then keeps its defaults. At most the first 64
// KiB are read, and the header has to end within them.
DbFileRead readDbFile(const std::filesystem::path& file) {
    DbFileRead result;
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        result.error = OsError::AccessDenied; // what Windows answers for a folder
        return result;
    }
    errno = 0;
    // "r+b" asks for write access without creating or truncating, so a file that may only be read
    // is reported as access denied.
    File f = openFile(file, "r+b");
    if (!f) {
        result.error = fromErrno(errno);
        return result;
    }
    std::vector<uint8_t> bytes(size_t{64} * 1024);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
    f.reset();
    bytes.resize(got);
    result.ours = decodeHeader(bytes, result.header);
    return result;
}

// Creates a file and returns once its bytes are flushed. The x in the mode makes the open fail if
// the file exists, so existing data is never overwritten.
void writeNewFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    File f = openFile(file, "wbx");
    if (!f) {
        throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fflush(f.get()) != 0) {
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    }
#ifndef _WIN32
    // fsync sees only what has left stdio's buffer, so the fflush above has to come first.
    if (::fsync(::fileno(f.get())) != 0) {
        throw std::runtime_error("cannot flush " + file.string() + ": " + std::strerror(errno));
    }
#endif
    // release() gives up ownership before closing; otherwise FileCloser would close the same
    // stream again.
    if (std::fclose(f.release()) != 0) {
        throw std::runtime_error("cannot close " + file.string());
    }
}

void createDbFile(const std::filesystem::path& file, const DbFileHeader& header) {
    writeNewFile(file, fileBytes(header));
    // Flushing the file does not cover its name in the folder, so the folder is flushed too. A
    // bare file name has an empty parent, which means the current folder.
    syncPath(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path(), true);
}

// For "Shop" this makes Shop.mdf and Shop_log.ldf with one shared GUID, the data file recording
// the log's absolute path. No file id or logical name is set, so both use the first format.
void createFilePair(const std::u16string& databaseName, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string base = text::toUtf8(databaseName);
    const std::filesystem::path data = std::filesystem::absolute(dir / (base + ".mdf"));
    const std::filesystem::path log = std::filesystem::absolute(dir / (base + "_log.ldf"));
    DbFileHeader header;
    header.kind = DbFileKind::PrimaryData;
    header.guid = newGuid();
    header.databaseName = databaseName;
    header.logPath = text::toUtf16(log.lexically_normal().string());
    createDbFile(data, header);
    header.kind = DbFileKind::Log;
    header.logPath.clear();
    createDbFile(log, header);
}

void createDatabaseFiles(const std::u16string& databaseName, const std::filesystem::path& dir, int dataFiles,
                         int logFiles) {
    // Ids run from 1 to dataFiles + logFiles, so this limit keeps the highest one within a signed
    // 16-bit range, such as the smallint fileid column of DBCC CHECKPRIMARYFILE.
    if (dataFiles < 1 || logFiles < 1 || dataFiles + logFiles > 32767) {
        throw std::runtime_error("a database needs one data file and one log file at least");
    }
    if (dataFiles == 1 && logFiles == 1) {
        createFilePair(databaseName, dir);
        return;
    }
    std::filesystem::create_directories(dir);
    const std::u16string& base = databaseName;
    // The first file keeps the bare stem and later ones get a suffix: "Shop", "Shop_2", "Shop_3".
    auto numbered = [](const std::u16string& stem, int n) {
        return n == 1 ? stem : stem + u"_" + text::toUtf16(std::to_string(n));
    };
    // File ids as SQL Server gives them to CREATE DATABASE's files: 1 the primary, 2 the first
    // log, then the other data files and the other logs in the order listed (a guess beyond 2).
    DbFileHeader primary;
    primary.kind = DbFileKind::PrimaryData;
    primary.guid = newGuid();
    primary.databaseName = databaseName;
    uint16_t nextId = 3;
    auto entry = [&](DbFileKind kind, const std::u16string& logical, const char* extension, uint16_t id) {
        const std::filesystem::path p =
            std::filesystem::absolute(dir / (text::toUtf8(logical) + extension)).lexically_normal();
        return DbFileEntry{kind, id, logical, text::toUtf16(p.string())};
    };
    primary.files.push_back(entry(DbFileKind::PrimaryData, base, ".mdf", 1));
    primary.files.push_back(entry(DbFileKind::Log, base + u"_log", ".ldf", 2));
    // With 3 data files and 2 logs, Shop_2.ndf and Shop_3.ndf get ids 3 and 4, and Shop_log_2.ldf
    // gets 5.
    for (int i = 2; i <= dataFiles; ++i) {
        primary.files.push_back(entry(DbFileKind::SecondaryData, numbered(base, i), ".ndf", nextId++));
    }
    for (int i = 2; i <= logFiles; ++i) {
        primary.files.push_back(entry(DbFileKind::Log, numbered(base + u"_log", i), ".ldf", nextId++));
    }
    // Index 1 is the first log because of the push order above.
    primary.logPath = primary.files[1].path;
    // Every file carries the same GUID and its own id and logical name; only the primary also
    // carries the full list and the log path.
    for (const DbFileEntry& f : primary.files) {
        DbFileHeader header;
        header.kind = f.kind;
        header.guid = primary.guid;
        header.databaseName = databaseName;
        header.fileId = f.fileId;
        header.logicalName = f.logicalName;
        if (f.kind == DbFileKind::PrimaryData) {
            header.logPath = primary.logPath;
            header.files = primary.files;
        }
        createDbFile(text::toUtf8(f.path), header);
    }
}

// Swaps the header and keeps the body, even when the new header has another length. The new
// content goes to a second file that is then renamed over the original, so a failure before the
// rename leaves the original as it was.
void rewriteDbFileHeader(const std::filesystem::path& file, const DbFileHeader& header) {
    std::vector<uint8_t> bytes;
    {
        // The inner scope closes this handle before the rename, since Windows does not normally
        // replace a file that is open.
        const File f = openFile(file, "rb");
        if (!f) {
            throw std::runtime_error("cannot read " + file.string());
        }
        uint8_t buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), f.get())) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    }
    DbFileHeader old;
    if (!decodeHeader(bytes, old)) {
        throw std::runtime_error("not a database file: " + file.string());
    }
    // Encoding the decoded header again gives the length it has on disk, and so where the body
    // begins. This relies on encodeHeader choosing the same format as when the file was written.
    const size_t oldHeaderSize = encodeHeader(old).size();
    std::vector<uint8_t> out = encodeHeader(header);
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(oldHeaderSize), bytes.end());

    // The temporary file sits beside the original, so the rename stays within one folder.
    std::filesystem::path temp = file;
    temp += ".kvtmp";
    std::error_code ec;
    // writeNewFile refuses an existing file, so a leftover from an interrupted rewrite has to go
    // first. A missing one is no error here.
    std::filesystem::remove(temp, ec);
    writeNewFile(temp, out);
    std::filesystem::rename(temp, file); // throws filesystem_error (a runtime_error)
    syncPath(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path(), true);
}

// Each draw from the random device fills four bytes; fixed version and variant bits then replace
// six of the random ones.
DatabaseGuid newGuid() {
    std::random_device device;
    DatabaseGuid guid;
    for (size_t i = 0; i < guid.size(); i += 4) {
        const uint32_t r = device();
        for (size_t k = 0; k < 4; ++k) {
            guid[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
    }
    guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40); // version 4
    // Sets the top two bits to 10, the standard variant mark, so this byte lies between 0x80 and
    // 0xBF.
    guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);
    return guid;
}

// Gives 32 upper-case digits in storage order, without dashes or the byte swapping of the usual
// Windows GUID text.
std::string guidToString(const DatabaseGuid& guid) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : guid) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// Flushes a file or folder to disk and throws if it cannot; on Windows it does nothing.
void syncPath(const std::filesystem::path& path, bool directory) {
#ifndef _WIN32
    // A read-only handle is enough to flush a file or a folder's entries; the folder check
    // stands for O_DIRECTORY, which stdio cannot ask for.
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
    // If the status query itself failed, this check is passed over and the open below reports the
    // reason through errno.
    if (directory && !ec && type != std::filesystem::file_type::directory) {
        throw std::runtime_error("cannot open " + path.string() + " to flush it: " + std::strerror(ENOTDIR));
    }
    const File f = openFile(path, "r");
    if (!f) {
        throw std::runtime_error("cannot open " + path.string() + " to flush it: " + std::strerror(errno));
    }
    const int rc = ::fsync(::fileno(f.get()));
    if (rc != 0) {
        throw std::runtime_error("cannot flush " + path.string() + ": " + std::strerror(errno));
    }
#else
    (void)path;
    (void)directory;
#endif
}

} // namespace korvane::devserver
