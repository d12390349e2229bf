// The main window: every component of the design as a named member, every behaviour as a
// handler. Handler bodies live in app/, one file per concern (ConnectHandlers.cpp,
// MaintenanceHandlers.cpp, PickerHandlers.cpp, TrayHandlers.cpp); this file and Unit1.cpp hold
// only the design, the wiring, and fitting the window to a screen too small for its design size.
#pragma once

#include "app/CallbackGuard.h"
#include "maintenance/PresetFile.h"

#include <QWidget>
#include <memory>

class QFrame;
class QPushButton;
class QLineEdit;
class QLabel;
class QGroupBox;
class QToolButton;
class QTableView;
class QMenu;
class QAction;
class QCloseEvent;
class QResizeEvent;

namespace korvane {

class AdoConnection;
class AdoQuery;
class AdoCommand;
class DataSource;        // table model binding ADOQuery1 to DBGrid1 (app/DataSource.h)
class OpenDialog;        // the one shared file-open dialog (app/OpenDialog.h)
class MenuButton;        // drop-down button that opens its menu (app/MenuButton.h)
class ApplicationEvents; // raises "minimise" for the application (app/ApplicationEvents.h)
class TrayIcon;          // the notification-area icon (app/TrayIcon.h)

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The 35 components, in design order. Widgets carry objectName = member name.
    QFrame* Panel1 = nullptr;                        // connection bar across the top
    QPushButton* Button1 = nullptr;                  // "Connect"
    QPushButton* Button2 = nullptr;                  // "Disconnect"
    QLineEdit* edtPassword = nullptr;                // password of a SQL login (masked)
    QLineEdit* edtServerName = nullptr;              // server name, "." at start
    QLineEdit* edtUserName = nullptr;                // SQL login; empty: integrated login
    QLabel* Label1 = nullptr;                        // "Server Name:"
    QLabel* Label2 = nullptr;                        // "User Name:"
    QLabel* Label3 = nullptr;                        // "Password:"
    QGroupBox* GroupBox1 = nullptr;                  // "Attach Database"
    QLabel* Label4 = nullptr;                        // "Database File:"
    QLineEdit* edtDatabaseFile = nullptr;            // data file to attach
    QToolButton* SpeedButton1 = nullptr;             // "...": picks the data file
    QLabel* Label5 = nullptr;                        // "Database Name:"
    QLineEdit* edtDatabaseName = nullptr;            // name to attach under
    QPushButton* Button3 = nullptr;                  // "Attach"
    QGroupBox* GroupBox2 = nullptr;                  // "Detach Database"
    QTableView* DBGrid1 = nullptr;                   // the database list (name, data file)
    QPushButton* Button4 = nullptr;                  // "Detach": the list's current row
    std::unique_ptr<AdoConnection> ADOConnection1;   // the one server connection
    std::unique_ptr<AdoQuery> ADOQuery1;             // the list query's snapshot
    std::unique_ptr<AdoCommand> ADOCommand1;         // runs attach and detach
    DataSource* DataSource1 = nullptr;               // binds ADOQuery1 to DBGrid1
    OpenDialog* OpenDialog1 = nullptr;               // file picker of both "..." buttons
    QToolButton* SpeedButton2 = nullptr;             // "...": picks the log file
    QLineEdit* edtLogFile = nullptr;                 // log file to attach with (optional)
    QLabel* Label6 = nullptr;                        // "Log File:"
    QPushButton* Button5 = nullptr;                  // "Refresh"
    QLabel* Label7 = nullptr;                        // "Connect Us: " and the contact address
    MenuButton* RzMenuButton1 = nullptr;             // "Select": opens the presets menu
    QMenu* PopupMenu1 = nullptr;                     // the presets menu (also the tray's)
    QAction* N1 = nullptr;                           // preset "current" (Persian caption)
    QAction* N2 = nullptr;                           // preset "cheques and bank" (Persian)
    TrayIcon* TrayIcon1 = nullptr;                   // notification-area icon
    ApplicationEvents* ApplicationEvents1 = nullptr; // raises "minimise"
    // Beyond the design: the user's own presets (maintenance/PresetFile.h) share PopupMenu1.
    // N1 and N2 are its items while the presets are the built-in ones; a presets file's
    // presets get items of their own ("PresetItem1", ...), and "Edit Presets..." follows them.
    QAction* EditPresetsItem = nullptr; // "Edit Presets...": opens the presets editor

