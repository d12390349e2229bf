// A push button with a drop-down arrow that only opens its menu: a left press, or from the
// keyboard Space, Enter, Alt+Down or F4 while it has the focus. It has no click action of
// its own. Screen readers see it as a menu button whose menu is its child while open.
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

// Whether this key opens the drop-down menu of a focused menu button. Pure.
bool opensDropDown(int key, Qt::KeyboardModifiers modifiers);

class MenuButton : public QPushButton {
    Q_OBJECT

  public:
    explicit MenuButton(QWidget* parent = nullptr);

    void setDropDownMenu(QMenu* menu);
    QMenu* dropDownMenu() const { return menu_; }

    // Opens the menu at dropDownPosition() without blocking. From the keyboard the first
    // item is made current, so the arrow keys and Enter work at once and a screen reader
    // has an item to announce.
    enum class OpenedBy { Pointer, Keyboard };
    void openMenu(OpenedBy by = OpenedBy::Pointer);
    // Whether the menu is open from this button (not from the tray, which shares it).
    bool menuOpen() const { return open_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    QMenu* menu_ = nullptr;
    bool open_ = false;
};

} // namespace korvane
