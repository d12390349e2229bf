// The window as a keyboard-only user and a screen reader meet it: every control's name and
// role read through Qt's accessibility interfaces (what the AT-SPI bridge hands a screen
// reader), real key presses walking the focus order both ways through the list, Enter and
// Space on every button with the devserver's batch log as witness, the presets menu opened
// and used from the keyboard, and the message boxes as alerts.
#include "LiveServerFixture.h"
#include "RowLabel.h"
#include "app/MenuButton.h"
#include "app/OpenDialog.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

QAccessibleInterface* accessibleOf(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The accessible subtree under `root` as "role name" paths, found by walking child(i), as a
// screen reader walks it.
void collect(QAccessibleInterface* iface, QList<QAccessibleInterface*>& out, int depth = 0) {
    if (!iface || depth > 12)
        return;
    out << iface;
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), out, depth + 1);
}
QList<QAccessibleInterface*> treeUnder(QObject* root) {
    QList<QAccessibleInterface*> all;
    collect(accessibleOf(root), all);
    return all;
}
QAccessibleInterface* inTree(QObject* root, QObject* wanted) {
    for (QAccessibleInterface* iface : treeUnder(root))
        if (iface->object() == wanted)
            return iface;
    return nullptr;
}

// A key as the user presses it: through the window system into the window that has the
// keyboard (the pop-up menu while it is open), not sent to a chosen widget.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::activeWindow();
    ASSERT_NE(target, nullptr) << "no window has the keyboard";
    QTest::keyClick(target->windowHandle(), key, modifiers);
}

QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : u"(none)"_s;
}

// ---- names and roles ----

struct Expected {
    const char* object;
    QAccessible::Role role;
    const char* name;
};
std::ostream& operator<<(std::ostream& os, const Expected& e) {
    return os << e.object;
}

const Expected kNames[] = {
    {"Form1", QAccessible::Window, "Korvane"},
    {"Panel1", QAccessible::Pane, ""},
    {"GroupBox1", QAccessible::Grouping, "Attach Database"},
    {"GroupBox2", QAccessible::Grouping, "Detach Database"},
    {"edtServerName", QAccessible::EditableText, "Server Name"},
    {"edtUserName", QAccessible::EditableText, "User Name"},
    {"edtPassword", QAccessible::EditableText, "Password"},
    {"edtDatabaseFile", QAccessible::EditableText, "Database File"},
    {"edtDatabaseName", QAccessible::EditableText, "Database Name"},
    {"edtLogFile", QAccessible::EditableText, "Log File"},
    {"Button1", QAccessible::Button, "Connect"},
    {"Button2", QAccessible::Button, "Disconnect"},
    {"Button3", QAccessible::Button, "Attach"},
    {"Button4", QAccessible::Button, "Detach"},
    {"Button5", QAccessible::Button, "Refresh"},
    {"SpeedButton1", QAccessible::Button, "Choose database file"},
    {"SpeedButton2", QAccessible::Button, "Choose log file"},
    {"RzMenuButton1", QAccessible::ButtonMenu, "Select"},
    {"DBGrid1", QAccessible::Table, "Databases"},
    {"Label1", QAccessible::StaticText, "Server Name:"},
    {"Label4", QAccessible::StaticText, "Database File:"},
};

class AccessibleName : public FormFixture, public ::testing::WithParamInterface<Expected> {};

TEST_P(AccessibleName, ControlIsInTheTreeWithItsRoleAndName) {
    const Expected& e = GetParam();
    QObject* object = e.object == "Form1"_ba ? static_cast<QObject*>(&form())
                                             : find<QObject>(QString::fromLatin1(e.object));
    ASSERT_NE(object, nullptr);
    // Reached from the window downwards, as a screen reader reaches it.
    QAccessibleInterface* iface = inTree(&form(), object);
    ASSERT_NE(iface, nullptr) << "not in the window's accessible tree";
    EXPECT_EQ(iface->role(), e.role);
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromLatin1(e.name));
}

INSTANTIATE_TEST_SUITE_P(Form1, AccessibleName, ::testing::ValuesIn(kNames),
                         [](const auto& p) { return std::string(p.param.object); });

