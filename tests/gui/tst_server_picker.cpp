// The "..." pickers while a server is connected: the real window against a devserver, the
// dialog over the server's folders driven with keys (listing, into and up, a typed path,
// Escape), the fields filled as the local picker fills them, a Windows server's drive paths,
// a login the server will not list for sent to this computer's picker, and the local dialog
// when nothing is connected. The presets editor's pickers take the same route.
#include "LiveServerFixture.h"
#include "RowLabel.h"
#include "app/OpenDialog.h"
#include "app/PresetsEditor.h"
#include "app/ServerFolderDialog.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace korvane {
namespace {

using Pick = ServerFilePicker::Pick;

QStringList shownEntries(const ServerFolderDialog& dialog) {
    QStringList names;
    for (int i = 0; i < dialog.EntryList->count(); ++i)
        names << dialog.EntryList->item(i)->text();
    return names;
}

// Moves the list's current row to the entry with this name, as arrow keys would.
void selectEntry(ServerFolderDialog& dialog, const QString& name) {
    const QList<QListWidgetItem*> found = dialog.EntryList->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    dialog.EntryList->setFocus();
    dialog.EntryList->setCurrentItem(found.front());
}

// Types a path into the dialog's path field and presses Enter there.
void typePath(ServerFolderDialog& dialog, const QString& path) {
    dialog.PathEdit->setFocus();
    dialog.PathEdit->selectAll();
    QTest::keyClicks(dialog.PathEdit, path);
    QTest::keyClick(dialog.PathEdit, Qt::Key_Return);
}

class ServerPicker : public LiveServerFixture {
  protected:
    ServerFilePicker& picker() { return form().OpenDialog1->onServer(); }
    OpenDialog& local() { return *form().OpenDialog1; }
    QString field(const QString& name) { return find<QLineEdit>(name)->text(); }

    // work/copies: Sales.mdf, Sales_log.ldf and the folder older/ with Old.mdf, Old_log.ldf.
    QString makeCopies() {
        const QString copies = createFiles(u"Sales"_s, u"copies"_s);
        createFiles(u"Old"_s, u"copies/older"_s);
        return copies;
    }

