// The dialog over the server's own folders that the "..." pickers open while a server is
// connected, and the picker object that runs it with its test seams.
#pragma once

#include "maintenance/ServerFolders.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace korvane {

class AdoConnection;

// Runs the browser's queries on the connection, one snapshot each; a server error becomes
// the answer's error (a lost link too: the connection has already closed itself).
ServerRunner serverRunner(AdoConnection& connection);

class ServerFolderDialog : public QDialog {
    Q_OBJECT

  public:
    // The result when the user asks for this computer's picker instead.
    static constexpr int UseLocalPicker = 2;

    // browser: started already (ServerFolders::start); the dialog shows where it stands.
    ServerFolderDialog(ServerFolders& browser, ServerFileKind kind, QWidget* parent);

    // The chosen file's path on the server, once accepted.
    const QString& chosen() const { return chosen_; }

    // The controls, objectName = member name.
    QLabel* PathLabel = nullptr;
    QLineEdit* PathEdit = nullptr; // the folder shown; a path typed here is accepted
    QLabel* EntriesLabel = nullptr;
    QListWidget* EntryList = nullptr; // the folder's folders, then its files that the filter admits
    QPushButton* UpButton = nullptr;
    QLabel* StatusLabel = nullptr;       // why the server did not list, or that nothing is here
    QPushButton* LocalButton = nullptr;  // this computer's picker instead; offered when a listing fails
    QDialogButtonBox* Buttons = nullptr; // Open: what was typed, else the entry selected
    QPushButton* OpenButton = nullptr;
    QPushButton* CancelButton = nullptr;

  protected:
    // Enter on the list opens or chooses its current entry (not the dialog's default button);
    // Backspace there goes up.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showListing();
    void showProblem();
    void acceptPath();
    void activateEntry(const QListWidgetItem* item);
    void goUp();
    void follow(const ServerFolders::Accepted& accepted);

    ServerFolders& browser_;
    QString chosen_;
};

// The server side of the window's pickers. One per window, kept by its OpenDialog.
class ServerFilePicker {
  public:
    struct Pick {
        enum class Outcome { Chosen, Cancelled, UseLocal } outcome;
        QString path{}; // the chosen file when Chosen
    };

    // Starts a browser in the field's folder (else the server's default for the kind) and
    // shows the dialog over parent.
    Pick execute(QWidget* parent, ServerRunner run, const QString& filter, ServerFileKind kind,
                 const QString& fieldPath);

    // Test seam: the next execute() shows nothing, asks the server nothing and answers this
    // (std::nullopt: no answer waits).
    void setNextAnswer(std::optional<Pick> answer) { nextAnswer_ = std::move(answer); }
    // Test seam: while set, the dialog is shown without a loop of its own and handed to the
    // driver, which presses its keys and buttons; if the driver leaves it open, it is cancelled.
    using Driver = std::function<void(ServerFolderDialog& dialog)>;
    void setDriver(Driver driver) { driver_ = std::move(driver); }

    // What the last execute() ran with, recorded for tests and for nothing else.
    struct Run {
        QString filter;
        ServerFileKind kind;
        QString fieldPath;
        int roundTrips = 0; // the server's queries while it ran
    };
    const std::optional<Run>& lastRun() const { return lastRun_; }
    int runCount() const { return runCount_; }

  private:
    std::optional<Pick> nextAnswer_;
    Driver driver_;
    std::optional<Run> lastRun_;
    int runCount_ = 0;
};

} // namespace korvane
