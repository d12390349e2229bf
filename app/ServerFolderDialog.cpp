// The server's folders in a dialog: a path field, the folder's entries, Up, and this
// computer's picker offered when the server will not list.
#include "app/ServerFolderDialog.h"

#include "connection/DataAccess.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// Item data slot that says whether an entry is a folder. showListing writes it and activateEntry
// reads it back, so the item's text can stay the bare name.
constexpr int folderRole = Qt::UserRole;

QString titleFor(ServerFileKind kind) {
    return kind == ServerFileKind::Log ? u"Log File on the Server"_s : u"Database File on the Server"_s;
}

QString deniedMessage(const QString& why) {
    return u"The server does not let this login list its folders: %1\nUse this computer's picker instead, or "
           u"type the path as the server sees it."_s.arg(why);
}

QString failedMessage(const QString& why) {
    return u"The server could not list the folder: %1"_s.arg(why);
}

} // namespace

// The returned function holds the connection by reference, so the connection must outlive every
// copy of it. A DbError comes back inside the answer; any other exception passes through to the
// caller.
ServerRunner serverRunner(AdoConnection& connection) {
    return [&connection](const QString& query) {
        ServerAnswer answer;
        try {
            AdoQuery q(connection);
            q.setSql(query);
            q.open();
            for (int row = 0; row < q.recordCount(); ++row) {
                QStringList cells;
                // A cell without a value becomes an empty string instead of being skipped, so each
                // row keeps columnCount() cells and later columns keep their positions.
                for (int column = 0; column < q.columnCount(); ++column)
                    cells << q.value(row, column).value_or(QString());
                answer.rows << cells;
            }
        } catch (const DbError& e) {
            answer.error = e.message();
            // One permission error among the records is enough, wherever it stands in the list.
            // With no records at all, denied is false and the dialog words it as an ordinary
            // failure.
            answer.denied = std::any_of(e.records().begin(), e.records().end(), [](const DbDiagnostic& d) {
                return isPermissionError(d.nativeError);
            });
            answer.linkLost = e.linkLost();
        }
        return answer;
    };
}