    void TearDown() override {
        if (form().OpenDialog1)
            picker().setDriver({});
        LiveServerFixture::TearDown();
    }
};

TEST_F(ServerPicker, ListsTheFieldsFolderGoesIntoAndUpAndFillsTheFields) {
    startServer();
    connectToServer();
    const QString copies = makeCopies();
    type(u"edtDatabaseFile"_s, copies + u"/not-yet.mdf"_s);

    QList<QStringList> seen;
    QStringList paths;
    picker().setDriver([&](ServerFolderDialog& dialog) {
        seen << shownEntries(dialog);
        paths << dialog.PathEdit->text();
        EXPECT_EQ(dialog.focusWidget(), dialog.EntryList);
        QTest::keyClick(dialog.EntryList, Qt::Key_Return); // "older", the first entry
        seen << shownEntries(dialog);
        paths << dialog.PathEdit->text();
        QTest::keyClick(dialog.EntryList, Qt::Key_Backspace);
        seen << shownEntries(dialog);
        selectEntry(dialog, u"Sales.mdf"_s);
        QTest::keyClick(dialog.EntryList, Qt::Key_Return);
    });
    click(u"SpeedButton1"_s);

    ASSERT_EQ(seen.size(), 3);
    // Folders first, then only the files the data filter admits.
    EXPECT_EQ(seen[0], (QStringList{u"older"_s, u"Sales.mdf"_s}));
    EXPECT_EQ(seen[1], (QStringList{u"Old.mdf"_s}));
    EXPECT_EQ(seen[2], seen[0]);
    EXPECT_EQ(paths, (QStringList{copies, copies + u"/older"_s}));
    EXPECT_EQ(field(u"edtDatabaseFile"_s), copies + u"/Sales.mdf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u"Sales"_s);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(local().runCount(), 0);
    // One query per folder shown: copies, older, copies again.
    ASSERT_TRUE(picker().lastRun());
    EXPECT_EQ(picker().lastRun()->roundTrips, 3);
}

// The same against a server whose files this computer does not have (the devserver in a mount
// namespace of its own, with a /var/opt of its own): the dialog shows the server's folder, and
// the path chosen there attaches.
TEST_F(ServerPicker, BrowsesTheFoldersOfAServerWhoseFilesAreNotHere) {
    if (!test::DevServerProcess::elsewherePossible())
        KORVANE_SKIP_TIER() << "no private mount namespace here (needs root and unshare -m)";
    const QString copies = u"/var/opt/korvane-picker/copies"_s;
    startServerElsewhere({u"mkdir -p '%1/older' && \"$DEVSERVER\" create-files Sales '%1' && "
                          u"\"$DEVSERVER\" create-files Old '%1/older'"_s.arg(copies)});
    connectToServer();
    ASSERT_FALSE(QFile::exists(copies + u"/Sales.mdf"_s)) << "the server's files must not be here";
    type(u"edtDatabaseFile"_s, copies + u"/"_s);

    QList<QStringList> seen;
    picker().setDriver([&](ServerFolderDialog& dialog) {
        seen << shownEntries(dialog);
        QTest::keyClick(dialog.EntryList, Qt::Key_Return); // "older", the first entry
        seen << shownEntries(dialog);
        QTest::keyClick(dialog.EntryList, Qt::Key_Backspace);
        selectEntry(dialog, u"Sales.mdf"_s);
        QTest::keyClick(dialog.EntryList, Qt::Key_Return);
    });
    click(u"SpeedButton1"_s);

    EXPECT_EQ(seen, (QList<QStringList>{{u"older"_s, u"Sales.mdf"_s}, {u"Old.mdf"_s}}));
    EXPECT_EQ(field(u"edtDatabaseFile"_s), copies + u"/Sales.mdf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u"Sales"_s);
    EXPECT_EQ(local().runCount(), 0);
    click(u"Button3"_s);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_EQ(currentName(), u"Sales"_s);
    EXPECT_EQ(list().fieldAsString(1), copies + u"/Sales.mdf"_s);
}

struct FillCase {
    const char* label;
    const char* button;
    QString nameBefore;
    QString chosen; // relative to work/copies
    QString fileField;
    QString nameAfter;
};

class ServerPickerFills : public ServerPicker, public testing::WithParamInterface<FillCase> {};

// Double click on a file chooses it; the name follows the file only when it is empty, and the
// log picker touches only the log field.
TEST_P(ServerPickerFills, AsTheLocalPickerDoes) {
    const FillCase& c = GetParam();
    startServer();
    connectToServer();
    const QString copies = makeCopies();
    const QString fileField =
        QString::fromLatin1(c.button) == u"SpeedButton1" ? u"edtDatabaseFile"_s : u"edtLogFile"_s;
    type(fileField, copies + u"/older/x"_s);
    type(u"edtDatabaseName"_s, c.nameBefore);
    QStringList shown;
    picker().setDriver([&](ServerFolderDialog& dialog) {
        shown = shownEntries(dialog);
        const QList<QListWidgetItem*> item = dialog.EntryList->findItems(c.chosen, Qt::MatchExactly);
        ASSERT_EQ(item.size(), 1);
        const QRect at = dialog.EntryList->visualItemRect(item.front());
        // The press that starts a double click, then the double click itself.
        QTest::mousePress(dialog.EntryList->viewport(), Qt::LeftButton, {}, at.center());
        QTest::mouseDClick(dialog.EntryList->viewport(), Qt::LeftButton, {}, at.center());
    });
    click(QString::fromLatin1(c.button));
    EXPECT_EQ(shown, QStringList{c.chosen});
    EXPECT_EQ(field(fileField), copies + u"/older/"_s + c.chosen);
    EXPECT_EQ(field(u"edtDatabaseName"_s), c.nameAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Picks, ServerPickerFills,
    testing::Values(FillCase{"dataNameFromFile", "SpeedButton1", {}, u"Old.mdf"_s, {}, u"Old"_s},
                    FillCase{"dataNameKept", "SpeedButton1", u"Keep"_s, u"Old.mdf"_s, {}, u"Keep"_s},
                    FillCase{"logNameUntouched", "SpeedButton2", {}, u"Old_log.ldf"_s, {}, {}}),
    test::RowLabel());

TEST_F(ServerPicker, StartsInTheServersDefaultFolderAndAcceptsTypedPaths) {
    startServer();
    connectToServer();
    const QString copies = makeCopies();
    QString start;
    QStringList afterFolderTyped;
    QString missingSays;
    picker().setDriver([&](ServerFolderDialog& dialog) {
        start = dialog.PathEdit->text();
        typePath(dialog, copies + u"/older"_s); // a typed folder opens
        afterFolderTyped = shownEntries(dialog);
        typePath(dialog, copies + u"/nowhere.mdf"_s); // a path the server lacks is told
        missingSays = dialog.StatusLabel->text();
        EXPECT_TRUE(dialog.isVisible());
        typePath(dialog, copies + u"/Sales.mdf"_s); // a typed file is chosen
    });
    click(u"SpeedButton1"_s);
    EXPECT_EQ(start + u'/', QDir(server->dataDir()).absolutePath() + u'/');
    EXPECT_EQ(afterFolderTyped, QStringList{u"Old.mdf"_s});
    EXPECT_EQ(missingSays, u"The server has no file or folder at "_s + copies + u"/nowhere.mdf"_s);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), copies + u"/Sales.mdf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u"Sales"_s);

    // Escape cancels and leaves the fields as they were.
    picker().setDriver(
        [](ServerFolderDialog& dialog) { QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape); });
    click(u"SpeedButton2"_s);
    EXPECT_EQ(field(u"edtLogFile"_s), QString());
    EXPECT_EQ(picker().runCount(), 2);
}

TEST_F(ServerPicker, AWindowsServersDrivePathsAndDrives) {
    const QString drive = work.filePath(u"ddrive"_s);
    ASSERT_TRUE(QDir().mkpath(drive));
    startServer({u"--windows-drive"_s, u"D="_s + drive});
    connectToServer();
    createFiles(u"Win"_s, u"ddrive/Data"_s);
    type(u"edtDatabaseFile"_s, u"D:\\Data\\Win.mdf"_s);
    QList<QStringList> seen;
    QStringList paths;
    picker().setDriver([&](ServerFolderDialog& dialog) {
        for (int up = 0; up < 2; ++up) {
            seen << shownEntries(dialog);
            paths << dialog.PathEdit->text();
            QTest::mouseClick(dialog.UpButton, Qt::LeftButton);
        }
        seen << shownEntries(dialog); // the drives
        EXPECT_FALSE(dialog.UpButton->isEnabled());
        QTest::keyClick(dialog.EntryList, Qt::Key_Return); // D:\ .
        selectEntry(dialog, u"Data"_s);
        QTest::keyClick(dialog.EntryList, Qt::Key_Return);
        selectEntry(dialog, u"Win.mdf"_s);
        paths << dialog.PathEdit->text();
        QTest::mouseClick(dialog.OpenButton, Qt::LeftButton); // the entry selected
    });
    type(u"edtDatabaseName"_s, QString());
    click(u"SpeedButton1"_s);
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0], QStringList{u"Win.mdf"_s});
    EXPECT_EQ(seen[1], QStringList{u"Data"_s});
    EXPECT_EQ(seen[2], QStringList{u"D:\\"_s});
    EXPECT_EQ(paths, (QStringList{u"D:\\Data"_s, u"D:\\"_s, u"D:\\Data"_s}));
    EXPECT_EQ(field(u"edtDatabaseFile"_s), u"D:\\Data\\Win.mdf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u"Win"_s);
}

TEST_F(ServerPicker, ALoginTheServerWillNotListForIsToldAndOfferedThisComputersPicker) {
    startServer({u"--no-server-rights"_s, u"plain"_s},
                {{u"tester"_s, std::nullopt}, {u"plain"_s, std::nullopt}});
    connectAs(server->dataSource(), u"plain"_s, QString());
    ASSERT_EQ(buttonStates(), connectedState());
    boxes.clear();
    const QString copies = makeCopies();
    type(u"edtDatabaseFile"_s, copies + u"/Sales.mdf"_s);
    QString says;
    bool offered = false;
    picker().setDriver([&](ServerFolderDialog& dialog) {
        says = dialog.StatusLabel->text();
        offered = dialog.LocalButton->isVisible() && dialog.focusWidget() == dialog.LocalButton;
        EXPECT_EQ(dialog.EntryList->count(), 0);
        EXPECT_EQ(dialog.PathEdit->text(), copies + u"/Sales.mdf"_s);
        QTest::keyClick(dialog.LocalButton, Qt::Key_Return); // Enter on the focused button, not Open
    });
    local().setNextAnswer(u"/here/Local.mdf"_s);
    click(u"SpeedButton1"_s);
    EXPECT_TRUE(says.startsWith(u"The server does not let this login list its folders"_s))
        << says.toStdString();
    EXPECT_TRUE(offered);
    EXPECT_EQ(local().runCount(), 1);
    // This computer's picker, as it starts when nothing is connected: in the field's folder.
    ASSERT_TRUE(local().lastRun());
    EXPECT_EQ(local().lastRun()->initialDir, copies);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), u"/here/Local.mdf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u"Local"_s);
    EXPECT_TRUE(boxes.empty());

