// "Attach" and its two "..." pickers, on the real stack (Qt -> ODBC -> FreeTDS -> devserver
// over loopback): the guarded batch for each form of the fields, what is refused before
// anything is sent, a name already attached, server errors, the national literal, hostile
// text in every field, and the server killed in the middle of an attach. The server logs
// every batch it receives, so each test checks the exact text that crossed the wire as well
// as what the list shows afterwards. Hostile rows say what must happen: a message with
// nothing sent, a server error in the report, or success, with the hostile value inside one
// literal. The pickers need no server: the dialog answers through its seam.
#include "LiveServerFixture.h"
#include "RowLabel.h"
#include "app/OpenDialog.h"
#include "maintenance/SqlText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// Connected to a devserver at the start (ConnectedServerFixture); LiveServerFixture's own
// tests start their server in the test.
class Maintenance : public ConnectedServerFixture {};
class Faults : public LiveServerFixture {};

// ---- attach ----

// Paths are relative to the shared working folder, so each row holds its whole batch.
struct AttachCase {
    const char* label;
    QString name; // also the name of the file pair, made in `folder`
    QString folder;
    QString dataFile;
    QString logFile;
    QString batch;
    QString told = {}; // the box after the attach; none when empty
};

std::ostream& operator<<(std::ostream& os, const AttachCase& c) {
    return os << c.label;
}

class Attach : public Maintenance, public testing::WithParamInterface<AttachCase> {};

TEST_P(Attach, SendsTheGuardedBatchThenPositionsTheListOnTheDatabase) {
    const AttachCase& c = GetParam();
    createFiles(c.name, c.folder);
    fillAttachFields(c.dataFile, c.name, c.logFile);

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_EQ(boxes, c.told.isEmpty() ? std::vector<RecordedBox>{} : std::vector{messageBox(c.told)});
    EXPECT_EQ(sent,
              QStringList({golden::attachQuestions(c.dataFile, c.logFile), c.batch, golden::listQuery}));
    EXPECT_EQ(currentName(), c.name);
    EXPECT_EQ(fileNameOf(c.name), c.dataFile);
}

INSTANTIATE_TEST_SUITE_P(
    LogFileField, Attach,
    testing::Values(
        AttachCase{"logFileExists", u"Sales"_s, u"Data"_s, u"Data/Sales.mdf"_s, u"Data/Sales_log.ldf"_s,
                   u"If Not(exists(Select name from sysdatabases where name='Sales')) "
                   u"EXEC sp_attach_db @dbname = 'Sales',@filename1 = 'Data/Sales.mdf',"
                   u"@filename2 = 'Data/Sales_log.ldf'"_s},
        AttachCase{"logFieldEmpty", u"Sales"_s, u"Data"_s, u"Data/Sales.mdf"_s, u""_s,
                   u"If Not(exists(Select name from sysdatabases where name='Sales')) "
                   u"EXEC sp_attach_single_file_db @dbname = 'Sales',"
                   u"@physname = 'Data/Sales.mdf'"_s},
        AttachCase{"logFileMissing", u"Sales"_s, u"Data"_s, u"Data/Sales.mdf"_s, u"Data/Other_log.ldf"_s,
                   u"If Not(exists(Select name from sysdatabases where name='Sales')) "
                   u"EXEC sp_attach_single_file_db @dbname = 'Sales',"
                   u"@physname = 'Data/Sales.mdf'"_s,
                   u"no log file at Data/Other_log.ldf: the database was attached from its data file alone, "
                   u"with the log the data file names or one the server built anew"_s},
        // A quote in the name and in both paths reaches the server doubled.
        AttachCase{"quotesEverywhere", u"O'Neil"_s, u"It's"_s, u"It's/O'Neil.mdf"_s, u"It's/O'Neil_log.ldf"_s,
                   u"If Not(exists(Select name from sysdatabases where name='O''Neil')) "
                   u"EXEC sp_attach_db @dbname = 'O''Neil',@filename1 = 'It''s/O''Neil.mdf',"
                   u"@filename2 = 'It''s/O''Neil_log.ldf'"_s}),
    test::RowLabel());

struct RefusedCase {
    const char* label;
    QString dataFile;
    QString message;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) {
    return os << c.label;
}

