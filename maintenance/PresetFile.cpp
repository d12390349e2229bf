// Reading and writing the presets file; see PresetFile.h.
#include "maintenance/PresetFile.h"

#include "maintenance/Presets.h"
#include "maintenance/StrictJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// A presets file is a few kilobytes; anything far larger is not one.
constexpr qint64 maxFileSize = qint64{16} * 1024 * 1024;

// The reader takes its field names from these constants, while presetsJson spells the same names
// out as literals. The two must agree: writePresetFile parses its own output before saving, so a
// name changed on one side alone makes it refuse to save a list that has presets in it.
const QString captionKey = u"caption"_s;
const QString databaseKey = u"database"_s;
const QString dataFileKey = u"data_file"_s;
const QString logFileKey = u"log_file"_s;
const QString presetsKey = u"presets"_s;

// Owns one descriptor; closes it once.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // The source is left holding -1, which its destructor skips, so the descriptor is closed by
    // the new owner alone.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Assigning over a held descriptor would lose it unclosed, so ownership moves through
    // construction alone.
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, for the writer, which must hear close's own error.
    int close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

// A temporary file removed unless released.
class TempFile {
  public:
    // Takes charge of a file that already exists under this name; an empty name means there is
    // nothing to remove.
    explicit TempFile(QByteArray name) : name_(std::move(name)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!name_.isEmpty())
            ::unlink(name_.constData());
    }
    const char* name() const { return name_.constData(); }
    // Called once a rename has succeeded. The temporary name no longer belongs to this object
    // then, so the destructor must not unlink it.
    void release() { name_.clear(); }

  private:
    QByteArray name_;
};

// The result is a temporary in calls such as native(at).constData(), so the pointer holds until
// the end of that full expression and must not be kept.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString systemError(int error) {
    return qt_error_string(error);
}

// Reads to the end; false with errno set on an error.
bool readAll(int fd, QByteArray& out) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            // A signal arrived before any byte was read; nothing is lost by asking again.
            if (errno == EINTR)
                continue;
            return false;
        }
        out.append(buffer, n);
        // Checked after the append, so out can pass the limit by at most one buffer before the
        // read fails. This bounds a file that grows after its size was checked, and the previous
        // file in writePresetFile, whose size is not checked beforehand.
        if (out.size() > maxFileSize) {
            errno = EFBIG;
            return false;
        }
    }
}

// One write may accept fewer bytes than asked, so the loop goes on from what has been taken so
// far. On false, errno is that of the failed write and part of the bytes may already be in the
// file.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

PresetRead failed(const QString& shownPath, int line, const QString& what) {
    // The values fill PresetRead in order: no presets, the message, and fromFile true, because the
    // text came from a file and the built-in presets must not be assumed.
    return {{}, shownPath + u", line " + QString::number(line) + u": " + what, true};
}

// For faults of the file as a whole, where there is no line to name. fromFile is true here too:
// something is at that path, even if it gives no presets.
PresetRead unreadable(const QString& shownPath, const QString& what) {
    return {{}, shownPath + u": " + what, true};
}

QString quoted(const QString& name) {
    return u'"' + name + u'"';
}

// The file's string escaping: quote, backslash and control characters; everything else as
// UTF-8.
QByteArray jsonString(const QString& value) {
    QString out = u"\""_s;
    // Goes through UTF-16 units. Both halves of a surrogate pair take the default branch and stay
    // adjacent, so toUtf8 still joins them into one character. D:\Work comes out as "D:\\Work".
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'"':
            out += u"\\\"";
            break;
        case u'\\':
            out += u"\\\\";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default:
            if (c.unicode() < 0x20)
                out += u"\\u" + QString::number(c.unicode(), 16).rightJustified(4, u'0');
            else
                out += c;
        }
    }
    out += u'"';
    return out.toUtf8();
}

