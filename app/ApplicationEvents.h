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

  signals:
    void minimize();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_ = nullptr;
};

} // namespace korvane