    // The 14 handlers. Sender is the component that raised the event; none uses it.
    void ADOConnection1AfterConnect(QObject* Sender);     // ConnectHandlers.cpp + list load
    void ADOConnection1AfterDisconnect(QObject* Sender);  // ConnectHandlers.cpp
    void Button1Click(QObject* Sender);                   // ConnectHandlers.cpp
    void Button2Click(QObject* Sender);                   // ConnectHandlers.cpp
    void FormCloseQuery(QObject* Sender, bool& CanClose); // app/Unit1.cpp
    void SpeedButton1Click(QObject* Sender);              // PickerHandlers.cpp
    void SpeedButton2Click(QObject* Sender);              // PickerHandlers.cpp
    void Button3Click(QObject* Sender);                   // MaintenanceHandlers.cpp
    void Button4Click(QObject* Sender);                   // MaintenanceHandlers.cpp
    void Button5Click(QObject* Sender);                   // MaintenanceHandlers.cpp
    void N1Click(QObject* Sender);                        // MaintenanceHandlers.cpp
    void N2Click(QObject* Sender);                        // MaintenanceHandlers.cpp
    void ApplicationEvents1Minimize(QObject* Sender);     // app/TrayHandlers.cpp
    void TrayIcon1DblClick(QObject* Sender);              // app/TrayHandlers.cpp
    // Beyond the design, for the user's own presets (app/PresetsHandlers.cpp).
    void PresetItemClick(QObject* Sender);  // Sender: the item of the preset to run
    void EditPresetsClick(QObject* Sender); // opens the editor; a saved list fills the menus

    // The presets the menus offer now, in their order.
    const QList<PresetEntry>& offeredPresets() const { return presets_; }

  signals:
    // The window was closed (not hidden to the tray): the program ends with it.
    void closed();

  public:
  private:
    bool OpenServerConnection();               // ConnectHandlers.cpp
    void loadDatabaseList();                   // MaintenanceHandlers.cpp (the list load of after-connect)
    void runPreset(const PresetEntry& preset); // MaintenanceHandlers.cpp
    // Fills PopupMenu1 (and so the tray's menus) with the presets, a separator and "Edit
    // Presets..." (app/Unit1.cpp); builtIn: these are the built-in presets, offered as N1, N2.
    void offerPresets(const QList<PresetEntry>& presets, bool builtIn);
    void tellPresetsProblem(); // app/PresetsHandlers.cpp: a bad presets file, told once
    // The control states that follow the connection (ConnectHandlers.cpp).
    void offerServerActions();    // connected: Disconnect, Attach, Detach, Refresh; not Connect
    void withdrawServerActions(); // not connected: only Connect of the push buttons

    void createComponents();               // app/Unit1.cpp: the design values
    void describeForAssistiveTechnology(); // app/Unit1.cpp: names, buddies, keys
    void wireEvents();                     // app/Unit1.cpp: the event wiring table, nothing else

    // The design size where the screen holds it (fixed, as designed); otherwise no larger
    // than the screen's available area and resizable, the list taking or giving up room.
    void fitToScreen();
    void placeListArea(); // the parts that follow the window's size when it is resizable
    // The connection bar's and the attach area's controls when the window is `narrower`
    // pixels narrower than designed (0: the design's places).
    void placeAcrossTheWidth(int narrower);
    // The icon theme's application icon for the window and the tray, asked for once after
    // the first paint (the window starts with the built-in icon).
    void adoptThemeIcon();
    bool themeIconAsked_ = false;

    QList<PresetEntry> presets_;          // what the presets menu offers, in its order
    QList<QAction*> filePresetItems_;     // the items of a presets file's presets
    QAction* presetsSeparator_ = nullptr; // between the presets and "Edit Presets..."
    QString presetsProblem_;              // why the presets file was not read; told once shown

    // The connection's after-connect and after-disconnect hooks, unhooked when these go:
    // declared last, so they go before the connection and the widgets they call into.
    CallbackGuard afterConnectHook_;
    CallbackGuard afterDisconnectHook_;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
};

// The running application ends when the window closes (not when it hides in the tray),
// whatever else is still open: Qt's own rule waits for the last window, and a box still
// open, or a window of the tray icon's, is one more. For main(); tests of the window close it
// many times in one process.
void endApplicationWithWindow(TForm1& window);

} // namespace korvane
