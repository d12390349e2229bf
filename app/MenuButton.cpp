// The drop-down menu button. QPushButton::setMenu would open the menu itself with Qt's own
// placement; this one places it as the design asks and never emits a click.
#include "MenuButton.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace korvane {

QPoint dropDownPosition(const QRect& button, const QSize& menu, const QRect& screen) {
    const int top = button.bottom() + 1;
    if (button.left() + menu.width() - 1 > screen.right())
        return {button.right() + 1 - menu.width(), top};
    return {button.left(), top};
}

MenuButton::MenuButton(QWidget* parent) : QPushButton(parent) {}

void MenuButton::setDropDownMenu(QMenu* menu) {
    if (menu_)
        disconnect(menu_, nullptr, this, nullptr);
    menu_ = menu;
    if (menu_)
        connect(menu_, &QMenu::aboutToHide, this, [this] { setDown(false); });
    update();
}

void MenuButton::openMenu() {
    if (!menu_)
        return;
    const QRect global(mapToGlobal(QPoint(0, 0)), size());
    const QScreen* s = screen();
    const QRect screenRect = s ? s->geometry() : QRect(global.topLeft(), QSize(1 << 20, 1 << 20));
    setDown(true);
    menu_->popup(dropDownPosition(global, menu_->sizeHint(), screenRect));
}

void MenuButton::paintEvent(QPaintEvent*) {
    // The ordinary push button, drawn with the style's drop-down arrow.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (menu_)
        option.features |= QStyleOptionButton::HasMenu;
    painter.drawControl(QStyle::CE_PushButton, option);
}

void MenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && menu_) {
        if (focusPolicy() & Qt::ClickFocus)
            setFocus(Qt::MouseFocusReason);
        openMenu();
        event->accept();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void MenuButton::mouseReleaseEvent(QMouseEvent* event) {
    // The press opened the menu; a release must not turn into a click.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

void MenuButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier && menu_) {
        openMenu();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

} // namespace korvane
