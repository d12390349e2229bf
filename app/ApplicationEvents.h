// The application-events sink: raises minimise whenever the watched main window becomes
// minimised, whether from the title bar, the system menu, the window manager or code.
#pragma once

#include <QObject>

class QWidget;

namespace korvane {

class ApplicationEvents : public QObject {
    Q_OBJECT

  public:
    explicit ApplicationEvents(QObject* parent = nullptr);

    // Watches this window's state changes; one window at a time.
    void watch(QWidget* window);
    // Shows the watched window hidden in the tray (or minimised) as it was before it was
    // minimised. It is never mapped with an Iconic initial state, which a window manager
    // honours by iconifying it again (xfwm4 often, openbox under load): its hints say Normal
    // before anything maps it, and then its minimised state is cleared and it is shown. That
    // clearing is the program's own, not a window manager's report, and is not turned back
    // into minimised; nor is an iconify that comes before the restored window was ever exposed.
    void restoreShown();

  signals:
    void minimize();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_ = nullptr;
    bool restoring_ = false;
    // From a restore until the window is first exposed again: a window manager's iconify
    // then is the map gone wrong, not the user's minimise.
    bool awaitingExpose_ = false;
};

// Says "start in the Normal state" in an X11 window's WM_HINTS, keeping its other hints,
// before a map that could otherwise still read Iconic there: Qt maps a window on leaving the
// minimised state first and updates its hints after, and a window manager reads the hints
// as it handles the map. Nothing off X11 or where the window has no native window yet.
void setNormalInitialState(QWidget* window);

} // namespace korvane