// The browser is kept by reference and asked again on each action, so it must outlive the dialog.
ServerFolderDialog::ServerFolderDialog(ServerFolders& browser, ServerFileKind kind, QWidget* parent)
    : QDialog(parent), browser_(browser) {
    setObjectName(u"ServerFolderDialog"_s);
    setWindowTitle(titleFor(kind));
    setAccessibleName(titleFor(kind));
    setModal(true);
    // Qt can end the application when the last visible window with this attribute closes; clearing
    // it leaves this dialog out of that count.
    setAttribute(Qt::WA_QuitOnClose, false);

    PathLabel = new QLabel(u"&Path:"_s, this);
    PathLabel->setObjectName(u"PathLabel"_s);
    PathEdit = new QLineEdit(this);
    PathEdit->setObjectName(u"PathEdit"_s);
    PathEdit->setAccessibleName(u"Path on the server"_s);
    PathLabel->setBuddy(PathEdit);

    EntriesLabel = new QLabel(u"&Folders and files:"_s, this);
    EntriesLabel->setObjectName(u"EntriesLabel"_s);
    EntryList = new QListWidget(this);
    EntryList->setObjectName(u"EntryList"_s);
    EntryList->setAccessibleName(u"Folders and files on the server"_s);
    EntryList->setSelectionMode(QAbstractItemView::SingleSelection);
    EntriesLabel->setBuddy(EntryList);
    EntryList->installEventFilter(this);

    UpButton = new QPushButton(u"&Up"_s, this);
    UpButton->setObjectName(u"UpButton"_s);
    UpButton->setAccessibleName(u"Up one folder"_s);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(u"StatusLabel"_s);
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    LocalButton = new QPushButton(u"This &Computer's Picker..."_s, this);
    LocalButton->setObjectName(u"LocalButton"_s);
    LocalButton->setAccessibleName(u"Pick the file on this computer instead"_s);
    LocalButton->hide();

    Buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(u"Buttons"_s);
    OpenButton = Buttons->button(QDialogButtonBox::Open);
    OpenButton->setObjectName(u"OpenButton"_s);
    OpenButton->setAccessibleName(u"Open"_s);
    CancelButton = Buttons->button(QDialogButtonBox::Cancel);
    CancelButton->setObjectName(u"CancelButton"_s);
    CancelButton->setAccessibleName(u"Cancel"_s);
    // Enter in the path field accepts the typed path; Escape cancels (the dialog's own key).
    OpenButton->setDefault(true);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(PathLabel);
    pathRow->addWidget(PathEdit, 1);
    pathRow->addWidget(UpButton);
    auto* lower = new QHBoxLayout;
    lower->addWidget(LocalButton);
    lower->addStretch();
    lower->addWidget(Buttons);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(pathRow);
    whole->addWidget(EntriesLabel);
    whole->addWidget(EntryList, 1);
    whole->addWidget(StatusLabel);
    whole->addLayout(lower);
    // Tab goes from the path straight to the list, although Up sits beside the path on screen. Six
    // controls make five linked pairs, so the loop stops at i = 4.
    const QList<QWidget*> order = {PathEdit, EntryList, UpButton, LocalButton, OpenButton, CancelButton};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    resize(520, 380);

    connect(UpButton, &QPushButton::clicked, this, &ServerFolderDialog::goUp);
    connect(OpenButton, &QPushButton::clicked, this, &ServerFolderDialog::acceptPath);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The code 2 differs from Rejected (0) and Accepted (1), so execute can tell the three endings
    // apart from the result alone.
    connect(LocalButton, &QPushButton::clicked, this, [this] { done(UseLocalPicker); });
    connect(EntryList, &QListWidget::itemDoubleClicked, this, &ServerFolderDialog::activateEntry);

    // The listing comes first because it also writes or clears the status line; in the other order
    // it would wipe out the error text.
    showListing();
    showProblem();
    // isHidden() reads the button's own flag. isVisible() would be false here in either case,
    // since the dialog itself is not shown yet.
    if (!LocalButton->isHidden())
        LocalButton->setFocus();
    else if (EntryList->count() > 0)
        EntryList->setFocus();
    else
        PathEdit->setFocus();
}

void ServerFolderDialog::showListing() {
    // Clearing, filling and choosing the first row emit no list signals. The clear deletes the old
    // items, so an item pointer taken before this call is dead after it.
    const QSignalBlocker quiet(EntryList);
    EntryList->clear();
    for (const ServerEntry& entry : browser_.entries()) {
        auto* item = new QListWidgetItem(
            style()->standardIcon(entry.folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon), entry.name,
            EntryList);
        item->setData(folderRole, entry.folder);
        item->setData(Qt::AccessibleTextRole, entry.folder ? entry.name + u", folder"_s : entry.name);
    }
    // The first entry current, so Enter and the arrows act on the list at once.
    if (EntryList->count() > 0)
        EntryList->setCurrentRow(0);
    PathEdit->setText(browser_.folder());
    // acceptPath relies on this flag to tell a path the user typed from one the dialog put there.
    PathEdit->setModified(false);
    UpButton->setEnabled(browser_.canGoUp());
    // Drives are tested first, so an empty drive list still reads as the drives and not as an
    // empty folder.
    if (browser_.atDrives())
        StatusLabel->setText(u"The server's drives"_s);
    else if (EntryList->count() == 0)
        StatusLabel->setText(u"No folders or matching files here"_s);
    else
        StatusLabel->clear();
}

void ServerFolderDialog::showProblem() {
    if (browser_.problem().isEmpty())
        return;
    StatusLabel->setText(browser_.denied() ? deniedMessage(browser_.problem())
                                           : failedMessage(browser_.problem()));
    // Once the server has refused, this computer's picker stays on offer.
    LocalButton->show();
}

