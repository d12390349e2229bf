// Hostile text in the window's fields, on the real stack (Qt -> ODBC -> FreeTDS -> devserver
// over loopback). Each row says what must happen: a message with nothing sent, a server
// error in the report, or success. The server's batch log shows that it received exactly
// the one intended statement, with the hostile value inside one literal, and nothing else;
// on success the list shows the database under exactly the text typed, so the server read
// it as one value too.
#include "LiveServerFixture.h"

#include <QLineEdit>
#include <ostream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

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
        EXPECT_EQ(sent, QStringList({batchFor(r), golden::listQuery}));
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
        EXPECT_EQ(sent, QStringList{batchFor(r)});
        EXPECT_EQ(names(), before);
        break;
    case Outcome::Refused:
        EXPECT_EQ(boxes, std::vector{errorReport(r.text)});
        EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
        EXPECT_EQ(names(), before);
        break;
    case Outcome::Message:
        EXPECT_EQ(boxes, std::vector{messageBox(r.text)});
        EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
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
    [](const auto& p) { return std::string(p.param.label); });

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

// ---- the connection fields ----

struct HostileLogin {
    const char* label;
    QString server; // "@DS@" stands for the devserver's "127.0.0.1,<port>"
    QString user;
    QString password;
    bool connects;
};

std::ostream& operator<<(std::ostream& os, const HostileLogin& r) {
    return os << r.label;
}

class HostileConnect : public LiveServerFixture, public testing::WithParamInterface<HostileLogin> {
  protected:
    void SetUp() override {
        LiveServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Logins whose names and passwords hold every separator of a connection string.
        startServer({}, {{u"tester"_s, std::nullopt},
                         {u"a;b=c"_s, std::nullopt},
                         {u"q'u\"o{t}e"_s, std::nullopt},
                         {u"\u06A9\u0627\u0631\u0628\u0631"_s, std::nullopt},
                         {u"keeper"_s, u"p;w=d}{'\""_s},
                         {u"spacer"_s, u" }}x{{ "_s},
                         {u"smiler"_s, u"\U0001F600;"_s}});
    }
};

TEST_P(HostileConnect, ConnectsAsTypedOrRefusesAndSendsNothingElse) {
    const HostileLogin& r = GetParam();
    QString dataSource = r.server;
    dataSource.replace(u"@DS@"_s, server->dataSource());
    enter(u"edtServerName"_s, dataSource);
    enter(u"edtUserName"_s, r.user);
    enter(u"edtPassword"_s, r.password);

    const QStringList sent = batchesDuring([&] { click(u"Button1"_s); });

    if (r.connects) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_EQ(buttonStates(), connectedState());
        EXPECT_EQ(sent, QStringList{golden::listQuery});
    } else {
        EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
        EXPECT_EQ(buttonStates(), disconnectedState());
        EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HostileConnect,
    testing::Values(
        HostileLogin{"user_semicolon_and_equals", u"@DS@"_s, u"a;b=c"_s, u""_s, true},
        HostileLogin{"user_quotes_and_braces", u"@DS@"_s, u"q'u\"o{t}e"_s, u""_s, true},
        HostileLogin{"user_persian", u"@DS@"_s, u"\u06A9\u0627\u0631\u0628\u0631"_s, u""_s, true},
        HostileLogin{"password_every_separator", u"@DS@"_s, u"keeper"_s, u"p;w=d}{'\""_s, true},
        HostileLogin{"password_braces_and_spaces_around", u"@DS@"_s, u"spacer"_s, u" }}x{{ "_s, true},
        HostileLogin{"password_emoji", u"@DS@"_s, u"smiler"_s, u"\U0001F600;"_s, true},
        // Spaces around a password are part of it.
        HostileLogin{"password_trimmed_is_wrong", u"@DS@"_s, u"spacer"_s, u"}}x{{"_s, false},
        // Typed text that would add a keyword if it ended the value early: it stays part of
        // its own value, so no field can choose another login, server or way of logging in.
        HostileLogin{"server_adds_a_login", u"@DS@;User ID=tester"_s, u"nobody"_s, u""_s, false},
        HostileLogin{"user_adds_windows_login", u"@DS@"_s, u"nobody;Integrated Security=SSPI"_s, u""_s,
                     false},
        HostileLogin{"password_adds_windows_login", u"@DS@"_s, u"nobody"_s, u"x;Integrated Security=SSPI"_s,
                     false},
        // The local-server spelling with spaces around, as the old provider took it.
        HostileLogin{"server_spaces_around", u" @DS@ "_s, u"tester"_s, u""_s, true},
        HostileLogin{"user_braced_keyword", u"@DS@"_s, u"{tester};UID=tester"_s, u""_s, false},
        // A NUL (pasted) must not cut the value short: these are not the logins' names or
        // passwords.
        HostileLogin{"user_nul_then_more", u"@DS@"_s, u"tester\u0000x"_s, u""_s, false},
        HostileLogin{"password_nul_then_more", u"@DS@"_s, u"keeper"_s, u"p;w=d}{'\"\u0000x"_s, false},
        HostileLogin{"server_nul_then_more", u"@DS@\u0000x"_s, u"tester"_s, u""_s, false},
        HostileLogin{"user_with_leading_space", u"@DS@"_s, u" tester"_s, u""_s, false}),
    [](const auto& p) { return std::string(p.param.label); });

} // namespace
} // namespace korvane
