// A push button with a drop-down arrow that only opens its menu (left press, or F4 while it
// has focus). It has no click action of its own.
#pragma once

#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>

class QMenu;

namespace korvane {

// Where the menu opens: below the button, left edges aligned; when that would run past the
// screen's right edge, right edges aligned instead. All in global coordinates. Pure.
QPoint dropDownPosition(const QRect& button, const QSize& menu, const QRect& screen);

class MenuButton : public QPushButton {
    Q_OBJECT

  public:
    explicit MenuButton(QWidget* parent = nullptr);

    void setDropDownMenu(QMenu* menu);
    QMenu* dropDownMenu() const { return menu_; }

    // Opens the menu at dropDownPosition() without blocking.
    void openMenu();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QMenu* menu_ = nullptr;
};

} // namespace korvane