TEST_F(FormFixture, EveryControlAScreenReaderCanReachHasAName) {
    QStringList unnamed;
    for (QAccessibleInterface* iface : treeUnder(&form())) {
        const QAccessible::State s = iface->state();
        const bool control =
            s.focusable || iface->role() == QAccessible::Button || iface->role() == QAccessible::ButtonMenu;
        if (control && !s.invisible && iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << iface->object()->objectName() + u" (role "_s + QString::number(iface->role()) + u')';
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(u", "_s).toStdString();
}

TEST_F(FormFixture, EachFieldIsLabelledByItsLabelAndAClickOnTheLabelFocusesIt) {
    const std::pair<const char*, const char*> pairs[] = {
        {"Label1", "edtServerName"},   {"Label2", "edtUserName"},     {"Label3", "edtPassword"},
        {"Label4", "edtDatabaseFile"}, {"Label5", "edtDatabaseName"}, {"Label6", "edtLogFile"}};
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    for (auto [labelName, fieldName] : pairs) {
        SCOPED_TRACE(labelName);
        auto* label = find<QLabel>(QString::fromLatin1(labelName));
        auto* field = find<QWidget>(QString::fromLatin1(fieldName));
        ASSERT_TRUE(label && field);
        EXPECT_EQ(label->buddy(), field);
        // The relation a screen reader follows from the field to its label.
        bool labelled = false;
        for (const auto& [other, relation] : accessibleOf(field)->relations(QAccessible::Label))
            labelled = labelled || other->object() == label;
        EXPECT_TRUE(labelled);
        // The captions themselves stay as designed.
        EXPECT_TRUE(label->text().endsWith(u':'));

        QTest::mouseClick(label, Qt::LeftButton);
        EXPECT_EQ(focusName(), QString::fromLatin1(fieldName));
    }
    EXPECT_EQ(find<QToolButton>(u"SpeedButton1"_s)->text(), u"..."_s);
    EXPECT_EQ(find<QToolButton>(u"SpeedButton2"_s)->text(), u"..."_s);
    EXPECT_TRUE(accessibleOf(find<QWidget>(u"edtPassword"_s))->state().passwordEdit);
}

// The "..." pickers take no focus; from their fields Alt+Down and F4 press them (the dialog
// answers through its seam), and other keys in the field stay the field's.
TEST_F(FormFixture, AltDownOrF4InAFileFieldPressesItsPicker) {
    struct Row {
        const char* field;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString filter; // the picker's filter: which picker ran
    };
    const Row rows[] = {
        {"edtDatabaseFile", Qt::Key_Down, Qt::AltModifier, u"SQL Server Database (*.mdf)|*.mdf"_s},
        {"edtDatabaseFile", Qt::Key_F4, Qt::NoModifier, u"SQL Server Database (*.mdf)|*.mdf"_s},
        {"edtLogFile", Qt::Key_Down, Qt::AltModifier, u"SQL Server Log (*.ldf)|*.ldf"_s},
        {"edtLogFile", Qt::Key_F4, Qt::NoModifier, u"SQL Server Log (*.ldf)|*.ldf"_s},
    };
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    OpenDialog& dialog = *form().OpenDialog1;
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        find<QWidget>(QString::fromLatin1(row.field))->setFocus(Qt::TabFocusReason);
        dialog.setNextAnswer(std::nullopt); // the user cancels
        press(row.key, row.modifiers);
        ASSERT_EQ(dialog.runCount(), ++runs);
        ASSERT_TRUE(dialog.lastRun());
        EXPECT_EQ(dialog.lastRun()->filter, row.filter);
        EXPECT_EQ(focusName(), QString::fromLatin1(row.field));
    }
    // A plain Down and the other fields open nothing.
    find<QWidget>(u"edtDatabaseFile"_s)->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down);
    find<QWidget>(u"edtDatabaseName"_s)->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down, Qt::AltModifier);
    press(Qt::Key_F4);
    EXPECT_EQ(dialog.runCount(), runs);
}

// ---- the focus order from the keyboard, disconnected ----

