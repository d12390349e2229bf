// The user-action scope: one action per click, and what arrived while the window was blocked
// dropped instead of acting on whatever the window shows by then.
#include "app/ActionGuard.h"

#include "app/BusyIndicator.h"
#include "app/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QThread>
#include <utility>

namespace korvane {

namespace {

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

// Detach acts on whatever row is current when it is pressed; after a detach that row is the
// one the re-read made current.
bool actsOnTheCurrentRow(const QObject* sender) {
    return sender != nullptr && sender->objectName() == QLatin1StringView("Button4");
}

struct LastRowAction {
    QPointer<QObject> button; // the button of the last row action (each window has its own)
    QElapsedTimer sinceEnd;   // invalid until a row action has ended
    bool rowChosenSince = false;
};

LastRowAction& lastRowAction() {
    static LastRowAction last;
    return last;
}

// A press of a row action that only repeats the last one on a row nobody chose.
bool repeatsOnARowNotChosen(const QObject* sender) {
    const LastRowAction& last = lastRowAction();
    return actsOnTheCurrentRow(sender) && last.button == sender && last.sinceEnd.isValid() &&
           !last.rowChosenSince && last.sinceEnd.elapsed() < QApplication::doubleClickInterval();
}

} // namespace

void noteRowChosenByUser() {
    lastRowAction().rowChosenSince = true;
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

void runWiredHandler(HandlerRole role, QObject* sender, const std::function<void()>& handler) {
    installWindowWaiter();
    if (role == HandlerRole::UserAction && windowWaitsForServer()) {
        // The window is waiting for a server call and stays alive meanwhile. A press on it
        // (a screen reader's Press reaches a button without an input event) is input held
        // back, dropped as the rest; a menu item (the tray icon's presets) waits its turn:
        // one action at a time, each after the one before has ended.
        if (qobject_cast<QAbstractButton*>(sender) != nullptr)
            return;
        // The handler refers to the wiring's connection, which lives as long as its sender.
        const QPointer<QObject> alive(sender);
        runWhenServerIdle([role, alive, handler] {
            if (alive)
                runWiredHandler(role, alive, handler);
        });
        return;
    }
    if (role == HandlerRole::UserAction && repeatsOnARowNotChosen(sender))
        return;
    const ActionUnderWay underWay;
    runGuarded([&] {
        if (role == HandlerRole::Passive) {
            handler();
            return;
        }
        const UserActionScope action(sender);
        handler();
    });
    if (role == HandlerRole::UserAction && actsOnTheCurrentRow(sender)) {
        lastRowAction().button = sender;
        lastRowAction().sinceEnd.start();
        lastRowAction().rowChosenSince = false;
    } else if (role == HandlerRole::UserAction) {
        // Another action came between (an attach, whose lookup may land on the very row the
        // last re-read made current): the next Detach is no repeat of the last one.
        noteRowChosenByUser();
    }
}

} // namespace korvane
