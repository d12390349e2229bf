// The main window: every component of the design as a named member, every behaviour as a
// handler. Handler bodies live with the subsystem that owns them (connection/, maintenance/,
// app/TrayHandlers.cpp); this file and Unit1.cpp hold only the design and the wiring.
#pragma once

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
    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLineEdit* edtPassword = nullptr;
    QLineEdit* edtServerName = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* edtDatabaseFile = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edtDatabaseName = nullptr;
    QPushButton* Button3 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPushButton* Button4 = nullptr;
    std::unique_ptr<AdoConnection> ADOConnection1;
    std::unique_ptr<AdoQuery> ADOQuery1;
    std::unique_ptr<AdoCommand> ADOCommand1;
    DataSource* DataSource1 = nullptr;
    OpenDialog* OpenDialog1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QLineEdit* edtLogFile = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* Button5 = nullptr;
    QLabel* Label7 = nullptr;
    MenuButton* RzMenuButton1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    TrayIcon* TrayIcon1 = nullptr;
    ApplicationEvents* ApplicationEvents1 = nullptr;

    // The 14 handlers. Sender is the component that raised the event; none uses it.
    void ADOConnection1AfterConnect(QObject* Sender);     // ConnectHandlers.cpp + list load
    void ADOConnection1AfterDisconnect(QObject* Sender);  // ConnectHandlers.cpp
    void Button1Click(QObject* Sender);                   // ConnectHandlers.cpp
    void Button2Click(QObject* Sender);                   // ConnectHandlers.cpp
    void FormCloseQuery(QObject* Sender, bool& CanClose); // app/Unit1.cpp
    void SpeedButton1Click(QObject* Sender);              // MaintenanceHandlers.cpp
    void SpeedButton2Click(QObject* Sender);              // MaintenanceHandlers.cpp
    void Button3Click(QObject* Sender);                   // MaintenanceHandlers.cpp
    void Button4Click(QObject* Sender);                   // MaintenanceHandlers.cpp
    void Button5Click(QObject* Sender);                   // MaintenanceHandlers.cpp
    void N1Click(QObject* Sender);                        // MaintenanceHandlers.cpp
    void N2Click(QObject* Sender);                        // MaintenanceHandlers.cpp
    void ApplicationEvents1Minimize(QObject* Sender);     // app/TrayHandlers.cpp
    void TrayIcon1DblClick(QObject* Sender);              // app/TrayHandlers.cpp

  private:
    bool OpenServerConnection(); // ConnectHandlers.cpp
    void loadDatabaseList();     // MaintenanceHandlers.cpp (the list load of after-connect)
    void runPreset(const QString& dataFile, const QString& logFile); // MaintenanceHandlers.cpp

    void createComponents(); // app/Unit1.cpp: the design values
    void wireEvents();       // app/Unit1.cpp: the event wiring table, nothing else

  protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace korvane
