// QFileDialog behind the designer-style open dialog, with its next-answer seam.
#include "app/OpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace korvane {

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

bool OpenDialog::execute(QWidget* parent) {
    lastRun_ = Run{filter_, initialDir_, fileName_};
    ++runCount_;

    std::optional<QString> chosen;
    if (nextAnswer_) {
        chosen = *nextAnswer_;
        nextAnswer_.reset();
    } else {
        chosen = showDialog(parent);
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

std::optional<QString> OpenDialog::showDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(nameFiltersFromVclFilter(filter_));
    if (!initialDir_.isEmpty())
        dialog.setDirectory(initialDir_);
    else if (!fileName_.isEmpty())
        dialog.setDirectory(QFileInfo(fileName_).path());
    // Only the name: an absolute path here would override the starting folder.
    if (!fileName_.isEmpty())
        dialog.selectFile(QFileInfo(fileName_).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

} // namespace korvane