    // A path typed as the server sees it is taken as it is: the server cannot say otherwise.
    picker().setDriver([](ServerFolderDialog& dialog) {
        dialog.PathEdit->selectAll();
        QTest::keyClicks(dialog.PathEdit, u"/var/opt/mssql/data/Sales.mdf"_s);
        QTest::mouseClick(dialog.OpenButton, Qt::LeftButton);
    });
    click(u"SpeedButton1"_s);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), u"/var/opt/mssql/data/Sales.mdf"_s);
    EXPECT_EQ(local().runCount(), 1);
}

TEST_F(ServerPicker, NotConnectedThePickersOpenThisComputersDialog) {
    startServer();
    // Never connected, then connected and disconnected again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            connectToServer();
            click(u"Button2"_s);
            ASSERT_EQ(buttonStates(), disconnectedState());
        }
        local().setNextAnswer(u"/here/A.mdf"_s);
        click(u"SpeedButton1"_s);
        local().setNextAnswer(u"/here/A_log.ldf"_s);
        click(u"SpeedButton2"_s);
        EXPECT_EQ(picker().runCount(), 0);
        EXPECT_EQ(field(u"edtDatabaseFile"_s), u"/here/A.mdf"_s);
        EXPECT_EQ(field(u"edtLogFile"_s), u"/here/A_log.ldf"_s);
    }
    EXPECT_EQ(local().runCount(), 4);
}