// Chosen stores the path before accept() closes the dialog. Missing and Failed leave the old
// entries and the path text in place, so the user can correct the path; only Failed offers this
// computer's picker.
void ServerFolderDialog::follow(const ServerFolders::Accepted& accepted) {
    switch (accepted.outcome) {
    case ServerFolders::Outcome::Chosen:
        chosen_ = accepted.path;
        accept();
        return;
    case ServerFolders::Outcome::Opened:
        showListing();
        EntryList->setFocus();
        return;
    case ServerFolders::Outcome::Missing:
        StatusLabel->setText(browser_.problem());
        PathEdit->setFocus();
        return;
    case ServerFolders::Outcome::Failed:
        showProblem();
        return;
    }
}

void ServerFolderDialog::acceptPath() {
    // What was typed, else the entry selected in the list, else the folder shown again.
    if (!PathEdit->isModified()) {
        if (const QListWidgetItem* item = EntryList->currentItem()) {
            activateEntry(item);
            return;
        }
    }
    // Also reached with unedited text when the list has no current entry, which is how the field's
    // path set by execute can be taken as it stands.
    const QString typed = PathEdit->text().trimmed();
    if (typed.isEmpty())
        return;
    // The folder already shown is read again from the server, not passed to accept, so Open on an
    // unchanged path works as a refresh.
    if (typed == browser_.folder()) {
        if (browser_.open(typed))
            showListing();
        else
            showProblem();
        return;
    }
    follow(browser_.accept(typed));
}

void ServerFolderDialog::activateEntry(const QListWidgetItem* item) {
    if (!item)
        return;
    // The name and the flag are copied out before follow runs, because an Opened outcome rebuilds
    // the list and deletes this item.
    follow(browser_.activate({item->text(), item->data(folderRole).toBool()}));
}

void ServerFolderDialog::goUp() {
    if (browser_.up()) {
        showListing();
        EntryList->setFocus();
    } else {
        showProblem();
    }
}

bool ServerFolderDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EntryList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            activateEntry(EntryList->currentItem());
            return true;
        }
        if (key == Qt::Key_Backspace) {
            // A key press bypasses the button, so its enabled state is checked here. The key is
            // swallowed even when there is no folder above.
            if (UpButton->isEnabled())
                goUp();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

ServerFilePicker::Pick ServerFilePicker::execute(QWidget* parent, ServerRunner run, const QString& filter,
                                                 ServerFileKind kind, const QString& fieldPath) {
    // Recorded before the waiting answer is looked at, so a canned run is counted too, with
    // roundTrips left at 0.
    lastRun_ = Run{filter, kind, fieldPath};
    ++runCount_;
    // The exchange empties the slot, so one prepared answer serves one call.
    if (nextAnswer_)
        return *std::exchange(nextAnswer_, std::nullopt);

    // Declared before the dialog, so it is destroyed after it and the dialog's reference stays
    // valid.
    ServerFolders browser(std::move(run), filterPatterns(filter));
    browser.start(fieldPath, kind);
    ServerFolderDialog dialog(browser, kind, parent);
    // Nothing listed: the field's path stays there to be taken or edited.
    if (browser.folder().isEmpty() && !browser.atDrives())
        dialog.PathEdit->setText(fieldPath);
    int result = QDialog::Rejected;
    if (driver_) {
        dialog.show();
        driver_(dialog);
        if (dialog.isVisible())
            dialog.reject();
        result = dialog.result();
    } else {
        result = dialog.exec();
    }
    // Read after the dialog has closed, so queries made while browsing count along with those of
    // the start.
    lastRun_->roundTrips = browser.roundTrips();
    if (result == ServerFolderDialog::UseLocalPicker)
        return {Pick::Outcome::UseLocal};
    // An accepted dialog with an empty path falls through to Cancelled, so a Chosen from the
    // dialog carries a path.
    if (result == QDialog::Accepted && !dialog.chosen().isEmpty())
        return {Pick::Outcome::Chosen, dialog.chosen()};
    return {Pick::Outcome::Cancelled};
}

} // namespace korvane