class AttachRefused : public Maintenance, public testing::WithParamInterface<RefusedCase> {};

TEST_P(AttachRefused, TellsTheUserAndSendsNothing) {
    fillAttachFields(GetParam().dataFile, u"Sales"_s, u""_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });
    EXPECT_EQ(boxes, std::vector<RecordedBox>{messageBox(GetParam().message)});
    EXPECT_EQ(sent, GetParam().dataFile.isEmpty()
                        ? QStringList()
                        : QStringList{golden::attachQuestions(GetParam().dataFile)});
    // The path the message is about is in its details.
    if (!GetParam().dataFile.isEmpty() && !boxes.empty()) {
        EXPECT_TRUE(boxes.front().details.endsWith(u'\n' + GetParam().dataFile))
            << boxes.front().details.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(DataFileField, AttachRefused,
                         testing::Values(RefusedCase{"empty", u""_s, u"select database file"_s},
                                         // One space is not empty; it names no file.
                                         RefusedCase{"space", u" "_s, u"database file not found"_s},
                                         RefusedCase{"missing", u"nowhere/Sales.mdf"_s,
                                                     u"database file not found"_s},
                                         RefusedCase{"folder", u"."_s, u"database file not found"_s}),
                         test::RowLabel());

TEST_F(Maintenance, AttachOfAnExistingNameIsSkippedAndTheListPositionedOnIt) {
    const QString first = createFiles(u"Sales"_s, u"first"_s);
    const QString second = createFiles(u"Sales"_s, u"second"_s);
    fillAttachFields(first + u"/Sales.mdf"_s, u"Sales"_s, u""_s);
    click(u"Button3"_s);
    click(u"Button5"_s);
    ASSERT_EQ(list().currentRow(), 0);

    // The same file again: the guard skips the attach, silently, and the list is positioned on it.
    fillAttachFields(first + u"/Sales.mdf"_s, u"Sales"_s, u""_s);
    const QStringList again = batchesDuring([&] { click(u"Button3"_s); });
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_EQ(again.size(), 3);
    EXPECT_EQ(currentName(), u"Sales"_s);
    click(u"Button5"_s);

    // Another file under the name spelled in another case: the server's collation finds it
    // too, nothing is attached, and the user hears which file that name's database is from.
    fillAttachFields(second + u"/Sales.mdf"_s, u"SALES"_s, u""_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_EQ(boxes, std::vector{messageBox(u"a database named 'Sales' is already attached from "_s + first +
                                            u"/Sales.mdf"_s)});
    EXPECT_EQ(sent.size(), 3);
    EXPECT_EQ(fileNameOf(u"Sales"_s), first + u"/Sales.mdf"_s);
    EXPECT_EQ(names().filter(u"sales"_s, Qt::CaseInsensitive), QStringList{u"Sales"_s});
    // The lookup after attaching matches the name exactly as typed, so "SALES" finds nothing
    // there; the list goes to the database the server compared the name with, not the first row.
    EXPECT_EQ(currentName(), u"Sales"_s);

    boxes.clear();
    fillAttachFields(second + u"/Sales.mdf"_s, u"Sales"_s, u""_s);
    click(u"Button3"_s);
    EXPECT_EQ(boxes, std::vector{messageBox(u"a database named 'Sales' is already attached from "_s + first +
                                            u"/Sales.mdf"_s)});
    EXPECT_EQ(currentName(), u"Sales"_s);
    EXPECT_EQ(fileNameOf(u"Sales"_s), first + u"/Sales.mdf"_s);
}

// The server's guard takes a name with trailing spaces, or in another case, for the attached
// one: the attach is skipped, over the same file too, and the user hears which database is there.
TEST_F(Maintenance, ANameTheServerTakesForAnAttachedOneIsTold) {
    const QString first = createFiles(u"Sales"_s, u"first"_s);
    const QString second = createFiles(u"Sales"_s, u"second"_s);
    fillAttachFields(first + u"/Sales.mdf"_s, u"Sales"_s, u""_s);
    click(u"Button3"_s);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    const QString told = u"a database named 'Sales' is already attached from "_s + first + u"/Sales.mdf"_s;
    for (const auto& [typed, folder] :
         {std::pair{u"Sales "_s, second}, std::pair{u"Sales  "_s, first}, std::pair{u"sales"_s, first}}) {
        SCOPED_TRACE(typed.toStdString() + " from " + folder.toStdString());
        boxes.clear();
        fillAttachFields(folder + u"/Sales.mdf"_s, typed, u""_s);
        click(u"Button3"_s);
        EXPECT_EQ(boxes, std::vector{messageBox(told)});
        EXPECT_EQ(names().filter(u"sales"_s, Qt::CaseInsensitive), QStringList{u"Sales"_s});
        EXPECT_EQ(currentName(), u"Sales"_s); // the next Detach acts on the database told of
        click(u"Button5"_s);                  // the re-read's first row current again
    }
}

TEST_F(Maintenance, ServerErrorOnAttachReachesTheErrorReportAndLeavesTheList) {
    QFile notData(work.filePath(u"notes.mdf"_s));
    ASSERT_TRUE(notData.open(QIODevice::WriteOnly));
    notData.write("not a database\n");
    notData.close();
    selectRow(u"msdb"_s);
    const int rowBefore = list().currentRow();

    fillAttachFields(notData.fileName(), u"Notes"_s, u""_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_EQ(boxes, std::vector<RecordedBox>{
                         errorReport(notData.fileName() + u" is not a primary database file."_s)});
    EXPECT_EQ(sent.size(), 2) << "the list must not be re-read";
    EXPECT_EQ(list().currentRow(), rowBefore);
    EXPECT_FALSE(names().contains(u"Notes"_s));
}

// ---- non-ASCII names: the national literal ----

TEST_F(Maintenance, PersianNameAttachesIntactAndWouldNotAsAPlainLiteral) {
    const QString persian = u"\u0641\u0639\u0644\u064A"_s;
    const QString dir = createFiles(persian, u"national"_s);
    fillAttachFields(dir + u'/' + persian + u".mdf"_s, persian, dir + u'/' + persian + u"_log.ldf"_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent.at(1).startsWith(u"If Not(exists(Select name from sysdatabases where name=N'"_s +
                                      persian + u"')) "_s))
        << sent.at(1).toStdString();
    EXPECT_EQ(currentName(), persian);
    EXPECT_EQ(fileNameOf(persian), dir + u'/' + persian + u".mdf"_s);

    // The same request with plain literals, as the unmended text would send it: the server
    // squeezes the varchar literals through its code page and the name arrives as '?'s.
    const QString other = createFiles(persian, u"plain"_s);
    form().ADOCommand1->setCommandText(
        attachBatch(persian, other + u'/' + persian + u".mdf"_s, std::nullopt, NonAsciiLiteral::Plain));
    // The path, also a varchar literal, names no file once squeezed.
    EXPECT_THROW(form().ADOCommand1->execute(), DbError);
    form().ADOCommand1->setCommandText(
        attachBatch(persian, u"plain-copy.mdf"_s, std::nullopt, NonAsciiLiteral::Plain));
    ASSERT_TRUE(QFile::rename(other + u'/' + persian + u".mdf"_s, work.filePath(u"plain-copy.mdf"_s)));
    form().ADOCommand1->execute();
    list().requery();
    EXPECT_TRUE(names().contains(u"????"_s)) << names().join(u", "_s).toStdString();
}

// ---- hostile text in the attach fields ----

enum class Outcome {
    Attached,    // the guarded batch, then the list re-read; the list is on the new database
    ServerError, // the guarded batch only; its error in the report
    Message,     // a message box; nothing sent
    Refused,     // the error report; nothing sent (the data layer would not send it whole)
};

// Where the hostile text goes.
enum class Into {
    Name,   // the database-name field (the files are a plain pair, plain/H.mdf)
    Folder, // the folder of both files (the name is a plain "H")
};

struct HostileRow {
    const char* label;
    Into into;
    QString value;
    // The value as it must appear in the batch, written out by hand: quotes doubled, N'…'
    // when it holds anything outside ASCII. For a folder, the literal of the whole
    // relative path is built from it (see batchFor).
    QString literal;
    Outcome outcome;
    QString text = {}; // the message or the error report's text; empty: not checked
};

std::ostream& operator<<(std::ostream& os, const HostileRow& r) {
    return os << r.label;
}

class HostileAttach : public ConnectedServerFixture, public testing::WithParamInterface<HostileRow> {
  protected:
    // The files' relative paths, and their literals as the batch must carry them.
    struct Paths {
        QString data, log, dataLiteral, logLiteral;
    };
    static Paths pathsFor(const HostileRow& r) {
        if (r.into == Into::Name)
            return {u"plain/H.mdf"_s, u"plain/H_log.ldf"_s, u"'plain/H.mdf'"_s, u"'plain/H_log.ldf'"_s};
        // literal is "'<folder>'" or "N'<folder>'": the path literal opens the same way and
        // closes after the file name.
        const QString open = r.literal.chopped(1);
        return {r.value + u"/H.mdf"_s, r.value + u"/H_log.ldf"_s, open + u"/H.mdf'"_s,
                open + u"/H_log.ldf'"_s};
    }
    // The attach's questions about both files: the paths always as national literals.
    static QString questionsFor(const HostileRow& r) {
        const Paths p = pathsFor(r);
        const auto national = [](const QString& literal) {
            return literal.startsWith(u'N') ? literal : u'N' + literal;
        };
        return golden::existsQuestionFor(national(p.dataLiteral)) + u"; "_s +
               golden::existsQuestionFor(national(p.logLiteral)) + u"; DBCC CHECKPRIMARYFILE("_s +
               national(p.dataLiteral) + u", 3)"_s;
    }
    static QString batchFor(const HostileRow& r) {
        const Paths p = pathsFor(r);
        const QString name = r.into == Into::Name ? r.literal : u"'H'"_s;
        return u"If Not(exists(Select name from sysdatabases where name="_s + name + u")) "_s +
               u"EXEC sp_attach_db @dbname = "_s + name + u",@filename1 = "_s + p.dataLiteral +
               u",@filename2 = "_s + p.logLiteral;
    }
};

TEST_P(HostileAttach, SendsOneIntendedStatementAndNothingElse) {
    const HostileRow& r = GetParam();
    const QString name = r.into == Into::Name ? r.value : u"H"_s;
    const Paths paths = pathsFor(r);
    if (r.outcome != Outcome::Message)
        createFiles(u"H"_s, r.into == Into::Name ? u"plain"_s : r.value);
    fillAttachFields(paths.data, name, paths.log);
    ASSERT_EQ(field(u"edtDatabaseName"_s), name) << "the field must hold the text exactly";
    ASSERT_EQ(field(u"edtDatabaseFile"_s), paths.data);
    const QStringList before = names();

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    switch (r.outcome) {
    case Outcome::Attached:
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_EQ(sent, QStringList({questionsFor(r), batchFor(r), golden::listQuery}));
        EXPECT_EQ(fileNameOf(name), paths.data) << names().join(u" | "_s).toStdString();
        EXPECT_EQ(currentName(), name);
        EXPECT_EQ(names().size(), before.size() + 1) << "exactly one database more";
        break;
    case Outcome::ServerError:
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().kind, BoxKind::Error);
        if (!r.text.isEmpty()) {
            EXPECT_EQ(boxes.front().text, r.text);
        }
        EXPECT_EQ(sent, QStringList({questionsFor(r), batchFor(r)}));
        EXPECT_EQ(names(), before);
        break;
    case Outcome::Refused:
        EXPECT_EQ(boxes, std::vector{errorReport(r.text)});
        EXPECT_EQ(sent, QStringList{questionsFor(r)});
        EXPECT_EQ(names(), before);
        break;
    case Outcome::Message:
        EXPECT_EQ(boxes, std::vector{messageBox(r.text)});
        EXPECT_EQ(sent, QStringList{questionsFor(r)});
        break;
    }
}

const QString k128 = QString(128, u'x');
const QString k129 = QString(129, u'x');
const QString k4000 = QString(4000, u'x');
const QString kPersian = u"\u0641\u0639\u0644\u064A"_s;
const QString kEmoji = u"db\U0001F600"_s;

QString tooLong(const QString& name) {
    return u"The identifier that starts with '"_s + name.left(128) +
           u"' is too long. Maximum length is 128."_s;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HostileAttach,
    testing::Values(
        // ---- the database name ----
        HostileRow{"name_quote", Into::Name, u"O'Neil"_s, u"'O''Neil'"_s, Outcome::Attached},
        HostileRow{"name_two_quotes", Into::Name, u"It''s"_s, u"'It''''s'"_s, Outcome::Attached},
        // A name that would close the literal and the guard, then detach master, were it not
        // quoted: it stays one value and becomes the database's name.
        HostileRow{"name_closes_the_batch", Into::Name, u"x')) EXEC sp_detach_db 'master'--"_s,
                   u"'x'')) EXEC sp_detach_db ''master''--'"_s, Outcome::Attached},
        HostileRow{"name_semicolon", Into::Name, u"a;b"_s, u"'a;b'"_s, Outcome::Attached},
        HostileRow{"name_comment_dashes", Into::Name, u"a--b"_s, u"'a--b'"_s, Outcome::Attached},
        HostileRow{"name_comment_block", Into::Name, u"a/*b"_s, u"'a/*b'"_s, Outcome::Attached},
        HostileRow{"name_closing_bracket", Into::Name, u"a]b"_s, u"'a]b'"_s, Outcome::Attached},
        HostileRow{"name_opening_bracket", Into::Name, u"[a"_s, u"'[a'"_s, Outcome::Attached},
        HostileRow{"name_percent", Into::Name, u"100%"_s, u"'100%'"_s, Outcome::Attached},
        HostileRow{"name_double_quote", Into::Name, u"say \"hi\""_s, u"'say \"hi\"'"_s, Outcome::Attached},
        HostileRow{"name_braces", Into::Name, u"{a}"_s, u"'{a}'"_s, Outcome::Attached},
        HostileRow{"name_leading_spaces", Into::Name, u"  lead"_s, u"'  lead'"_s, Outcome::Attached},
        HostileRow{"name_trailing_spaces", Into::Name, u"trail  "_s, u"'trail  '"_s, Outcome::Attached},
        HostileRow{"name_lone_space", Into::Name, u" "_s, u"' '"_s, Outcome::Attached},
        HostileRow{"name_tab", Into::Name, u"a\tb"_s, u"'a\tb'"_s, Outcome::Attached},
        HostileRow{"name_control_character", Into::Name, u"a\u0001b"_s, u"'a\u0001b'"_s, Outcome::Attached},
        // A pasted NUL: the driver would cut the batch there and send half of it.
        HostileRow{"name_nul", Into::Name, u"a\u0000b"_s, u"'a\u0000b'"_s, Outcome::Refused,
                   u"The statement holds a NUL character and was not sent."_s},
        HostileRow{"name_line_break", Into::Name, u"a\nb"_s, u"'a\nb'"_s, Outcome::Attached},
        HostileRow{"name_persian", Into::Name, kPersian, u"N'"_s + kPersian + u"'"_s, Outcome::Attached},
        HostileRow{"name_emoji", Into::Name, kEmoji, u"N'"_s + kEmoji + u"'"_s, Outcome::Attached},
        HostileRow{"name_128_characters", Into::Name, k128, u"'"_s + k128 + u"'"_s, Outcome::Attached},
        HostileRow{"name_129_characters", Into::Name, k129, u"'"_s + k129 + u"'"_s, Outcome::ServerError,
                   tooLong(k129)},
        HostileRow{"name_4000_characters", Into::Name, k4000, u"'"_s + k4000 + u"'"_s, Outcome::ServerError,
                   tooLong(k4000)},
        // The program does not test the name: the server refuses an empty one.
        HostileRow{"name_empty", Into::Name, u""_s, u"''"_s, Outcome::ServerError,
                   u"An object or column name is missing or empty. For SELECT INTO statements, verify each "
                   u"column has a name. For other statements, look for empty alias names. Aliases defined as "
                   u"\"\" or [] are not allowed. Change the alias to a valid name."_s},

        // ---- the file paths (both files in a folder of that name) ----
        HostileRow{"path_quote", Into::Folder, u"it's"_s, u"'it''s'"_s, Outcome::Attached},
        HostileRow{"path_two_quotes", Into::Folder, u"two''q"_s, u"'two''''q'"_s, Outcome::Attached},
        HostileRow{"path_closes_the_batch", Into::Folder, u"x'; EXEC sp_detach_db 'master'; --"_s,
                   u"'x''; EXEC sp_detach_db ''master''; --'"_s, Outcome::Attached},
        HostileRow{"path_semicolon", Into::Folder, u"a;b"_s, u"'a;b'"_s, Outcome::Attached},
        HostileRow{"path_comment_dashes", Into::Folder, u"a--b"_s, u"'a--b'"_s, Outcome::Attached},
        HostileRow{"path_brackets", Into::Folder, u"[a]b]"_s, u"'[a]b]'"_s, Outcome::Attached},
        HostileRow{"path_percent", Into::Folder, u"50%"_s, u"'50%'"_s, Outcome::Attached},
        HostileRow{"path_double_quote", Into::Folder, u"\"q\""_s, u"'\"q\"'"_s, Outcome::Attached},
        HostileRow{"path_braces", Into::Folder, u"{a}"_s, u"'{a}'"_s, Outcome::Attached},
        HostileRow{"path_spaces_around", Into::Folder, u" sp "_s, u"' sp '"_s, Outcome::Attached},
        HostileRow{"path_tab", Into::Folder, u"a\tb"_s, u"'a\tb'"_s, Outcome::Attached},
        HostileRow{"path_control_character", Into::Folder, u"a\u0001b"_s, u"'a\u0001b'"_s, Outcome::Attached},
        HostileRow{"path_persian", Into::Folder, kPersian, u"N'"_s + kPersian + u"'"_s, Outcome::Attached},
        HostileRow{"path_emoji", Into::Folder, kEmoji, u"N'"_s + kEmoji + u"'"_s, Outcome::Attached},
        // Longer than any path the system can open: it names no file here.
        HostileRow{"path_4000_characters", Into::Folder, k4000, u"'"_s + k4000 + u"'"_s, Outcome::Message,
                   u"database file not found"_s}),
    test::RowLabel());

// A pasted NUL after the name of a real file: the field names no file (the system cannot
// open such a path), so nothing is sent; the file before the NUL is not taken instead.
class HostileAttachNul : public ConnectedServerFixture {};

TEST_F(HostileAttachNul, DataPathWithANulInsideNamesNoFile) {
    createFiles(u"H"_s, u"plain"_s);
    fillAttachFields(u"plain/H.mdf\u0000/x"_s, u"H"_s, u"plain/H_log.ldf\u0000/x"_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });
    EXPECT_EQ(boxes, std::vector{messageBox(u"database file not found"_s)});
    EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
}

// ---- the server killed with -9 in the middle of an attach ----

// Kills the server from another thread as soon as its batch log holds `count` more batches
// than now. The click that blocks the test's thread meanwhile is inside the driver, so this
// cannot wait on the event loop. The server's --delay-ms holds each batch before running it,
// which is where the kill lands.
class KillAfterBatches {
  public:
    KillAfterBatches(qint64 pid, const QString& logFile, qsizetype count)
        : thread_([pid, logFile, target = test::readBatchLogFile(logFile).size() + count, this] {
              // A generous limit so a broken test fails instead of hanging; not a timing check.
              const QDeadlineTimer giveUp(60000);
              while (!giveUp.hasExpired()) {
                  if (test::readBatchLogFile(logFile).size() >= target) {
                      ::kill(static_cast<pid_t>(pid), SIGKILL);
                      killed_ = true;
                      return;
                  }
                  QThread::msleep(5);
              }
          }) {}
    ~KillAfterBatches() { join(); }
    bool join() {
        if (thread_.joinable())
            thread_.join();
        return killed_;
    }

  private:
    std::atomic<bool> killed_ = false; // before the thread, which sets it
    std::thread thread_;
};

struct MidAttachKill {
    const char* label;
    qsizetype batchesBeforeKill; // 2: in the attach's delay; 3: in the re-read's delay
    bool attachedAfterwards;
    int batchesSent;
};

std::ostream& operator<<(std::ostream& os, const MidAttachKill& k) {
    return os << k.label;
}

class KilledMidAttach : public Faults, public testing::WithParamInterface<MidAttachKill> {};

TEST_P(KilledMidAttach, TheCatalogReloadsAndNoFileChanges) {
    const MidAttachKill& k = GetParam();
    startServer({u"--delay-ms"_s, u"1500"_s});
    connectToServer();
    const QString dir = createFiles(u"Sales"_s, u"sales"_s);
    const QString data = dir + u"/Sales.mdf"_s;
    const QString log = dir + u"/Sales_log.ldf"_s;
    const auto filesBefore = hashes({data, log});
    const QStringList folderBefore = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    fillAttachFields(data, u"Sales"_s, log);

    QStringList sent;
    {
        KillAfterBatches killer(server->processId(), outputFile(), k.batchesBeforeKill);
        sent = batchesDuring([&] { click(u"Button3"_s); });
        ASSERT_TRUE(killer.join()) << "the batch never reached the server";
    }
    server->kill9(); // reaps the process the other thread killed

    EXPECT_EQ(sent.size(), k.batchesSent) << sent.join(u'\n').toStdString();
    EXPECT_EQ(sent.value(0), golden::attachQuestions(data, log));
    EXPECT_EQ(sent.value(1), golden::attachBatch(u"Sales"_s, data, log));
    expectOneErrorReport();
    EXPECT_FALSE(names().contains(u"Sales"_s)); // the window's list was never re-read

    // The server starts again on the data directory as it was at the kill (a damaged catalog
    // would stop it), and holds the database exactly when its attach had run.
    server->restart();
    boxes.clear();
    disconnectAndConnectAgain();
    EXPECT_EQ(fileNameOf(u"Sales"_s), k.attachedAfterwards ? std::optional(data) : std::nullopt);
    EXPECT_TRUE(names().contains(u"master"_s));
    EXPECT_EQ(hashes({data, log}), filesBefore);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), folderBefore) << "no file made beside them";

    // The user presses "Attach" again: the guard makes it harmless either way.
    click(u"Button3"_s);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(fileNameOf(u"Sales"_s), data);
    EXPECT_EQ(currentName(), u"Sales"_s);
    EXPECT_EQ(hashes({data, log}), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledMidAttach,
    testing::Values(
        // Killed while the attach batch waits to run: it never runs.
        MidAttachKill{"before_the_attach_runs", 2, false, 2},
        // Killed after the attach ran and was answered, while the list re-read waits: the
        // database is attached and stays so; the failed re-read is what the user sees.
        MidAttachKill{"after_the_attach_ran", 3, true, 3}),
    test::RowLabel());

