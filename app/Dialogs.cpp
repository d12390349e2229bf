// The message box, the error report, the handler guard and the user-action scope. Boxes go
// to the recorder when one is installed (tests), otherwise they are shown modally.
#include "app/Dialogs.h"

#include "app/Application.h"
#include "connection/DataAccess.h"
#include "connection/ErrorDetails.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <exception>
#include <utility>

namespace korvane {

namespace {

DetailedBoxRecorder& recorder() {
    static DetailedBoxRecorder r;
    return r;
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

// Drops the events of a user's hand: while a scope drains what arrived during its handler,
// every click, key and wheel turn; at other times, the double-click event on a button a
// scope has watched (Qt turns the second press of a double click into that event alone, so
// the button never goes down a second time and its release clicks nothing). While draining
// it also holds back the widgets' requests to repaint (posted by Qt when a widget changed):
// the drain is there to discard input, and painting the window inside it would make every
// click wait for a paint the ordinary event loop does right after anyway. The requests held
// back are posted again when the drain ends, so nothing that changed goes unpainted. Only
// the drain's own pass holds them: a window with an event loop of its own opened meanwhile
// (a modal box) paints as usual.
class InputFilter : public QObject {
  public:
    bool draining = false;
    int drainLoopLevel = 0; // the event-loop depth the drain runs at

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            if (draining || watched->property(kWatched).toBool())
                return true;
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return draining;
        case QEvent::UpdateRequest:
            if (!draining || !watched->isWidgetType() ||
                QThread::currentThread()->loopLevel() != drainLoopLevel)
                return false;
            if (!heldUpdates_.contains(watched))
                heldUpdates_.append(watched);
            return true;
        default:
            return false;
        }
    }

    // The repaint requests held back during the drain, posted again for the event loop (as
    // Qt posts them: after the input and the other work waiting).
    void releaseHeldUpdates() {
        const QList<QPointer<QObject>> held = std::exchange(heldUpdates_, {});
        for (const QPointer<QObject>& widget : held)
            if (widget)
                QCoreApplication::postEvent(widget, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    }

    static constexpr const char* kWatched = "korvaneOneActionPerClick";

  private:
    QList<QPointer<QObject>> heldUpdates_;
};

InputFilter* inputFilter() {
    static QPointer<InputFilter> filter;
    if (!filter && QCoreApplication::instance() != nullptr) {
        filter = new InputFilter;
        filter->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
    return filter;
}

} // namespace

void ShowMessage(const QString& text, const QString& details) {
    showBox(BoxKind::Message, text, details);
}

void ShowErrorReport(const QString& text, const QString& details) {
    showBox(BoxKind::Error, withTrailingFullStop(text), details);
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

UserActionScope::UserActionScope(QObject* sender) {
    InputFilter* filter = inputFilter();
    if (filter != nullptr && qobject_cast<QAbstractButton*>(sender) != nullptr)
        sender->setProperty(InputFilter::kWatched, true);
}

UserActionScope::~UserActionScope() {
    // What the user did while the window was blocked is still queued (the window system
    // kept it); deliver it now with the filter dropping input, so it is discarded rather
    // than replayed against a window that has changed under it.
    InputFilter* filter = inputFilter();
    if (filter == nullptr || filter->draining)
        return;
    filter->draining = true;
    filter->drainLoopLevel = QThread::currentThread()->loopLevel();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    filter->draining = false;
    filter->releaseHeldUpdates();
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

} // namespace korvane