TEST_F(FormFixture, TabAndShiftTabWalkTheEnabledControlsAndLeaveTheList) {
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    ASSERT_EQ(focusName(), u"Button1"_s);
    // The reading order. Disconnected: Disconnect, Attach, Refresh and Detach are disabled and
    // skipped; from Connect, Tab goes on to the attach fields and comes round through the
    // connection fields, so the password field is reached only from User Name.
    const QStringList cycle = {u"edtDatabaseFile"_s, u"edtDatabaseName"_s, u"edtLogFile"_s,
                               u"RzMenuButton1"_s,   u"DBGrid1"_s,         u"edtServerName"_s,
                               u"edtUserName"_s,     u"edtPassword"_s,     u"Button1"_s};
    QStringList forward;
    for (qsizetype i = 0; i < cycle.size(); ++i) {
        press(Qt::Key_Tab);
        forward << focusName();
    }
    EXPECT_EQ(forward, cycle);

    QStringList backward;
    for (qsizetype i = 0; i < cycle.size(); ++i) {
        press(Qt::Key_Tab, Qt::ShiftModifier);
        backward << focusName();
    }
    QStringList expectedBack(cycle.rbegin() + 1, cycle.rend());
    expectedBack << u"Button1"_s;
    EXPECT_EQ(backward, expectedBack);
}

// ---- keys on the "Select" button and its menu ----

struct MenuKey {
    const char* label;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
std::ostream& operator<<(std::ostream& os, const MenuKey& k) {
    return os << k.label;
}

class SelectKey : public FormFixture, public ::testing::WithParamInterface<MenuKey> {};

TEST_P(SelectKey, OpensThePresetsMenuWhoseItemsTheArrowsReachAndEscapeCloses) {
    auto* select = find<MenuButton>(u"RzMenuButton1"_s);
    auto* menu = find<QMenu>(u"PopupMenu1"_s);
    ASSERT_TRUE(select && menu);
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    select->setFocus(Qt::TabFocusReason);
    QSignalSpy clicked(select, &QAbstractButton::clicked);
    QSignalSpy n1(form().N1, &QAction::triggered);
    QSignalSpy n2(form().N2, &QAction::triggered);

    press(GetParam().key, GetParam().modifiers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    EXPECT_EQ(menu->pos(), select->mapToGlobal(QPoint(0, select->height())));
    EXPECT_EQ(menu->activeAction(), form().N1);

    // The open menu and its items in the tree: a child of the application, which is where
    // the parent chain of its items leads.
    QAccessibleInterface* button = inTree(&form(), select);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->state().expanded);
    QAccessibleInterface* menuIface = inTree(qApp, menu);
    ASSERT_NE(menuIface, nullptr) << "the open menu is not in the tree";
    ASSERT_NE(menuIface->parent(), nullptr);
    EXPECT_EQ(menuIface->parent()->object(), qApp);
    EXPECT_EQ(menuIface->parent()->indexOfChild(menuIface), menuIface->parent()->childCount() - 1);
    EXPECT_EQ(menuIface->role(), QAccessible::PopupMenu);
    ASSERT_EQ(menuIface->childCount(), 4); // N1, N2, the separator, "Edit Presets..."
    EXPECT_EQ(menuIface->child(0)->parent()->object(), menu);
    EXPECT_EQ(menuIface->child(0)->role(), QAccessible::MenuItem);
    EXPECT_EQ(menuIface->child(0)->text(QAccessible::Name), u"\u0641\u0639\u0644\u064A"_s);
    EXPECT_EQ(menuIface->child(1)->role(), QAccessible::MenuItem);
    EXPECT_EQ(menuIface->child(1)->text(QAccessible::Name),
              u"\u0686\u0643\u0020\u0648\u0020\u0628\u0627\u0646\u0643"_s);
    EXPECT_TRUE(menuIface->child(0)->state().focused || menuIface->child(0)->state().selected ||
                menuIface->child(0)->state().active);

    press(Qt::Key_Down);
    EXPECT_EQ(menu->activeAction(), form().N2);
    press(Qt::Key_Up);
    EXPECT_EQ(menu->activeAction(), form().N1);

    press(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000));
    EXPECT_FALSE(select->isDown());
    EXPECT_EQ(focusName(), u"RzMenuButton1"_s);
    EXPECT_EQ(inTree(qApp, menu), nullptr); // gone from the tree with the menu
    EXPECT_FALSE(button->state().expanded);