// The server killed while a preset's attach waits, after the preset detached the working
// database: nothing can be read back, so the box says the outcome is unknown instead of
// naming a result, and Refresh after connecting again shows the truth.
TEST_F(Faults, APresetCutOffAfterItsDetachSaysTheOutcomeIsUnknown) {
    startServer({u"--delay-ms"_s, u"300"_s});
    connectToServer();
    makePresetFiles(presetCurrent, u"n1"_s);
    makePresetFiles(presetChequesAndBank, u"n2"_s);
    choose(form().N1);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    ASSERT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());

    QStringList sent;
    {
        // The questions, the detach, the list re-read, then the attach, in whose delay it dies.
        KillAfterBatches killer(server->processId(), outputFile(), 4);
        sent = batchesDuring([&] { choose(form().N2); });
        ASSERT_TRUE(killer.join()) << "the attach never reached the server";
    }
    server->kill9();

    ASSERT_EQ(sent.size(), 4) << sent.join(u'\n').toStdString();
    EXPECT_EQ(sent.at(3), golden::presetChequesAndBankAttachBatch);
    expectOneErrorReport();
    EXPECT_TRUE(
        boxes.front().text.contains(u"The working database 'Tarvo' had been detached; the connection was "
                                    u"lost, so whether a database named 'Tarvo' is attached now is "
                                    u"unknown: Refresh after connecting again shows it"_s))
        << boxes.front().text.toStdString();
    EXPECT_FALSE(boxes.front().text.contains(u"attached again"_s)) << "no result that was not read back";

    server->restart();
    boxes.clear();
    disconnectAndConnectAgain();
    EXPECT_FALSE(names().contains(u"Tarvo"_s)) << "the attach never ran";
}

