// The message box, the error report and the handler guard. Boxes go to the recorder when
// one is installed (tests), otherwise they are shown modally.
#include "Dialogs.h"

#include "Application.h"
#include "DataAccess.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace korvane {

namespace {

BoxRecorder& recorder() {
    static BoxRecorder r;
    return r;
}

void showBox(BoxKind kind, const QString& text) {
    const QString title = applicationTitle();
    if (recorder()) {
        recorder()(kind, title, text);
        return;
    }
    // Over the active window when there is one; when the main window is hidden in the tray
    // the box stands alone and must not end the application when it closes.
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.exec();
}

} // namespace

void ShowMessage(const QString& text) {
    showBox(BoxKind::Message, text);
}

void ShowErrorReport(const QString& text) {
    showBox(BoxKind::Error, withTrailingFullStop(text));
}

QString withTrailingFullStop(const QString& text) {
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

void runGuarded(const std::function<void()>& handler) {
    // Qt lets no exception cross its event loop, so every wired handler runs in here and an
    // escaping exception ends only that handler.
    try {
        handler();
    } catch (const DbError& e) {
        ShowErrorReport(e.message());
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("An unexpected failure ended the action"));
    }
}

void setBoxRecorder(BoxRecorder r) {
    recorder() = std::move(r);
}

} // namespace korvane