    // Space's release after the menu closed, or any other, clicks nothing and runs no preset.
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(n1.count() + n2.count(), 0);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, SelectKey,
                         ::testing::Values(MenuKey{"space", Qt::Key_Space, Qt::NoModifier},
                                           MenuKey{"return", Qt::Key_Return, Qt::NoModifier},
                                           MenuKey{"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier},
                                           MenuKey{"alt_down", Qt::Key_Down, Qt::AltModifier},
                                           MenuKey{"f4", Qt::Key_F4, Qt::NoModifier}),
                         test::RowLabel());

// The tray icon opens the same menu by itself; it is in the tree then too, and the
// window is still the application's first child.
TEST_F(FormFixture, TheMenuOpenedElsewhereIsInTheTreeWhileOpen) {
    auto* menu = find<QMenu>(u"PopupMenu1"_s);
    QAccessibleInterface* app = accessibleOf(qApp);
    ASSERT_NE(app, nullptr);
    const int before = app->childCount();
    EXPECT_NE(inTree(qApp, &form()), nullptr);
    EXPECT_EQ(inTree(qApp, menu), nullptr);
    menu->popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    EXPECT_EQ(app->childCount(), before + 1);
    QAccessibleInterface* open = inTree(qApp, menu);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->role(), QAccessible::PopupMenu);
    EXPECT_EQ(open->childCount(), 4); // N1, N2, the separator, "Edit Presets..."
    EXPECT_FALSE(accessibleOf(find<MenuButton>(u"RzMenuButton1"_s))->state().expanded);
    menu->hide();
    EXPECT_EQ(app->childCount(), before);
}

TEST(DropDownKeys, OnlyTheDesignatedKeysOpenTheMenu) {
    EXPECT_TRUE(opensDropDown(Qt::Key_F4, Qt::NoModifier));
    EXPECT_TRUE(opensDropDown(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_TRUE(opensDropDown(Qt::Key_Down, Qt::AltModifier));
    EXPECT_FALSE(opensDropDown(Qt::Key_Down, Qt::NoModifier)); // plain arrows stay the style's
    EXPECT_FALSE(opensDropDown(Qt::Key_F4, Qt::AltModifier));  // Alt+F4 closes the window
    EXPECT_FALSE(opensDropDown(Qt::Key_Space, Qt::ControlModifier));
    EXPECT_FALSE(opensDropDown(Qt::Key_Tab, Qt::NoModifier));
}

TEST_F(FormFixture, ThePressActionOfAScreenReaderOpensTheMenuAndAnItemsPressRunsItsPreset) {
    auto* select = find<MenuButton>(u"RzMenuButton1"_s);
    auto* menu = find<QMenu>(u"PopupMenu1"_s);
    QAccessibleActionInterface* actions = accessibleOf(select)->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));

    // Choosing the second preset by keyboard: it runs (disconnected, the list lookup fails
    // and the error report says so: the preset's handler ran).
    QSignalSpy n2(form().N2, &QAction::triggered);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000));
    EXPECT_EQ(n2.count(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().kind, BoxKind::Error);
}

// A screen reader's Press on a preset returns at once: the preset runs from the event loop
// afterwards, so a box it opens never holds the screen reader's request until it closes.
TEST_F(FormFixture, AScreenReadersPressOnAPresetReturnsBeforeThePresetRuns) {
    auto* menu = find<QMenu>(u"PopupMenu1"_s);
    QAccessibleInterface* menuAccessible = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(menuAccessible, nullptr);
    QAccessibleInterface* item = menuAccessible->child(1);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->text(QAccessible::Name), form().N2->text());
    QAccessibleActionInterface* actions = item->actionInterface();
    ASSERT_NE(actions, nullptr);

    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(boxes.empty()); // not yet run
    // Disconnected: the preset's list lookup fails and the error report says so.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 2000));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().kind, BoxKind::Error);
}

