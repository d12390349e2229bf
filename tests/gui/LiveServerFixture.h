// The window against a devserver of the test's own, sharing one scratch working folder (so
// a relative path names the same file for both), with the server's batch log going to a
// file that another thread can watch while a click blocks this one. Used by the fault and
// hostile-input tests.
#pragma once

#include "DevServerProcess.h"
#include "FormFixture.h"
#include "GoldenTexts.h"
#include "TierSkip.h"
#include "connection/DataAccess.h"
#include "maintenance/Presets.h"

#include <QAction>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

// GoogleTest prints a QString (in QStringList comparisons too) as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace korvane {

// A time-out that is behaviour is checked as a time: no sooner than the time-out, and no
// later than this margin past it on a loaded machine.
constexpr qint64 kLoadedMachineMarginMs = 1500;

class LiveServerFixture : public FormFixture {
  protected:
    void SetUp() override {
        if (!test::DevServerProcess::available())
            KORVANE_SKIP_TIER() << "the devserver is not built";
        ASSERT_TRUE(work.isValid());
        previousDir_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        FormFixture::SetUp();
    }

    void TearDown() override {
        FormFixture::TearDown();
        server.reset();
        if (!previousDir_.isEmpty())
            QDir::setCurrent(previousDir_);
    }

    // extra: further devserver arguments (--delay-ms N); logins are added here.
    void startServer(const QStringList& extra = {}, QList<test::DevServerLogin> logins = {}) {
        startServerWith(test::DevServerOptions(), extra, std::move(logins));
    }
    // The server elsewhere (DevServerOptions::elsewhere): its files made by the setup's shell
    // commands under /var/opt, where only the server sees them.
    void startServerElsewhere(const QStringList& setup, const QStringList& extra = {},
                              QList<test::DevServerLogin> logins = {}) {
        test::DevServerOptions options;
        options.elsewhere = true;
        options.elsewhereSetup = setup;
        startServerWith(std::move(options), extra, std::move(logins));
    }
    void startServerWith(test::DevServerOptions options, const QStringList& extra,
                         QList<test::DevServerLogin> logins) {
        options.logins =
            logins.isEmpty() ? QList<test::DevServerLogin>{{QStringLiteral("tester"), std::nullopt}} : logins;
        options.logBatches = true;
        options.workingDirectory = work.path();
        options.outputFile = outputFile();
        options.extraArgs = extra;
        server = std::make_unique<test::DevServerProcess>(options);
        server->start();
    }
    QString outputFile() const { return work.filePath(QStringLiteral("devserver.out")); }

    // Types the three connection fields and presses "Connect".
    void connectAs(const QString& dataSource, const QString& user, const QString& password) {
        type(QStringLiteral("edtServerName"), dataSource);
        type(QStringLiteral("edtUserName"), user);
        type(QStringLiteral("edtPassword"), password);
        click(QStringLiteral("Button1"));
    }
    // Connects as "tester" (the login startServer makes by default) and expects no box.
    void connectToServer() {
        connectAs(server->dataSource(), QStringLiteral("tester"), QString());
        ASSERT_EQ(buttonStates(), connectedState()) << boxes.size() << " boxes";
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    }

    // NAME.mdf and NAME_log.ldf in the devserver's own format, in work/folder; the folder.
    QString createFiles(const QString& name, const QString& folder) {
        const QString dir = work.filePath(folder);
        EXPECT_TRUE(QDir().mkpath(dir)) << dir.toStdString();
        EXPECT_EQ(QProcess::execute(test::DevServerProcess::executablePath(),
                                    {QStringLiteral("create-files"), name, dir}),
                  0);
        return dir;
    }

    // The files of "Tarvo" under exactly a preset's paths in the working folder (there, the
    // Windows path is one plain file name), made in work/folder first.
    void makePresetFiles(const Preset& preset, const QString& folder) {
        const QString dir = createFiles(presetDatabaseName.toString(), folder);
        ASSERT_TRUE(
            QFile::rename(dir + QStringLiteral("/Tarvo.mdf"), work.filePath(preset.dataFile.toString())));
        ASSERT_TRUE(
            QFile::rename(dir + QStringLiteral("/Tarvo_log.ldf"), work.filePath(preset.logFile.toString())));
    }

    // NAME's file pair made in work/NAME and attached through the window's fields and "Attach".
    void attachThroughTheWindow(const QString& name) {
        const QString dir = createFiles(name, name);
        fillAttachFields(dir + u'/' + name + QStringLiteral(".mdf"), name, QString());
        click(QStringLiteral("Button3"));
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    }

