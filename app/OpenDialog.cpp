// QFileDialog behind the designer-style open dialog, with its next-answer seam.
#include "app/OpenDialog.h"

#include "connection/DataAccess.h"
#include "maintenance/PathRules.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace korvane {

namespace {

// Qt's file dialog writes its own state (folders visited, view mode, sidebar) to the user's
// QtProject.conf when it is destroyed, and has no switch to stop it. The program keeps no
// state between runs: while one of these lives, Qt's user settings point to a folder that
// cannot exist, so that write fails quietly (and the dialog starts from its defaults). The
// user's own settings path comes back afterwards.
class QtUserSettingsSetAside {
  public:
    QtUserSettingsSetAside()
        : userFolder_(QFileInfo(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName())
                          .absolutePath()) {
        // /dev/null is no folder and none can be made under it, whoever runs the program.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
    ~QtUserSettingsSetAside() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userFolder_);
    }
    QtUserSettingsSetAside(const QtUserSettingsSetAside&) = delete;
    QtUserSettingsSetAside& operator=(const QtUserSettingsSetAside&) = delete;

  private:
    const QString userFolder_;
};

} // namespace

QStringList nameFiltersFromVclFilter(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        const QString shown = u'(' + patterns.join(u' ') + u')';
        // QFileDialog reads the patterns from the last bracketed group of the entry.
        if (description.endsWith(shown))
            result << description;
        else
            result << description + u' ' + shown;
    }
    return result;
}

QString preselectedName(const QString& filter, const QString& startFolder, const QString& lastFile) {
    if (lastFile.isEmpty() || startFolder.isEmpty())
        return {};
    const QFileInfo last(lastFile);
    if (QDir::cleanPath(last.absolutePath()) != QDir::cleanPath(QDir(startFolder).absolutePath()))
        return {};
    const QStringList parts = filter.split(u'|');
    QStringList patterns;
    if (parts.size() >= 2)
        for (const QString& p : parts[1].split(u';', Qt::SkipEmptyParts))
            if (const QString pattern = p.trimmed(); !pattern.isEmpty())
                patterns << pattern;
    if (!patterns.isEmpty() && !QDir::match(patterns, last.fileName()))
        return {};
    return last.fileName();
}

OpenDialog::OpenDialog(QObject* parent) : QObject(parent) {}

void OpenDialog::setFilter(const QString& filter) {
    filter_ = filter;
}
void OpenDialog::setInitialDir(const QString& dir) {
    initialDir_ = dir;
}
void OpenDialog::setFileName(const QString& fileName) {
    fileName_ = fileName;
}
void OpenDialog::setNextAnswer(std::optional<QString> answer) {
    nextAnswer_ = std::move(answer);
}

QString OpenDialog::startFolder() const {
    if (!initialDir_.isEmpty())
        return initialDir_;
    return fileName_.isEmpty() ? QString() : QFileInfo(fileName_).path();
}

bool OpenDialog::execute(QWidget* parent) {
    const QString selected = preselectedName(filter_, startFolder(), fileName_);
    lastRun_ = Run{filter_, initialDir_, fileName_, selected};
    ++runCount_;

    std::optional<QString> chosen;
    if (nextAnswer_) {
        chosen = *nextAnswer_;
        nextAnswer_.reset();
    } else {
        chosen = showDialog(parent, selected);
    }
    if (!chosen)
        return false;
    fileName_ = *chosen;
    // The next use starts where this one ended: in the chosen file's folder.
    const QFileInfo info(fileName_);
    if (info.isAbsolute())
        initialDir_ = QDir::toNativeSeparators(info.absolutePath());
    return true;
}

std::optional<QString> OpenDialog::showDialog(QWidget* parent, const QString& selected) {
    // Set aside before the dialog exists (it reads its state when made) until after it is gone
    // (it writes its state when destroyed).
    const QtUserSettingsSetAside noQtState;
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(nameFiltersFromVclFilter(filter_));
    if (const QString folder = startFolder(); !folder.isEmpty())
        dialog.setDirectory(folder);
    // Only the name: an absolute path here would override the starting folder.
    if (!selected.isEmpty())
        dialog.selectFile(selected);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

std::optional<QString> pickFile(OpenDialog& dialog, AdoConnection* connected, ServerFileKind kind,
                                const QString& fieldText, QWidget* parent) {
    const QString filter = (kind == ServerFileKind::Log ? logFileFilter : dataFileFilter).toString();
    // A connection the window held when an editor opened may have been lost since.
    if (connected && connected->connected()) {
        const ServerFilePicker::Pick pick =
            dialog.onServer().execute(parent, serverRunner(*connected), filter, kind, fieldText);
        if (pick.outcome == ServerFilePicker::Pick::Outcome::Chosen)
            return pick.path;
        if (pick.outcome == ServerFilePicker::Pick::Outcome::Cancelled)
            return std::nullopt;
    }
    dialog.setFilter(filter);
    if (kind == ServerFileKind::Data) {
        if (const QString folder = directoryPart(fieldText); directoryExists(folder))
            dialog.setInitialDir(folder);
    }
    if (!dialog.execute(parent))
        return std::nullopt;
    return dialog.fileName();
}

} // namespace korvane
