// The message box, the error report and the handler guard. Boxes go to the recorder when one
// is installed (tests), otherwise they are shown modally.
#include "app/Dialogs.h"

#include "app/Application.h"
#include "connection/DbError.h"
#include "connection/ErrorDetails.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <exception>
#include <utility>

namespace korvane {

namespace {

DetailedBoxRecorder& recorder() {
    static DetailedBoxRecorder r;
    return r;
}

OfferAnswerer& answerer() {
    static OfferAnswerer a;
    return a;
}

void showBox(BoxKind kind, const QString& text, const QString& details) {
    const QString title = applicationTitle();
    if (recorder()) {
        recorder()(kind, title, text, details);
        return;
    }
    // Over the active window when there is one; when the main window is hidden in the tray
    // the box stands alone and must not end the application when it closes.
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title,
                    wrappableText(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setAttribute(Qt::WA_QuitOnClose, false);
    if (!details.isEmpty())
        box.setDetailedText(details); // the "Show Details..." button
    box.exec();
}

} // namespace

void ShowMessage(const QString& text, const QString& details) {
    showBox(BoxKind::Message, text, details);
}

void ShowErrorReport(const QString& text, const QString& details) {
    showBox(BoxKind::Error, withTrailingFullStop(text), details);
}

bool ShowErrorOffer(const QString& text, const QString& details, const QString& offer,
                    const QString& action) {
    const QString title = applicationTitle();
    const QString shown = withTrailingFullStop(text);
    if (recorder()) {
        recorder()(BoxKind::Error, title, shown, details);
        return answerer() && answerer()(offer, action);
    }
    QMessageBox box(QMessageBox::Critical, title, wrappableText(shown), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.setInformativeText(offer);
    if (!details.isEmpty())
        box.setDetailedText(details);
    QPushButton* const chosen = box.addButton(action, QMessageBox::DestructiveRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == chosen;
}

QString withTrailingFullStop(const QString& text) {
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

QString wrappableText(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        out += c;
        if (c == u'/' || c == u'\\')
            out += QChar(0x200B); // ZERO WIDTH SPACE: a line may break here
    }
    return out;
}

void runGuarded(const std::function<void()>& handler) {
    // Qt lets no exception cross its event loop, so every wired handler runs in here and an
    // escaping exception ends only that handler.
    try {
        handler();
    } catch (const DbError& e) {
        ShowErrorReport(e.message(), errorDetails(e.records()));
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("An unexpected failure ended the action"));
    }
}

void setBoxRecorder(BoxRecorder r) {
    if (!r) {
        recorder() = {};
        return;
    }
    recorder() = [r = std::move(r)](BoxKind kind, const QString& title, const QString& text, const QString&) {
        r(kind, title, text);
    };
}

void setDetailedBoxRecorder(DetailedBoxRecorder r) {
    recorder() = std::move(r);
}

void setOfferAnswerer(OfferAnswerer a) {
    answerer() = std::move(a);
}

} // namespace korvane
