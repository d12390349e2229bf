// The main window's design values, its event wiring and its close handling.
#include "app/Unit1.h"

#include "app/Accessibility.h"
#include "app/ActionGuard.h"
#include "app/Application.h"
#include "app/ApplicationEvents.h"
#include "app/DataSource.h"
#include "app/Dialogs.h"
#include "app/MenuButton.h"
#include "app/OpenDialog.h"
#include "app/TrayIcon.h"
#include "app/WindowFit.h"
#include "connection/DataAccess.h"
#include "maintenance/Presets.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <iterator>
#include <utility>

namespace korvane {

namespace {

// "Tahoma" at 11 pixels (8 points at 96 DPI); where it is not installed, the nearest sans
// face of similar width, so the fixed layout still fits its captions. The installed list is
// asked for directly: the first text needs the whole font database anyway, and handing Qt
// a list of families instead makes it ask fontconfig for the fallbacks of every missing
// one (measured: ~5 M instructions more at start-up where Tahoma is not installed).
QFont designFont() {
    const QStringList installed = QFontDatabase::families();
    QString family = QStringLiteral("Tahoma");
    for (const QString& candidate :
         {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
          QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")}) {
        if (installed.contains(candidate, Qt::CaseInsensitive)) {
            family = candidate;
            break;
        }
    }
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

constexpr QSize kDesignSize(785, 525);
// The smallest client area that still shows every control: the list keeps four rows, and the
// entry fields keep room for a few words (1280 x 800 at scale 2 leaves 632 x 366 inside the
// frame).
constexpr QSize kSmallestSize(600, 525 - 265 + 90);
// What a window manager's frame typically adds (title bar and borders); the real frame is
// known only once the window is shown, and the larger of the two is used.
constexpr QMargins kFrameEstimate(4, 30, 4, 4);

template <typename W> W* make(QWidget* parent, const char* name, QRect geometry) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

QLabel* makeLabel(QWidget* parent, const char* name, QPoint at, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(at);
    label->adjustSize(); // auto size, as a designer label
    return label;
}

// The widest a preset's caption is shown in the menu; longer ones end in "...", and the item's
// tooltip holds them whole.
constexpr int kWidestCaption = 480;

// A caption as its menu item shows it: exactly as written, so '&' is doubled to stay a
// character rather than mark an accelerator letter.
QString menuText(const QString& caption, const QFontMetrics& metrics) {
    QString shown = metrics.elidedText(caption, Qt::ElideRight, kWidestCaption);
    shown.replace(u'&', QStringLiteral("&&"));
    return shown;
}

QAction* makePresetItem(QObject* parent, const QString& name, const QString& caption,
                        const QFontMetrics& metrics) {
    auto* item = new QAction(menuText(caption, metrics), parent);
    item->setObjectName(name);
    item->setToolTip(caption);
    return item;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, QRect geometry, const QString& text = {}) {
    auto* edit = make<QLineEdit>(parent, name, geometry);
    edit->setText(text);
    return edit;
}

QPushButton* makeButton(QWidget* parent, const char* name, QRect geometry, const QString& caption) {
    auto* button = make<QPushButton>(parent, name, geometry);
    button->setText(caption);
    button->setAutoDefault(false);
    return button;
}

QToolButton* makeSpeedButton(QWidget* parent, const char* name, QRect geometry) {
    auto* button = make<QToolButton>(parent, name, geometry);
    button->setText(QStringLiteral("..."));
    button->setFocusPolicy(Qt::NoFocus); // a speed button takes no focus
    return button;
}

using Handler = void (TForm1::*)(QObject*);

// The handlers wire() runs without the one-action-per-click scope; every other wired handler
// answers a press on the window and runs as one action (app/ActionGuard.h). Neither of these
// blocks the window, so no input waits behind them to be dropped, and a drain inside them
// would throw away input that is not theirs:
// - ApplicationEvents1Minimize: raised by the window system once the window is minimised, not
//   by a press; the input queued then belongs to whatever the user does next.
// - TrayIcon1DblClick: the double click is on the tray icon, outside the window, and is
//   itself the action; the clicks that follow are meant for the window it brought back.
constexpr Handler kNotPressesOnTheWindow[] = {&TForm1::ApplicationEvents1Minimize,
                                              &TForm1::TrayIcon1DblClick};

HandlerRole roleOf(Handler handler) {
    return std::find(std::begin(kNotPressesOnTheWindow), std::end(kNotPressesOnTheWindow), handler) !=
                   std::end(kNotPressesOnTheWindow)
               ? HandlerRole::Passive
               : HandlerRole::UserAction;
}

// One box at a time, whatever the source: a user action that arrives while a box (or any
// modal dialog) is open is held back, not run, and the open box is brought to the front.
// Only the window's own controls are blocked by a modal box; the tray's menu, a D-Bus tray
// host and a screen reader's Press still reach the handlers. Held back rather than closing
// the old box first: the action that opened the old box is still under way beneath it (the
// box waits in a nested event loop), its answer unread, perhaps a question; a second action
// run inside it would interleave with the first, and closing the box would answer for the
// user. The user answers the box and chooses again.
bool holdBackForOpenBox(HandlerRole role) {
    if (role != HandlerRole::UserAction)
        return false; // a restore from the tray brings the box forward itself
    QWidget* box = QApplication::activeModalWidget();
    if (!box)
        return false;
    box->setWindowState(box->windowState() & ~Qt::WindowMinimized);
    box->show();
    box->raise();
    box->activateWindow();
    return true;
}

// Every handler reached from the event loop runs inside the error guard, and as one user
// action unless listed above.
template <typename Sender, typename Signal>
void wire(TForm1* form, Sender* sender, Signal signal, Handler handler,
          Qt::ConnectionType type = Qt::AutoConnection) {
    QObject::connect(
        sender, signal, form,
        [form, sender, handler, role = roleOf(handler)] {
            if (holdBackForOpenBox(role))
                return;
            runWiredHandler(role, sender, [&] { (form->*handler)(sender); });
        },
        type);
}

// The same, run from the event loop once the signal's sender has returned: a menu item is
// triggered inside the request of whoever chose it (a screen reader's Press action, a D-Bus
// tray host's menu event), and a preset can open a modal box; that request must not wait
// for the box to close.
template <typename Sender, typename Signal>
void wireDeferred(TForm1* form, Sender* sender, Signal signal, Handler handler) {
    wire(form, sender, signal, handler, Qt::QueuedConnection);
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    // Before any component exists: a screen reader may ask about each as soon as it does.
    installAccessibleInterfaces(staticMetaObject.className());
    createComponents();
    describeForAssistiveTechnology();
    wireEvents();
}

TForm1::~TForm1() {
    // The data objects go before the widgets (members before the QWidget base); the grid
    // lets go of its model before the model goes, and the model before the query it reads.
    // The connection's hooks are unhooked by their guards, the first members to go.
    DBGrid1->setModel(nullptr);
    delete DataSource1;
    DataSource1 = nullptr;
}

void TForm1::createComponents() {
    // The window: fixed 785 x 525 client area, system menu and minimise only, window colour.
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(applicationTitle());
    // One icon for the window and the tray icon: each QIcon built reads its images again, so
    // the application's icon, set at start-up, is shared rather than built anew. The theme's
    // icon, when there is one, replaces it after the first paint (adoptThemeIcon).
    const QIcon icon =
        QApplication::windowIcon().isNull() ? builtInApplicationIcon() : QApplication::windowIcon();
    setWindowIcon(icon);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kDesignSize);
    setFont(designFont());
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    // Connection bar.
    Panel1 = make<QFrame>(this, "Panel1", {0, 0, 785, 57});
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setBackgroundRole(QPalette::Button);
    Panel1->setAutoFillBackground(true);
    Label1 = makeLabel(Panel1, "Label1", {16, 16}, QStringLiteral("Server Name:"));
    edtServerName = makeEdit(Panel1, "edtServerName", {88, 16, 153, 21}, QStringLiteral("."));
    Label2 = makeLabel(Panel1, "Label2", {256, 16}, QStringLiteral("User Name:"));
    edtUserName = makeEdit(Panel1, "edtUserName", {318, 16, 107, 21});
    Label3 = makeLabel(Panel1, "Label3", {440, 16}, QStringLiteral("Password:"));
    edtPassword = makeEdit(Panel1, "edtPassword", {496, 16, 107, 21});
    edtPassword->setEchoMode(QLineEdit::Password);
    Button1 = makeButton(Panel1, "Button1", {609, 16, 75, 25}, QStringLiteral("Connect"));
    Button2 = makeButton(Panel1, "Button2", {690, 16, 75, 25}, QStringLiteral("Disconnect"));

    // Attach Database.
    GroupBox1 = make<QGroupBox>(this, "GroupBox1", {8, 63, 769, 111});
    GroupBox1->setTitle(QStringLiteral("Attach Database"));
    Label4 = makeLabel(GroupBox1, "Label4", {16, 32}, QStringLiteral("Database File:"));
    edtDatabaseFile = makeEdit(GroupBox1, "edtDatabaseFile", {91, 32, 339, 21});
    SpeedButton1 = makeSpeedButton(GroupBox1, "SpeedButton1", {436, 31, 23, 22});
    Label5 = makeLabel(GroupBox1, "Label5", {477, 32}, QStringLiteral("Database Name:"));
    edtDatabaseName = makeEdit(GroupBox1, "edtDatabaseName", {563, 32, 194, 21});
    Label6 = makeLabel(GroupBox1, "Label6", {16, 72}, QStringLiteral("Log File:"));
    edtLogFile = makeEdit(GroupBox1, "edtLogFile", {91, 72, 339, 21});
    SpeedButton2 = makeSpeedButton(GroupBox1, "SpeedButton2", {436, 71, 23, 22});
    RzMenuButton1 = make<MenuButton>(GroupBox1, "RzMenuButton1", {563, 72, 68, 25});
    RzMenuButton1->setText(QStringLiteral("Select"));
    RzMenuButton1->setAutoDefault(false);
    Button3 = makeButton(GroupBox1, "Button3", {682, 72, 75, 25}, QStringLiteral("Attach"));

    // Detach Database, with the list.
    GroupBox2 = make<QGroupBox>(this, "GroupBox2", {8, 180, 769, 337});
    GroupBox2->setTitle(QStringLiteral("Detach Database"));
    DBGrid1 = make<QTableView>(GroupBox2, "DBGrid1", {16, 24, 741, 265});
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setShowGrid(true);
    // Tab and Shift+Tab leave the list for the next control; the arrow, Home/End and Page
    // keys move within it.
    DBGrid1->setTabKeyNavigation(false);
    DBGrid1->setWordWrap(false);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setStretchLastSection(false);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->setDefaultSectionSize(18);
    DBGrid1->verticalHeader()->setMinimumWidth(12);
    DBGrid1->verticalHeader()->setHighlightSections(false);
    DBGrid1->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    Button5 = makeButton(GroupBox2, "Button5", {601, 295, 75, 25}, QStringLiteral("Refresh"));
    Button4 = makeButton(GroupBox2, "Button4", {682, 295, 75, 25}, QStringLiteral("Detach"));
    Label7 = makeLabel(GroupBox2, "Label7", {16, 304}, QStringLiteral("Connect Us: korvane@example.org"));
    {
        QPalette silver = Label7->palette();
        // Its foreground role follows the background it stands on (here the window's
        // Base, so Text); silver in both roles it could take.
        silver.setColor(QPalette::WindowText, QColor(0xC0, 0xC0, 0xC0)); // clSilver
        silver.setColor(QPalette::Text, QColor(0xC0, 0xC0, 0xC0));
        Label7->setPalette(silver);
    }

    // Focus order: the reading order, left to right and row by row within each area, the
    // areas top to bottom. This departs from the window's original design order, which went
    // Connect, Disconnect, Password, Server Name, User Name (so Tab from User Name landed in a
    // clear text field, where a password typed next would show) and put Attach before Log
    // File. The "..." pickers take no focus (Alt+Down or F4 in their fields presses them), so
    // they have no place here.
    const QList<QWidget*> tabOrder = {
        edtServerName,   edtUserName,     edtPassword, Button1,       Button2, // Panel1
        edtDatabaseFile, edtDatabaseName, edtLogFile,  RzMenuButton1, Button3, // GroupBox1
        DBGrid1,         Button5,         Button4};                            // GroupBox2
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

    // Data objects: the connection (3-second login time-out), the list query, the command.
    ADOConnection1 = std::make_unique<AdoConnection>();
    ADOConnection1->setConnectionTimeout(3);
    ADOQuery1 = std::make_unique<AdoQuery>(*ADOConnection1);
    ADOCommand1 = std::make_unique<AdoCommand>(*ADOConnection1);
    DataSource1 = new DataSource(*ADOQuery1, this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->bindGrid(DBGrid1);
    OpenDialog1 = new OpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));

    // The presets menu, shared by "Select" and the tray icon; its items are the window's, so
    // the menu can be filled again without losing them. Filled below, once the tray is there.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setToolTipsVisible(true); // an elided caption is whole in its tooltip
    N1 = makePresetItem(this, QStringLiteral("N1"), presetCurrentCaption.toString(),
                        PopupMenu1->fontMetrics());
    N2 = makePresetItem(this, QStringLiteral("N2"), presetChequesAndBankCaption.toString(),
                        PopupMenu1->fontMetrics());
    presetsSeparator_ = new QAction(this);
    presetsSeparator_->setSeparator(true);
    EditPresetsItem = new QAction(QStringLiteral("Edit Presets..."), this);
    EditPresetsItem->setObjectName(QStringLiteral("EditPresetsItem"));
    RzMenuButton1->setDropDownMenu(PopupMenu1);

    // The tray icon, shown from now until the window goes; tooltip = the application title.
    TrayIcon1 = new TrayIcon(icon, this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    if (const QString title = QGuiApplication::applicationDisplayName(); !title.isEmpty())
        TrayIcon1->setToolTip(title);
    TrayIcon1->setPopupMenu(PopupMenu1);
    TrayIcon1->show();

    // The user's presets, read once here; a file that cannot be used is told once the window
    // shows, its presets are not offered, and the file stays as it is.
    const PresetRead read = readUserPresets();
    presetsProblem_ = read.error;
    offerPresets(read.presets, !read.fromFile);

    ApplicationEvents1 = new ApplicationEvents(this);
    ApplicationEvents1->setObjectName(QStringLiteral("ApplicationEvents1"));
    ApplicationEvents1->watch(this);

    // No connection yet: Connect is offered, the server's actions are not.
    withdrawServerActions();

    // Fitted to the screen and centred on it.
    fitToScreen();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    Button1->setFocus();
}

void TForm1::describeForAssistiveTechnology() {
    // Each field is named by its label's caption without the colon; the label is its buddy,
    // so a click on the label focuses the field and a screen reader links the two.
    const std::pair<QLabel*, QLineEdit*> labelled[] = {{Label1, edtServerName},   {Label2, edtUserName},
                                                       {Label3, edtPassword},     {Label4, edtDatabaseFile},
                                                       {Label5, edtDatabaseName}, {Label6, edtLogFile}};
    for (auto [label, field] : labelled) {
        label->setBuddy(field);
        focusBuddyOnClick(label, this);
        QString name = label->text();
        if (name.endsWith(u':'))
            name.chop(1);
        field->setAccessibleName(name);
    }
    // The "..." captions stay; what they do is their name.
    SpeedButton1->setAccessibleName(QStringLiteral("Choose database file"));
    SpeedButton2->setAccessibleName(QStringLiteral("Choose log file"));
    // The pickers take no focus; Alt+Down or F4 in their fields presses them.
    openPickerFromField(edtDatabaseFile, SpeedButton1, this);
    openPickerFromField(edtLogFile, SpeedButton2, this);
    edtDatabaseFile->setAccessibleDescription(QStringLiteral("Alt+Down chooses the file"));
    edtLogFile->setAccessibleDescription(QStringLiteral("Alt+Down chooses the file"));
    DBGrid1->setAccessibleName(QStringLiteral("Databases"));
    // Enter presses a focused button as Space does ("Select" handles its own keys).
    for (QPushButton* button : {Button1, Button2, Button3, Button4, Button5})
        clickOnEnter(button, this);
    // Enter in a field presses its area's action, while that action is offered: Connect from
    // the connection fields, Attach from the attach fields.
    for (QLineEdit* field : {edtServerName, edtUserName, edtPassword})
        pressOnEnterIn(field, Button1, this);
    for (QLineEdit* field : {edtDatabaseFile, edtDatabaseName, edtLogFile})
        pressOnEnterIn(field, Button3, this);
}

void TForm1::fitToScreen() {
    const QScreen* s = screen();
    if (!s)
        return;
    const QRect available = s->availableGeometry();
    const QRect frameNow = frameGeometry();
    const QRect inner = geometry();
    const QMargins actual(inner.left() - frameNow.left(), inner.top() - frameNow.top(),
                          frameNow.right() - inner.right(), frameNow.bottom() - inner.bottom());
    const QMargins frame(
        std::max(actual.left(), kFrameEstimate.left()), std::max(actual.top(), kFrameEstimate.top()),
        std::max(actual.right(), kFrameEstimate.right()), std::max(actual.bottom(), kFrameEstimate.bottom()));
    const WindowFit fit = fitWindow(kDesignSize, kSmallestSize, size(), available, frame);
    if (fit.resizable) {
        if (!isVisible()) // changing flags would hide a shown window
            setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, false);
        setMinimumSize(fit.minimum);
        setMaximumSize(fit.maximum);
        resize(fit.size);
    } else {
        setFixedSize(fit.size);
    }
    if (isVisible()) {
        const QRect frameAfter = frameGeometry();
        const QPoint inside = keepInside(frameAfter, available);
        if (inside != frameAfter.topLeft())
            move(inside);
    }
}

void TForm1::placeListArea() {
    // At the design size every value here is the design's; a resizable window gives the
    // list (and the group around it) what it gains or loses, the buttons and the contact
    // line keep their places at its bottom right and bottom left.
    const int w = width();
    const int h = height();
    Panel1->resize(w, Panel1->height());
    GroupBox1->resize(w - 16, GroupBox1->height());
    placeAcrossTheWidth(std::max(0, kDesignSize.width() - w));
    GroupBox2->setGeometry(8, 180, w - 16, h - 188);
    const int gw = GroupBox2->width();
    const int gh = GroupBox2->height();
    DBGrid1->setGeometry(16, 24, gw - 28, gh - 72);
    Button5->move(gw - 168, gh - 42);
    Button4->move(gw - 87, gh - 42);
    Label7->move(16, gh - 33);
}

void TForm1::placeAcrossTheWidth(int narrower) {
    // Narrower than designed (a large scale on a small screen): the entry fields give up the
    // width, each in proportion to its design width, and every control after them moves left
    // by what they gave, so Connect, Disconnect, Select and Attach stay inside the window.
    // Design widths: Server Name 153, User Name 107, Password 107; Database File and Log File
    // 339 each, sharing one column. At the design width every place is the design's.
    const int fields = 153 + 107 + 107;
    const int server = 153 - narrower * 153 / fields;
    const int user = 107 - narrower * 107 / fields;
    const int password = 107 - (narrower - (153 - server) - (107 - user));
    edtServerName->setGeometry(88, 16, server, 21);
    Label2->move(88 + server + 15, 16);
    edtUserName->setGeometry(Label2->x() + 62, 16, user, 21);
    Label3->move(edtUserName->geometry().right() + 1 + 15, 16);
    edtPassword->setGeometry(Label3->x() + 56, 16, password, 21);
    Button1->move(edtPassword->geometry().right() + 1 + 6, 16);
    Button2->move(Button1->x() + 81, 16);

    // Attach Database: the file fields give up the width, the right column moves left.
    const int file = 339 - narrower;
    edtDatabaseFile->setGeometry(91, 32, file, 21);
    edtLogFile->setGeometry(91, 72, file, 21);
    SpeedButton1->move(91 + file + 6, 31);
    SpeedButton2->move(91 + file + 6, 71);
    Label5->move(477 - narrower, 32);
    edtDatabaseName->move(563 - narrower, 32);
    RzMenuButton1->move(563 - narrower, 72);
    Button3->move(682 - narrower, 72);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (GroupBox2)
        placeListArea();
}

bool TForm1::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Once shown, the real frame and screen are known: fit again (a frame larger than the
    // estimate, or a smaller screen, can make the design size too large).
    if (event->type() == QEvent::Show) {
        fitToScreen();
        if (QWindow* window = windowHandle()) {
            connect(window, &QWindow::screenChanged, this, &TForm1::fitToScreen, Qt::UniqueConnection);
        }
    }
    // A presets file that could not be used is told once, over the shown window.
    if (event->type() == QEvent::Show && !presetsProblem_.isEmpty())
        QTimer::singleShot(0, this, &TForm1::tellPresetsProblem);
    // Reading the icon theme takes longer than building the window: the first paint comes
    // first, with the built-in icon, and the theme's icon replaces it right after.
    if (event->type() == QEvent::Paint && !themeIconAsked_) {
        themeIconAsked_ = true;
        QTimer::singleShot(0, this, &TForm1::adoptThemeIcon);
    }
    return handled;
}

void TForm1::adoptThemeIcon() {
    const QIcon themed = themeApplicationIcon();
    if (themed.isNull())
        return;
    QApplication::setWindowIcon(themed);
    setWindowIcon(themed);
    TrayIcon1->setIcon(themed);
}

void TForm1::wireEvents() {
    // The data objects call their handlers from inside open() and close(), not from the
    // event loop, so they are not guarded here: a failing after-connect must fail open().
    afterConnectHook_ = installCallback(*ADOConnection1, &AdoConnection::setAfterConnect,
                                        [this] { ADOConnection1AfterConnect(nullptr); });
    afterDisconnectHook_ = installCallback(*ADOConnection1, &AdoConnection::setAfterDisconnect,
                                           [this] { ADOConnection1AfterDisconnect(nullptr); });

    wire(this, Button1, &QPushButton::clicked, &TForm1::Button1Click);
    wire(this, Button2, &QPushButton::clicked, &TForm1::Button2Click);
    wire(this, SpeedButton1, &QToolButton::clicked, &TForm1::SpeedButton1Click);
    wire(this, SpeedButton2, &QToolButton::clicked, &TForm1::SpeedButton2Click);
    wire(this, Button3, &QPushButton::clicked, &TForm1::Button3Click);
    wire(this, Button4, &QPushButton::clicked, &TForm1::Button4Click);
    wire(this, Button5, &QPushButton::clicked, &TForm1::Button5Click);
    wireDeferred(this, N1, &QAction::triggered, &TForm1::N1Click);
    wireDeferred(this, N2, &QAction::triggered, &TForm1::N2Click);
    wireDeferred(this, EditPresetsItem, &QAction::triggered, &TForm1::EditPresetsClick);
    // A presets file's items are wired as offerPresets makes them (PresetItemClick).
    wire(this, ApplicationEvents1, &ApplicationEvents::minimize, &TForm1::ApplicationEvents1Minimize);
    wire(this, TrayIcon1, &TrayIcon::dblClick, &TForm1::TrayIcon1DblClick);
    // The close query is closeEvent below.
}

void TForm1::offerPresets(const QList<PresetEntry>& presets, bool builtIn) {
    presets_ = presets;
    for (QAction* item : PopupMenu1->actions())
        PopupMenu1->removeAction(item);
    // Later, not now: this can run inside the handler of a menu item.
    for (QAction* item : std::exchange(filePresetItems_, {}))
        item->deleteLater();
    if (builtIn) {
        PopupMenu1->addActions({N1, N2});
    } else {
        for (qsizetype i = 0; i < presets.size(); ++i) {
            QAction* item = makePresetItem(this, QStringLiteral("PresetItem%1").arg(i + 1),
                                           presets[i].caption, PopupMenu1->fontMetrics());
            item->setData(int(i)); // its preset in presets_
            wireDeferred(this, item, &QAction::triggered, &TForm1::PresetItemClick);
            filePresetItems_ << item;
        }
        PopupMenu1->addActions(filePresetItems_);
    }
    if (!presets.isEmpty())
        PopupMenu1->addAction(presetsSeparator_);
    PopupMenu1->addAction(EditPresetsItem);
    // The D-Bus tray exports a copy of the menu's items: it takes the new ones.
    TrayIcon1->setPopupMenu(PopupMenu1);
}

void TForm1::FormCloseQuery(QObject*, bool& CanClose) {
    // Runs after-disconnect when open; nothing when closed. Closing stays allowed.
    ADOConnection1->close();
    (void)CanClose;
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    runGuarded([&] { FormCloseQuery(this, canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    // Nothing outlives the window: a box still open (an action's error, shown while the
    // window closed) closes as its OK would, and the program ends (main.cpp).
    closeOpenBoxes();
    emit closed();
}

void endApplicationWithWindow(TForm1& window) {
    // Queued: the close may come inside a box's event loop, which closeOpenBoxes has just
    // asked to end; the quit then ends every loop still running.
    QObject::connect(&window, &TForm1::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace korvane