// The server gone while the dialog is open: the window follows the lost connection, the
// dialog says the server could not list and offers this computer's picker, and nothing more
// goes wrong.
TEST_F(ServerPicker, TheServerLostWhileBrowsingIsToldInTheDialog) {
    startServer();
    connectToServer();
    const QString copies = makeCopies();
    type(u"edtDatabaseFile"_s, copies + u"/Sales.mdf"_s);
    QString says;
    bool offered = false;
    picker().setDriver([&](ServerFolderDialog& dialog) {
        server->kill9();
        QTest::keyClick(dialog.EntryList, Qt::Key_Return); // into "older"
        says = dialog.StatusLabel->text();
        offered = dialog.LocalButton->isVisible();
        QTest::mouseClick(dialog.UpButton, Qt::LeftButton); // asks nothing of a closed connection
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape);
    });
    click(u"SpeedButton1"_s);
    EXPECT_TRUE(says.startsWith(u"The server could not list the folder: "_s)) << says.toStdString();
    EXPECT_TRUE(offered);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), copies + u"/Sales.mdf"_s);
    EXPECT_EQ(buttonStates(), disconnectedState());
}

// The keyboard route to the pickers (F4 or Alt+Down in a file field) takes the server's
// folders too while connected, each field with its own kind and path.
TEST_F(ServerPicker, TheKeyboardRouteOpensTheServersFolders) {
    startServer();
    connectToServer();
    struct Row {
        const char* field;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        ServerFileKind kind;
    };
    const Row rows[] = {
        {"edtDatabaseFile", Qt::Key_F4, Qt::NoModifier, ServerFileKind::Data},
        {"edtDatabaseFile", Qt::Key_Down, Qt::AltModifier, ServerFileKind::Data},
        {"edtLogFile", Qt::Key_F4, Qt::NoModifier, ServerFileKind::Log},
        {"edtLogFile", Qt::Key_Down, Qt::AltModifier, ServerFileKind::Log},
    };
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        const QString name = QString::fromLatin1(row.field);
        type(name, u"/var/opt/mssql/data/"_s + name);
        picker().setNextAnswer(Pick{Pick::Outcome::Cancelled});
        QTest::keyClick(find<QLineEdit>(name), row.key, row.modifiers);
        ASSERT_EQ(picker().runCount(), ++runs);
        EXPECT_EQ(picker().lastRun()->kind, row.kind);
        EXPECT_EQ(picker().lastRun()->fieldPath, u"/var/opt/mssql/data/"_s + name);
    }
    EXPECT_EQ(local().runCount(), 0);
}