// ---- message boxes ----

// The real modal box (no recorder): while it is up, it is an alert whose text a screen
// reader can read, then Enter closes it.
TEST(MessageBoxes, ReachTheAccessibilityTreeAsAlertsWithTheirText) {
    setBoxRecorder({});
    for (const bool error : {false, true}) {
        SCOPED_TRACE(error ? "error report" : "message");
        const QString text = error ? u"Login failed for user 'x'."_s : u"select database file"_s;
        QAccessible::Role role = QAccessible::NoRole;
        QString readable;
        bool sawBox = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            sawBox = true;
            QAccessibleInterface* iface = accessibleOf(box);
            role = iface->role();
            for (QAccessibleInterface* part : treeUnder(box))
                readable += part->text(QAccessible::Name) + u'\n' + part->text(QAccessible::Value) + u'\n';
            readable += iface->text(QAccessible::Description);
            QTest::keyClick(box, Qt::Key_Return);
        });
        if (error)
            ShowErrorReport(text);
        else
            ShowMessage(text);
        ASSERT_TRUE(sawBox);
        EXPECT_EQ(role, QAccessible::AlertMessage);
        EXPECT_TRUE(readable.contains(text)) << readable.toStdString();
    }
}

// ---- on the live server: the whole order, Enter and Space, states ----

// The server started, the window not yet connected (each test connects from the keyboard or
// through connectToServer) and active, so that key presses reach it.
class KeyboardLive : public ConnectedServerFixture {
  protected:
    void SetUp() override {
        connectOnStart_ = false;
        ConnectedServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        form().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    }
    void focus(const QString& name) {
        auto* w = find<QWidget>(name);
        ASSERT_NE(w, nullptr);
        w->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focusName(), name);
    }
    // Presses the key on the focused button and returns the batches the server logged.
    QStringList pressOn(const QString& button, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        focus(button);
        return batchesDuring([&] { press(key, modifiers); });
    }
    std::vector<bool> accessibleEnabledStates() {
        std::vector<bool> states;
        for (const char* name : {"Button1", "Button2", "Button3", "Button4", "Button5"})
            states.push_back(!accessibleOf(find<QObject>(QString::fromLatin1(name)))->state().disabled);
        return states;
    }
};

TEST_F(KeyboardLive, TabWalksTheWholeOrderForwardAndBackThroughTheListConnected) {
    connectToServer();
    ASSERT_GE(list().recordCount(), 4);
    // Connected: Connect is disabled; every other control takes its place in the reading
    // order (Server Name, User Name, Password, Connect, Disconnect; Database File, Database
    // Name, Log File, Select, Attach; the list, Refresh, Detach).
    const QStringList cycle = {u"Button2"_s,       u"edtDatabaseFile"_s, u"edtDatabaseName"_s,
                               u"edtLogFile"_s,    u"RzMenuButton1"_s,   u"Button3"_s,
                               u"DBGrid1"_s,       u"Button5"_s,         u"Button4"_s,
                               u"edtServerName"_s, u"edtUserName"_s,     u"edtPassword"_s};
    focus(u"Button2"_s);
    QStringList forward;
    for (qsizetype i = 0; i < cycle.size(); ++i) {
        press(Qt::Key_Tab);
        forward << focusName();
    }
    EXPECT_EQ(forward, cycle.mid(1) + QStringList{u"Button2"_s});

    QStringList backward;
    for (qsizetype i = 0; i < cycle.size(); ++i) {
        press(Qt::Key_Tab, Qt::ShiftModifier);
        backward << focusName();
    }
    // From Disconnect back round to the end of the order, through the list.
    const QStringList back{u"edtPassword"_s, u"edtUserName"_s,     u"edtServerName"_s,   u"Button4"_s,
                           u"Button5"_s,     u"DBGrid1"_s,         u"Button3"_s,         u"RzMenuButton1"_s,
                           u"edtLogFile"_s,  u"edtDatabaseName"_s, u"edtDatabaseFile"_s, u"Button2"_s};
    EXPECT_EQ(backward, back);

    // Within the list the arrows, Home/End and Page keys move and keep the focus there: the
    // row with Up/Down, Page keys and Ctrl+Home/End, the column with Home/End (a grid's keys).
    auto* grid = find<QTableView>(u"DBGrid1"_s);
    focus(u"DBGrid1"_s);
    const int last = list().recordCount() - 1;
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row, column;
    };
    for (const Step& step :
         {Step{Qt::Key_Home, Qt::ControlModifier, 0, 0}, Step{Qt::Key_Down, {}, 1, 0},
          Step{Qt::Key_End, Qt::ControlModifier, last, 1}, Step{Qt::Key_Up, {}, last - 1, 1},
          Step{Qt::Key_Home, {}, last - 1, 0}, Step{Qt::Key_End, {}, last - 1, 1},
          Step{Qt::Key_PageUp, {}, 0, 1}, Step{Qt::Key_PageDown, {}, last, 1}}) {
        press(step.key, step.modifiers);
        EXPECT_EQ(list().currentRow(), step.row) << "after key " << step.key;
        EXPECT_EQ(grid->currentIndex().column(), step.column) << "after key " << step.key;
        EXPECT_EQ(focusName(), u"DBGrid1"_s);
    }
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), u"Button5"_s);
    focus(u"DBGrid1"_s);
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focusName(), u"Button3"_s);
    EXPECT_TRUE(boxes.empty());
}