// ---- the pickers ----

class Pickers : public FormFixture {
  protected:
    OpenDialog& dialog() { return *form().OpenDialog1; }
    QString field(const QString& name) { return find<QLineEdit>(name)->text(); }
    // Presses a picker with the dialog set to answer (nullopt: the user cancels).
    void pick(const QString& button, std::optional<QString> answer) {
        dialog().setNextAnswer(std::move(answer));
        click(button);
    }
};

TEST_F(Pickers, EachPickerSetsItsOwnFilter) {
    pick(u"SpeedButton1"_s, std::nullopt);
    ASSERT_TRUE(dialog().lastRun());
    EXPECT_EQ(dialog().lastRun()->filter, u"SQL Server Database (*.mdf)|*.mdf"_s);
    pick(u"SpeedButton2"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->filter, u"SQL Server Log (*.ldf)|*.ldf"_s);
    EXPECT_EQ(dialog().runCount(), 2);
}

TEST_F(Pickers, CancellingChangesNoField) {
    type(u"edtDatabaseFile"_s, u"/old/a.mdf"_s);
    type(u"edtLogFile"_s, u"/old/a_log.ldf"_s);
    pick(u"SpeedButton1"_s, std::nullopt);
    pick(u"SpeedButton2"_s, std::nullopt);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), u"/old/a.mdf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u""_s);
    EXPECT_EQ(field(u"edtLogFile"_s), u"/old/a_log.ldf"_s);
}