// As the rest of the window: every control named for a screen reader, each field reached
// from its label's mnemonic, folders told apart from files, and Tab in reading order.
TEST_F(ServerPicker, EveryControlIsNamedAndTabFollowsTheReadingOrder) {
    startServer();
    connectToServer();
    const QString copies = makeCopies();
    type(u"edtDatabaseFile"_s, copies + u"/Sales.mdf"_s);
    QStringList names;
    QStringList tabs;
    QStringList spoken;
    picker().setDriver([&](ServerFolderDialog& dialog) {
        for (QWidget* w :
             std::initializer_list<QWidget*>{&dialog, dialog.PathEdit, dialog.EntryList, dialog.UpButton,
                                             dialog.LocalButton, dialog.OpenButton, dialog.CancelButton}) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            names << (a ? a->text(QAccessible::Name) : QString());
        }
        EXPECT_EQ(dialog.PathLabel->buddy(), dialog.PathEdit);
        EXPECT_EQ(dialog.EntriesLabel->buddy(), dialog.EntryList);
        for (int i = 0; i < dialog.EntryList->count(); ++i)
            spoken << dialog.EntryList->item(i)->data(Qt::AccessibleTextRole).toString();
        dialog.PathEdit->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 4; ++i) {
            tabs << dialog.focusWidget()->objectName();
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        }
        tabs << dialog.focusWidget()->objectName();
    });
    click(u"SpeedButton1"_s);
    EXPECT_EQ(names, (QStringList{u"Database File on the Server"_s, u"Path on the server"_s,
                                  u"Folders and files on the server"_s, u"Up one folder"_s,
                                  u"Pick the file on this computer instead"_s, u"Open"_s, u"Cancel"_s}));
    EXPECT_EQ(spoken, (QStringList{u"older, folder"_s, u"Sales.mdf"_s}));
    // This computer's picker is offered only when the server will not list: not in the order here.
    EXPECT_EQ(tabs, (QStringList{u"PathEdit"_s, u"EntryList"_s, u"UpButton"_s, u"OpenButton"_s,
                                 u"CancelButton"_s}));
}

// The presets name paths on the server: the editor's pickers browse it while connected, and
// take this computer's dialog once it is gone, though the editor was opened while connected.
TEST_F(ServerPicker, ThePresetsEditorsPickersTakeTheSameRoute) {
    startServer();
    connectToServer();
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        PresetsEditor editor({{u"Work"_s, {}, {}, {}}}, local(), form().ADOConnection1.get(), &form());
        editor.show();
        // Disconnected while the editor is open: the connection it was given is no longer up.
        if (!connected)
            form().Button2Click(nullptr); // the editor is modal: Disconnect as its handler
        editor.PresetsTable->setCurrentCell(0, DataFileColumn);
        const int serverRuns = picker().runCount();
        const int localRuns = local().runCount();
        picker().setNextAnswer(Pick{Pick::Outcome::Chosen, u"D:\\Data\\Server.mdf"_s});
        local().setNextAnswer(u"/here/Local.mdf"_s);
        QTest::mouseClick(editor.DataFileButton, Qt::LeftButton);
        picker().setNextAnswer(Pick{Pick::Outcome::Chosen, u"D:\\Logs\\Server_log.ldf"_s});
        local().setNextAnswer(u"/here/Local_log.ldf"_s);
        QTest::mouseClick(editor.LogFileButton, Qt::LeftButton);
        const PresetEntry row = editor.presets().value(0);
        if (connected) {
            EXPECT_EQ(picker().runCount(), serverRuns + 2);
            EXPECT_EQ(picker().lastRun()->kind, ServerFileKind::Log);
            EXPECT_EQ(row, (PresetEntry{u"Work"_s, u"Server"_s, u"D:\\Data\\Server.mdf"_s,
                                        u"D:\\Logs\\Server_log.ldf"_s}));
        } else {
            EXPECT_EQ(local().runCount(), localRuns + 2);
            EXPECT_EQ(row,
                      (PresetEntry{u"Work"_s, u"Local"_s, u"/here/Local.mdf"_s, u"/here/Local_log.ldf"_s}));
        }
        editor.reject();
    }
}

} // namespace
} // namespace korvane