// Makes the folder and any missing folder above it, each private to the user (0700) as the
// base directory rules ask.
bool makeFolders(const QString& folder, QString& failedAt) {
    const QString clean = QDir::cleanPath(folder);
    // An absolute path such as /home/u/.config splits into an empty first part, then home, u and
    // .config. The empty part is skipped because the leading slash is already in at, which then
    // grows by one folder a turn.
    const QStringList parts = clean.split(u'/');
    QString at = clean.startsWith(u'/') ? u"/"_s : QString();
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        if (!at.isEmpty() && !at.endsWith(u'/'))
            at += u'/';
        at += part;
        if (::mkdir(native(at).constData(), 0700) == 0)
            continue;
        struct stat st {};
        // Existing folders are the usual case and keep their mode. stat follows links, so a link
        // to a folder counts as a folder.
        if (errno == EEXIST && ::stat(native(at).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        // Something other than a folder holds the name. "File exists" would puzzle a user who is
        // told that a folder cannot be made, so the error becomes "not a directory". If stat
        // itself failed, as for a link to nothing, its own error stands.
        if (errno == EEXIST)
            errno = ENOTDIR;
        failedAt = at;
        return false;
    }
    return true;
}

// A new temporary file beside `target`, holding `bytes`, flushed to disk, with `mode`.
// Returns the descriptor (positioned at the end) or an invalid one with errno set.
Fd writeTemporary(const QString& target, const QByteArray& bytes, mode_t mode, QByteArray& name) {
    const QFileInfo info(target);
    // For /cfg/presets.json the template is /cfg/.presets.json.XXXXXX. Staying in the target's
    // folder lets the later rename work, since rename cannot cross file systems. mkstemp writes
    // the real name over the X characters in place, which is how the caller learns it.
    name = native(info.path() + u"/." + info.fileName() + u".XXXXXX");
    Fd fd(::mkstemp(name.data()));
    if (!fd.valid()) {
        name.clear();
        return fd;
    }
    // mkstemp creates the file private to the user, so wider permissions arrive after the content
    // is in. fsync comes last so that it covers both the bytes and the mode.
    if (!writeAll(fd.get(), bytes) || ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
        // unlink may overwrite errno, and the caller reports the first failure, so that one is
        // kept aside.
        const int error = errno;
        ::unlink(name.constData());
        name.clear();
        errno = error;
        return Fd();
    }
    return fd;
}

void syncFolder(const QString& folder) {
    // Makes the renames themselves durable; a file system that cannot sync a folder has
    // nothing more to do.
    Fd fd(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // This runs after the new file is in place, so a failure here is not reported as a failed
    // save.
    if (fd.valid())
        ::fsync(fd.get());
}

// The presets in the text, or where and why it is not a presets file.
std::variant<QList<PresetEntry>, json::ParseError> presetsIn(const QByteArray& text) {
    // The checks go from the outside in and stop at the first fault, so one error is reported at a
    // time, with the line it stands on.
    const auto parsed = json::parse(text);
    if (const auto* error = std::get_if<json::ParseError>(&parsed))
        return *error;
    const json::Value& root = std::get<json::Value>(parsed);
    using Kind = json::Value::Kind;
    if (root.kind != Kind::Object)
        return json::ParseError{root.line, u"the file must hold one object, {\"presets\": [...]}, not " +
                                               json::kindName(root.kind)};
    // Unknown names are errors rather than being skipped. Inside a preset, a mistyped "log_fil"
    // would otherwise quietly turn a two-file preset into the single-file form.
    for (qsizetype i = 0; i < root.names.size(); ++i) {
        if (root.names.at(i) != presetsKey)
            return json::ParseError{root.nameLines.at(i), u"unknown field " + quoted(root.names.at(i))};
    }
    const qsizetype list = root.find(presetsKey);
    if (list < 0)
        return json::ParseError{root.line, u"there is no \"presets\" list"_s};
    const json::Value& items = root.values.at(list);
    if (items.kind != Kind::Array)
        return json::ParseError{items.line, u"\"presets\" must be a list, not " + json::kindName(items.kind)};

    // An empty list is valid: {"presets": []} gives no presets and no error, unlike an absent
    // file, which gives the built-in ones.
    QList<PresetEntry> presets;
    for (qsizetype n = 0; n < items.items.size(); ++n) {
        const json::Value& item = items.items.at(n);
        // Counted from 1 for the user, so index 0 is "preset 1".
        const QString which = u"preset " + QString::number(n + 1);
        if (item.kind != Kind::Object)
            return json::ParseError{item.line,
                                    which + u" must be an object, not " + json::kindName(item.kind)};
        for (qsizetype i = 0; i < item.names.size(); ++i) {
            const QString& name = item.names.at(i);
            if (name != captionKey && name != databaseKey && name != dataFileKey && name != logFileKey)
                return json::ParseError{item.nameLines.at(i), which + u": unknown field " + quoted(name)};
        }
        PresetEntry entry;
        // Pairs each key with the member it fills. The order also decides which fault is reported
        // first when a preset has several.
        const std::pair<const QString*, QString*> fields[] = {{&captionKey, &entry.caption},
                                                              {&databaseKey, &entry.database},
                                                              {&dataFileKey, &entry.dataFile},
                                                              {&logFileKey, &entry.logFile}};
        for (const auto& [key, target] : fields) {
            // Compares addresses, not text. This works because the table holds pointers to the key
            // constants themselves.
            const bool optional = key == &logFileKey;
            const qsizetype at = item.find(*key);
            if (at < 0) {
                if (optional)
                    continue;
                return json::ParseError{item.line, which + u" has no " + quoted(*key)};
            }
            const json::Value& value = item.values.at(at);
            // Leaves entry.logFile empty, the same result as an absent field. A null in a required
            // field goes on to the type check below and is refused.
            if (optional && value.kind == Kind::Null)
                continue;
            if (value.kind != Kind::String)
                return json::ParseError{value.line, which + u": " + quoted(*key) +
                                                        u" must be a string, not " +
                                                        json::kindName(value.kind)};
            // An empty log_file passes, as it means the single-file form. Only a string of no
            // characters is refused for the others; one of spaces is accepted.
            if (!optional && value.string.isEmpty())
                return json::ParseError{value.line, which + u": " + quoted(*key) + u" is empty"};
            *target = value.string;
        }
        presets.append(entry);
    }
    return presets;
}

} // namespace

QList<PresetEntry> builtInPresets() {
    const QString database = presetDatabaseName.toString();
    return {
        {presetCurrentCaption.toString(), database, presetCurrent.dataFile.toString(),
         presetCurrent.logFile.toString()},
        {presetChequesAndBankCaption.toString(), database, presetChequesAndBank.dataFile.toString(),
         presetChequesAndBank.logFile.toString()},
    };
}

QString presetFilePath(const QString& xdgConfigHome, const QString& home) {
    const QString base = xdgConfigHome.startsWith(u'/') ? xdgConfigHome : home + u"/.config";
    // Cleaning turns "/cfg/" plus "/korvane/presets.json" into /cfg/korvane/presets.json, without
    // the doubled slash. pathForUser compares by prefix and relies on this form.
    return QDir::cleanPath(base + u"/korvane/presets.json");
}

QString presetFilePath() {
    return presetFilePath(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString pathForUser(const QString& path, const QString& home) {
    const QString cleanHome = QDir::cleanPath(home);
    // With an empty home, the prefix test below would be for "/" alone and would show /etc/x as
    // ~/etc/x.
    if (cleanHome.isEmpty() || cleanHome == u"/"_s)
        return path;
    if (path == cleanHome)
        return u"~"_s;
    // The added slash keeps /home/u2/x from matching the home /home/u. For /home/u/.config the
    // first 7 characters are dropped and "~" is put before "/.config".
    if (path.startsWith(cleanHome + u'/'))
        return u'~' + path.mid(cleanHome.size());
    return path;
}

PresetRead parsePresets(const QByteArray& text, const QString& shownPath) {
    // Not const, so that the list can be moved out below.
    auto presets = presetsIn(text);
    if (const auto* error = std::get_if<json::ParseError>(&presets))
        return failed(shownPath, error->line, error->what);
    return {std::get<QList<PresetEntry>>(std::move(presets)), {}, true};
}

PresetRead readPresetFile(const QString& path, const QString& shownPath) {
    const QByteArray name = native(path);
    struct stat link {};
    // lstat looks at the name itself without following a link. So ENOENT here means that nothing
    // is there, the one case that gives the built-in presets, while a link to a missing file gets
    // past this and is reported after the open fails.
    if (::lstat(name.constData(), &link) != 0) {
        if (errno == ENOENT)
            return {builtInPresets(), {}, false};
        return unreadable(shownPath, u"cannot be read: " + systemError(errno));
    }
    // Non-blocking, so a pipe put there cannot hold the start up.
    Fd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT && S_ISLNK(link.st_mode))
            return unreadable(shownPath,
                              u"links to " + QFileInfo(path).symLinkTarget() + u", which does not exist");
        if (errno == ENOENT)
            return unreadable(shownPath, u"was removed as it was being read"_s);
        return unreadable(shownPath, u"cannot be read: " + systemError(errno));
    }
    struct stat st {};
    // Asks about the opened descriptor, not the path, so the checks below hold for the very file
    // that is read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        return unreadable(shownPath, u"cannot be read: " + systemError(errno));
    // Opening a folder for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode))
        return unreadable(shownPath, u"is a folder, not a file"_s);
    if (!S_ISREG(st.st_mode))
        return unreadable(shownPath, u"is not a regular file"_s);
    // Refuses early with a plain message; readAll's own limit still applies to what is actually
    // read.
    if (st.st_size > maxFileSize)
        return unreadable(shownPath, u"is too large for a presets file"_s);
    QByteArray text;
    if (!readAll(fd.get(), text))
        return unreadable(shownPath, u"cannot be read: " + systemError(errno));
    return parsePresets(text, shownPath);
}

QByteArray presetsJson(const QList<PresetEntry>& presets) {
    QByteArray out = "{\n  \"presets\": [";
    for (qsizetype i = 0; i < presets.size(); ++i) {
        const PresetEntry& p = presets.at(i);
        // The comma goes before each preset but the first, so none trails after the last, which
        // JSON does not allow.
        out += i == 0 ? "\n" : ",\n";
        out += "    {\n      \"caption\": " + jsonString(p.caption) +
               ",\n      \"database\": " + jsonString(p.database) +
               ",\n      \"data_file\": " + jsonString(p.dataFile);
        // Left out when empty; presetsIn reads the absent field back as empty, so the comparison
        // after a save still matches.
        if (!p.logFile.isEmpty())
            out += ",\n      \"log_file\": " + jsonString(p.logFile);
        out += "\n    }";
    }
    out += presets.isEmpty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

QString writePresetFile(const QString& path, const QList<PresetEntry>& presets, const QString& shownPath) {
    const QString cannot = shownPath + u": cannot be saved: ";
    // A link (a file kept with the user's other settings elsewhere) stays a link.
    const QFileInfo given(path);
    // Renaming over the link would replace the link itself. From here on the folder, temporary
    // file and backup all belong to the target's location.
    const QString target = given.isSymLink() ? given.symLinkTarget() : path;
    const QString folder = QFileInfo(target).path();
    QString failedAt;
    if (!makeFolders(folder, failedAt))
        return cannot + u"the folder " + failedAt + u" cannot be made: " + systemError(errno);

    struct stat old {};
    const bool hadFile = ::stat(native(target).constData(), &old) == 0;
    if (hadFile && !S_ISREG(old.st_mode))
        return cannot + u"it is not a regular file"_s;
    // A replaced file keeps its permission bits, so one of mode 0640 stays 0640; a new file is
    // private to the user.
    const mode_t mode = hadFile ? (old.st_mode & 07777) : 0600;

    // Presets the file could not hold (an empty caption, say) are refused before anything is
    // written.
    const QByteArray bytes = presetsJson(presets);
    // Runs the reader's own rules over the planned text. The message carries no line number, since
    // that would point into text that is not on disk: an empty second caption gives preset 2:
    // "caption" is empty.
    if (const auto planned = presetsIn(bytes); const auto* error = std::get_if<json::ParseError>(&planned))
        return cannot + error->what;
    QByteArray tempName;
    Fd fd = writeTemporary(target, bytes, mode, tempName);
    if (!fd.valid())
        return cannot + systemError(errno);
    // From here each early return removes the temporary file; before this, writeTemporary cleans
    // up after its own failures.
    TempFile temp(tempName);
    // Read back what reached the file: the presets it gives must be the ones saved.
    QByteArray back;
    // The descriptor stands at the end after writing, so without the seek nothing would be read
    // back. mkstemp opens for reading and writing, which lets the same descriptor serve both.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0 || !readAll(fd.get(), back))
        return cannot + systemError(errno);
    const PresetRead reread = parsePresets(back, shownPath);
    // Compares presets, not bytes, and so also catches text that UTF-8 cannot carry, such as half
    // of a surrogate pair, which changes in the conversion.
    if (!reread.error.isEmpty() || reread.presets != presets)
        return cannot + u"the file written does not read back as the presets saved"_s;
    // Some file systems report a failed write no sooner than at close, so this must succeed before
    // the file may replace the old one.
    if (fd.close() != 0)
        return cannot + systemError(errno);

    // The old file is copied, not renamed away, so its name stays in place until the final rename.
    // A failure anywhere in this block leaves the target as it was.
    if (hadFile) {
        Fd oldFd(::open(native(target).constData(), O_RDONLY | O_CLOEXEC));
        QByteArray previous;
        if (!oldFd.valid() || !readAll(oldFd.get(), previous))
            return cannot + u"the previous file cannot be read to keep it: " + systemError(errno);
        QByteArray backupTempName;
        const QString backup = target + u".bak";
        Fd backupFd = writeTemporary(backup, previous, mode, backupTempName);
        if (!backupFd.valid())
            return cannot + u"the previous file cannot be kept: " + systemError(errno);
        TempFile backupTemp(backupTempName);
        // The order matters: a close that fails stops the rename, so an earlier backup is not
        // replaced by a doubtful copy. Success overwrites that earlier backup, so one previous
        // version is kept.
        if (backupFd.close() != 0 || ::rename(backupTemp.name(), native(backup).constData()) != 0)
            return cannot + u"the previous file cannot be kept: " + systemError(errno);
        backupTemp.release();
    }
    // The moment the save takes effect: rename swaps the file in one step. Should it fail, the
    // target is unchanged and temp is removed, but the backup has by then been replaced with a
    // copy of the current file.
    if (::rename(temp.name(), native(target).constData()) != 0)
        return cannot + systemError(errno);
    temp.release();
    // The backup lies in the same folder, so one sync covers both renames.
    syncFolder(folder);
    return {};
}

PresetRead readUserPresets() {
    const QString path = presetFilePath();
    return readPresetFile(path, pathForUser(path, QDir::homePath()));
}

// Works out the path just as readUserPresets does, so a save goes to the file that is read as long
// as the environment stays the same.
QString writeUserPresets(const QList<PresetEntry>& presets) {
    const QString path = presetFilePath();
    return writePresetFile(path, presets, pathForUser(path, QDir::homePath()));
}

} // namespace korvane