struct NameCase {
    const char* label;
    QString nameBefore;
    QString chosen;
    QString nameAfter;
};

class DefaultName : public Pickers, public testing::WithParamInterface<NameCase> {};

TEST_P(DefaultName, FillsTheNameOnlyWhenItIsEmpty) {
    const NameCase& c = GetParam();
    type(u"edtDatabaseName"_s, c.nameBefore);
    pick(u"SpeedButton1"_s, c.chosen);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), c.chosen);
    EXPECT_EQ(field(u"edtDatabaseName"_s), c.nameAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Picks, DefaultName,
    testing::Values(NameCase{"fromFileName", u""_s, u"/data/Sales.mdf"_s, u"Sales"_s},
                    NameCase{"lastDotOnly", u""_s, u"/data/Sales.old.mdf"_s, u"Sales.old"_s},
                    NameCase{"noExtension", u""_s, u"/data/Sales"_s, u"Sales"_s},
                    NameCase{"dotInFolderOnly", u""_s, u"/da.ta/Sales"_s, u"Sales"_s},
                    NameCase{"persian", u""_s, u"/data/\u0641\u0639\u0644\u064A.mdf"_s,
                             u"\u0641\u0639\u0644\u064A"_s},
                    NameCase{"typedNameKept", u"Keep"_s, u"/data/Sales.mdf"_s, u"Keep"_s},
                    // Nothing is trimmed: one space is a name.
                    NameCase{"spaceIsNotEmpty", u" "_s, u"/data/Sales.mdf"_s, u" "_s}),
    test::RowLabel());

