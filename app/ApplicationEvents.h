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
    // Shows the watched window hidden in the tray as it was before it was minimised. Its
    // minimised state is cleared first, so it is never mapped with an Iconic initial state
    // (which the window manager would honour by iconifying it again); that clearing is the
    // program's own, not a window manager's report, and is not turned back into minimised.
    void restoreShown();

  signals:
    void minimize();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_ = nullptr;
    bool restoring_ = false;
};

} // namespace korvane