struct ButtonKey {
    const char* label;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
std::ostream& operator<<(std::ostream& os, const ButtonKey& k) {
    return os << k.label;
}

class ButtonKeyLive : public KeyboardLive, public ::testing::WithParamInterface<ButtonKey> {};

TEST_P(ButtonKeyLive, PressesEachFocusedButton) {
    const ButtonKey k = GetParam();
    const QString& listQuery = golden::listQuery;

    // Connect: the list is read; the states follow, for a screen reader too.
    EXPECT_EQ(accessibleEnabledStates(), disconnectedState());
    const QStringList onConnect = [&] {
        type(u"edtServerName"_s, server->dataSource());
        type(u"edtUserName"_s, u"tester"_s);
        return pressOn(u"Button1"_s, k.key, k.modifiers);
    }();
    ASSERT_EQ(buttonStates(), connectedState()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_TRUE(onConnect.contains(listQuery)) << onConnect.join(u'\n').toStdString();
    EXPECT_EQ(accessibleEnabledStates(), connectedState());

    // Refresh reads the list again.
    EXPECT_EQ(pressOn(u"Button5"_s, k.key, k.modifiers), QStringList{listQuery});

    // Attach sends the guarded batch, Detach the detach call, both for "Kbd".
    const QString dir = createFiles(u"Kbd"_s, u"kbd"_s);
    const QString dataFile = dir + u"/Kbd.mdf"_s;
    const QString logFile = dir + u"/Kbd_log.ldf"_s;
    fillAttachFields(dataFile, u"Kbd"_s, logFile);
    EXPECT_EQ(pressOn(u"Button3"_s, k.key, k.modifiers),
              QStringList({golden::attachQuestions(dataFile, logFile),
                           golden::attachBatch(u"Kbd"_s, dataFile, logFile), listQuery}));
    ASSERT_EQ(currentName(), u"Kbd"_s);
    EXPECT_EQ(pressOn(u"Button4"_s, k.key, k.modifiers),
              QStringList({golden::detachBatch(u"Kbd"_s), listQuery}));
    EXPECT_FALSE(names().contains(u"Kbd"_s));

    // Disconnect: back to the disconnected states.
    EXPECT_TRUE(pressOn(u"Button2"_s, k.key, k.modifiers).isEmpty());
    EXPECT_EQ(buttonStates(), disconnectedState());
    EXPECT_EQ(accessibleEnabledStates(), disconnectedState());
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keys, ButtonKeyLive,
                         ::testing::Values(ButtonKey{"space", Qt::Key_Space, Qt::NoModifier},
                                           ButtonKey{"return", Qt::Key_Return, Qt::NoModifier},
                                           ButtonKey{"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier}),
                         test::RowLabel());

// Enter in a field presses its area's action: Connect from the server, user and password
// fields; Attach from the attach fields, only while Attach is offered (connected). The server's
// batch log is the witness: the list query of a connect, the guarded attach batch.
TEST_F(KeyboardLive, EnterInAFieldPressesItsAreasActionWhileItIsOffered) {
    const QString& listQuery = golden::listQuery;
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};

    // Disconnected: Enter in an attach field attaches nothing and leaves the focus there.
    const QString dir = createFiles(u"EnterKey"_s, u"enter"_s);
    fillAttachFields(dir + u"/EnterKey.mdf"_s, u"EnterKey"_s, dir + u"/EnterKey_log.ldf"_s);
    for (const char* field : {"edtDatabaseFile", "edtDatabaseName", "edtLogFile"}) {
        focus(QString::fromLatin1(field));
        EXPECT_TRUE(batchesDuring([&] { press(Qt::Key_Return); }).isEmpty()) << field;
        EXPECT_EQ(focusName(), QString::fromLatin1(field));
        EXPECT_EQ(buttonStates(), disconnectedState());
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();

    // Each connection field connects; Disconnect between them.
    type(u"edtServerName"_s, server->dataSource());
    type(u"edtUserName"_s, u"tester"_s);
    int round = 0;
    for (const char* field : {"edtServerName", "edtUserName", "edtPassword"}) {
        const Key& k = keys[round++ % 2];
        focus(QString::fromLatin1(field));
        const QStringList sent = batchesDuring([&] { press(k.key, k.modifiers); });
        ASSERT_EQ(buttonStates(), connectedState())
            << field << ": " << (boxes.empty() ? "" : boxes.front().text.toStdString());
        EXPECT_TRUE(sent.contains(listQuery)) << field;
        EXPECT_EQ(focusName(), QString::fromLatin1(field)); // typing goes on where it was
        click(u"Button2"_s);
        ASSERT_EQ(buttonStates(), disconnectedState());
    }

    // Connected: each attach field attaches what the fields say; detached again in between.
    connectToServer();
    round = 0;
    for (const char* field : {"edtDatabaseFile", "edtDatabaseName", "edtLogFile"}) {
        const Key& k = keys[round++ % 2];
        focus(QString::fromLatin1(field));
        const QStringList sent = batchesDuring([&] { press(k.key, k.modifiers); });
        EXPECT_TRUE(sent.contains(
            golden::attachBatch(u"EnterKey"_s, dir + u"/EnterKey.mdf"_s, dir + u"/EnterKey_log.ldf"_s)))
            << field << ": " << sent.join(u'\n').toStdString();
        ASSERT_TRUE(names().contains(u"EnterKey"_s)) << field;
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        selectRow(u"EnterKey"_s);
        click(u"Button4"_s);
        ASSERT_FALSE(names().contains(u"EnterKey"_s));
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
}

TEST_F(KeyboardLive, TheListIsNamedAndReadsItsColumnHeaders) {
    connectToServer();
    QAccessibleInterface* grid = inTree(&form(), find<QTableView>(u"DBGrid1"_s));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->text(QAccessible::Name), u"Databases"_s);
    QAccessibleTableInterface* table = grid->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->rowCount(), list().recordCount());
    // The titles are the list query's column names, as the grid shows them.
    EXPECT_EQ(table->columnDescription(0), u"name"_s);
    EXPECT_EQ(table->columnDescription(1), u"File Name"_s);
    // The header cells themselves, as the table's children.
    QStringList headers;
    for (int i = 0; i < grid->childCount(); ++i)
        if (QAccessibleInterface* cell = grid->child(i); cell && cell->role() == QAccessible::ColumnHeader)
            headers << cell->text(QAccessible::Name);
    EXPECT_EQ(headers, QStringList({u"name"_s, u"File Name"_s}));
    // A cell reads its text: the first row is master.
    QAccessibleInterface* first = table->cellAt(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(QAccessible::Name), u"master"_s);
}

} // namespace
} // namespace korvane