TEST_F(Pickers, LogPickerFillsOnlyTheLogField) {
    pick(u"SpeedButton2"_s, u"/data/Sales_log.ldf"_s);
    EXPECT_EQ(field(u"edtLogFile"_s), u"/data/Sales_log.ldf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u""_s);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), u""_s);
}

// The data picker starts in the data file's folder when that folder exists; otherwise, and
// always for the log picker, the dialog starts where its last use left it.
TEST_F(Pickers, StartingFolderFollowsTheDataFieldOnlyWhenItsFolderExists) {
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());

    type(u"edtDatabaseFile"_s, first.filePath(u"not-yet.mdf"_s));
    pick(u"SpeedButton1"_s, second.filePath(u"Sales.mdf"_s));
    EXPECT_EQ(dialog().lastRun()->initialDir, first.path());

    // The last use ended in `second`; a folder that does not exist leaves it there.
    type(u"edtDatabaseFile"_s, first.filePath(u"missing/Sales.mdf"_s));
    pick(u"SpeedButton1"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->initialDir, second.path());

    // The log picker ignores the data field even when its folder exists.
    type(u"edtDatabaseFile"_s, first.filePath(u"Sales.mdf"_s));
    pick(u"SpeedButton2"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->initialDir, second.path());

    // An empty data field has no folder: the starting folder stays.
    type(u"edtDatabaseFile"_s, u""_s);
    pick(u"SpeedButton1"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->initialDir, second.path());
}

TEST_F(Pickers, BothPickersShareTheLastFileName) {
    pick(u"SpeedButton1"_s, u"/data/Sales.mdf"_s);
    pick(u"SpeedButton2"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->fileName, u"/data/Sales.mdf"_s);
}

} // namespace
} // namespace korvane
