// The window's wait for a server call: a local event loop with the user's input held back,
// a busy cursor, and the "Working… Cancel" line.
#include "app/BusyIndicator.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

int waitDepth = 0;   // nested waits: a call made from inside another's wait (none expected)
int actionDepth = 0; // actions under way (ActionUnderWay)

std::vector<std::function<void()>>& idleActions() {
    static std::vector<std::function<void()>> actions;
    return actions;
}

// Runs the actions that waited for the server to be idle, from the event loop, one at a time:
// each may itself wait for a call, and those that come meanwhile wait again.
void runIdleActionsLater() {
    QTimer::singleShot(0, qApp, [] {
        while (!idleActions().empty() && !windowWaitsForServer() && actionDepth == 0) {
            std::function<void()> action = std::move(idleActions().front());
            idleActions().erase(idleActions().begin());
            action();
        }
    });
}

// The top-level window the user is working in: the active one, else the one holding the
// focus, else the first visible one (a menu is never it).
QWidget* windowOfTheUser() {
    if (QWidget* active = QApplication::activeWindow(); active && !qobject_cast<QMenu*>(active))
        return active;
    if (QWidget* focus = QApplication::focusWidget())
        return focus->window();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<QMenu*>(w) && !w->isHidden())
            return w;
    return nullptr;
}

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// The line at the foot of the window: what is going on, and the way out of it.
class Indicator : public QFrame {
  public:
    Indicator(QWidget* window, bool cancellable, std::function<void()> cancel)
        : QFrame(window), label_(new QLabel(u"Working\u2026"_s, this)),
          button_(new QPushButton(u"Cancel"_s, this)) {
        setObjectName(QLatin1StringView(kIndicatorName));
        setFrameShape(QFrame::StyledPanel);
        setAutoFillBackground(true);
        setAccessibleName(u"Working on the server"_s);
        setAccessibleDescription(u"The window waits for the server. Press Escape or Cancel to give up."_s);
        button_->setObjectName(QLatin1StringView(kIndicatorCancelName));
        button_->setAccessibleName(u"Cancel the server call"_s);
        button_->setEnabled(cancellable);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->addWidget(label_, 1);
        row->addWidget(button_);
        QObject::connect(button_, &QPushButton::clicked, this, std::move(cancel));
        const int height = sizeHint().height();
        setGeometry(0, window->height() - height, window->width(), height);
        raise();
        show();
        if (cancellable)
            button_->setFocus(Qt::OtherFocusReason);
    }

    void say(const QString& text) {
        label_->setText(text);
        button_->setEnabled(false);
    }

  private:
    QLabel* label_;
    QPushButton* button_;
};

// During the wait: the user's input to the application's windows is dropped (the indicator's
// own excepted, and menus such as the tray icon's), Escape asks to cancel, and a request to
// close a window waits with the rest.
class HoldBackInput : public QObject {
  public:
    explicit HoldBackInput(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    QPointer<QWidget> indicator;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->isWindow() && !qobject_cast<QMenu*>(w)) {
                event->ignore();
                return true;
            }
            return false;
        }
        if (!isUserInput(event->type()))
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr)
            // The window-system window passes its input on to its widgets, judged there; a
            // shortcut sent to an action would act at once: dropped.
            return event->type() == QEvent::Shortcut || event->type() == QEvent::ShortcutOverride;
        if (qobject_cast<QMenu*>(widget->window()) != nullptr)
            return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancel_();
            return true;
        }
        if (indicator && (widget == indicator || indicator->isAncestorOf(widget))) {
            if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                return key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter;
            }
            return false;
        }
        return true;
    }

  private:
    std::function<void()> cancel_;
};

} // namespace

ActionUnderWay::ActionUnderWay() {
    ++actionDepth;
}

ActionUnderWay::~ActionUnderWay() {
    if (--actionDepth == 0 && !idleActions().empty())
        runIdleActionsLater();
}

bool windowWaitsForServer() {
    return waitDepth > 0;
}

void runWhenServerIdle(std::function<void()> action) {
    if (!windowWaitsForServer()) {
        action();
        return;
    }
    idleActions().push_back(std::move(action));
}

void installWindowWaiter() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    setServerCallWaiter(&waitWithWindowAlive);
}

void waitWithWindowAlive(ServerCall& call) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        blockingWait(call);
        return;
    }
    // Most calls are over within a few milliseconds: for those, the window need not be kept
    // alive (nothing is seen to stop) and the cursor is not changed back and forth; input
    // that came meanwhile is dropped by the action's own drain (ActionGuard.h).
    if (call.waitFinished(std::chrono::steady_clock::now() + kQuietWait))
        return;
    ++waitDepth;
    QEventLoop loop;
    QPointer<Indicator> indicator;
    QPointer<QWidget> window = windowOfTheUser();
    QPointer<QWidget> focusBefore = QApplication::focusWidget();

    QTimer grace; // after a cancel: the link is closed when the server has not answered it
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, &loop, [&call] { call.closeLink(); });
    auto cancel = [&] {
        if (!call.cancellable() || call.cancelled())
            return;
        call.cancel();
        if (indicator)
            indicator->say(u"Cancelling\u2026"_s);
        grace.start(ServerCall::kCancelGrace);
    };

    HoldBackInput filter(cancel);
    qApp->installEventFilter(&filter);
    QApplication::setOverrideCursor(Qt::BusyCursor);

    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, &loop, [&] {
        if (window && window->isVisible()) {
            indicator = new Indicator(window, call.cancellable(), cancel);
            filter.indicator = indicator;
        }
    });
    show.start(kIndicatorDelay - kQuietWait);
    // The call's own bound: the driver cancels the statement then (and tells it as a time-out
    // when the server answers the cancel); when the server answers neither, the link is
    // closed after the grace.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, [&] {
        if (indicator && !call.cancelled())
            indicator->say(u"No answer from the server; cancelling\u2026"_s);
        grace.start(ServerCall::kCancelGrace);
    });
    if (call.cancelAt().count() > 0)
        bound.start(std::max(call.cancelAt() - kQuietWait, std::chrono::milliseconds(0)));

    call.whenFinished([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    if (!call.finished())
        loop.exec();
    // Should the loop have been ended otherwise (the application quitting), the call still
    // ends before what it uses goes.
    call.waitFinished(std::chrono::steady_clock::time_point::max());

    qApp->removeEventFilter(&filter);
    QApplication::restoreOverrideCursor();
    delete indicator;
    if (focusBefore && focusBefore->isVisible())
        focusBefore->setFocus(Qt::OtherFocusReason);
    if (--waitDepth == 0 && actionDepth == 0 && !idleActions().empty())
        runIdleActionsLater();
}

} // namespace korvane