    // What a user does once the server is back: "Connect" with the fields as they are (the
    // failed call already closed the dead connection; "Disconnect" is then disabled and a
    // click on it does nothing).
    void disconnectAndConnectAgain() {
        click(QStringLiteral("Button2"));
        ASSERT_TRUE(boxes.empty()) << "closing a dead connection must be silent: "
                                   << boxes.front().text.toStdString();
        ASSERT_EQ(buttonStates(), disconnectedState());
        type(QStringLiteral("edtServerName"), server->dataSource()); // the port may have changed
        click(QStringLiteral("Button1"));
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        ASSERT_EQ(buttonStates(), connectedState());
    }

    void expectOneErrorReport() {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().kind, BoxKind::Error);
        EXPECT_FALSE(boxes.front().text.isEmpty());
        EXPECT_TRUE(form().isVisible());
    }

    QPushButton* button(const QString& name) { return find<QPushButton>(name); }
    // A widget's centre in the window's coordinates, for events sent to the window itself.
    QPoint inWindow(QWidget* widget) { return widget->mapTo(&form(), widget->rect().center()); }

    // Chooses a presets menu item and lets its handler run (the item's handler runs from the
    // event loop, after the trigger returns).
    void choose(QAction* item) {
        ASSERT_NE(item, nullptr);
        item->trigger();
        QCoreApplication::sendPostedEvents(&form(), QEvent::MetaCall);
    }

    // Every list query the server received so far.
    QStringList listQueriesSent() {
        QStringList texts;
        for (const auto& b : server->batches())
            if (b.text.contains(QStringLiteral("sysdatabases")))
                texts << b.text;
        return texts;
    }

    QTableView* grid() { return find<QTableView>(QStringLiteral("DBGrid1")); }
    int gridCurrentRow() { return grid()->selectionModel()->currentIndex().row(); }
    QString gridName(int row) { return grid()->model()->index(row, 0).data().toString(); }

    AdoQuery& list() { return *form().ADOQuery1; }
    QStringList names() {
        QStringList all;
        for (int row = 0; row < list().recordCount(); ++row)
            all << list().value(row, 0).value_or(QString());
        return all;
    }
    QString currentName() { return list().currentRow() < 0 ? QString() : list().fieldAsString(0); }
    // Makes the row of that name current, as a click on it in the grid does.
    void selectRow(const QString& name) {
        const qsizetype row = names().indexOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        list().setCurrentRow(int(row));
    }
    std::optional<QString> fileNameOf(const QString& name) {
        const qsizetype row = names().indexOf(name);
        if (row < 0)
            return std::nullopt;
        return list().value(int(row), 1).value_or(QString());
    }

    // Runs an action and returns the batches the server logged meanwhile.
    template <typename Action> QStringList batchesDuring(Action action) {
        const qsizetype before = server->batches().size();
        action();
        QStringList texts;
        const QList<test::LoggedBatch> all = server->batches();
        for (qsizetype i = before; i < all.size(); ++i)
            texts << all.at(i).text;
        return texts;
    }

    void fillAttachFields(const QString& dataFile, const QString& name, const QString& logFile) {
        enter(QStringLiteral("edtDatabaseFile"), dataFile);
        enter(QStringLiteral("edtDatabaseName"), name);
        enter(QStringLiteral("edtLogFile"), logFile);
    }
    // Types printable ASCII; anything no key produces (Persian, emoji, control characters)
    // is pasted, as a user would.
    void enter(const QString& fieldName, const QString& text) {
        const bool typable = std::all_of(text.cbegin(), text.cend(),
                                         [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
        if (typable)
            type(fieldName, text);
        else
            find<QLineEdit>(fieldName)->setText(text);
    }
    QString field(const QString& name) { return find<QLineEdit>(name)->text(); }

    // Each file's SHA-256 (empty when unreadable), to show that nothing wrote to them.
    static std::map<QString, QByteArray> hashes(const QStringList& files) {
        std::map<QString, QByteArray> out;
        for (const QString& path : files) {
            QFile f(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (f.open(QIODevice::ReadOnly) && hash.addData(&f))
                out[path] = hash.result();
            else
                out[path] = QByteArray();
        }
        return out;
    }

    QTemporaryDir work;
    std::unique_ptr<test::DevServerProcess> server;

  private:
    QString previousDir_;
};

// The same, with the server started and the window connected to it before the test body
// (a fixture that sets connectOnStart_ to false before this SetUp starts the server only).
class ConnectedServerFixture : public LiveServerFixture {
  protected:
    void SetUp() override {
        LiveServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        startServer();
        if (connectOnStart_)
            connectToServer();
    }

    bool connectOnStart_ = true;
};

// The server started with a login without a password ("demo") and one whose password holds
// a connection string's separators ("keeper", "Pa55;word=x"); the window not connected.
class Connecting : public LiveServerFixture {
  protected:
    void SetUp() override {
        LiveServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        startServer({}, {test::DevServerLogin{QStringLiteral("demo"), std::nullopt},
                         test::DevServerLogin{QStringLiteral("keeper"), QStringLiteral("Pa55;word=x")}});
    }
};

} // namespace korvane
