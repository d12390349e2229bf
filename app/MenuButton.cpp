// The drop-down menu button. QPushButton::setMenu would open the menu itself with Qt's own
// placement; this one places it as the design asks and never emits a click.
#include "app/MenuButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace korvane {

namespace {

// What a screen reader sees: a menu button ("Select"), expanded while its menu is open, with
// the press and show-menu actions both opening the menu (Qt's push button would click,
// which this button never does). The open menu itself is a child of the application
// (app/Accessibility.h), where Qt's parent chain of its items leads.
class MenuButtonAccessible : public QAccessibleWidget {
  public:
    explicit MenuButtonAccessible(MenuButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    QString text(QAccessible::Text t) const override {
        // Qt's widget default names a control inside a group box by the group's title.
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        s.expandable = true;
        s.expanded = button()->menuOpen();
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override {
        if (!button()->isEnabled() || !button()->dropDownMenu())
            return {};
        return {showMenuAction(), pressAction()};
    }
    void doAction(const QString& name) override {
        if (actionNames().contains(name))
            button()->openMenu(MenuButton::OpenedBy::Keyboard);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        return name == showMenuAction() ? QStringList{QStringLiteral("F4")} : QStringList{};
    }

  private:
    MenuButton* button() const { return static_cast<MenuButton*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(MenuButton::staticMetaObject.className()) && object->isWidgetType())
        return new MenuButtonAccessible(static_cast<MenuButton*>(object));
    return nullptr;
}

void announceExpanded(MenuButton* button) {
    QAccessible::State changed;
    changed.expanded = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace

QPoint dropDownPosition(const QRect& button, const QSize& menu, const QRect& screen) {
    const int top = button.bottom() + 1;
    if (button.left() + menu.width() - 1 > screen.right())
        return {button.right() + 1 - menu.width(), top};
    return {button.left(), top};
}

bool opensDropDown(int key, Qt::KeyboardModifiers modifiers) {
    // Enter on the keypad carries the keypad modifier.
    modifiers &= ~Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_F4:
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return modifiers == Qt::NoModifier;
    case Qt::Key_Down:
        return modifiers == Qt::AltModifier;
    default:
        return false;
    }
}

MenuButton::MenuButton(QWidget* parent) : QPushButton(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleFactory);
        return true;
    }();
    (void)installed;
}

void MenuButton::setDropDownMenu(QMenu* menu) {
    if (menu_)
        disconnect(menu_, nullptr, this, nullptr);
    menu_ = menu;
    if (menu_)
        connect(menu_, &QMenu::aboutToHide, this, [this] {
            setDown(false);
            if (open_) {
                open_ = false;
                announceExpanded(this);
            }
        });
    update();
}

void MenuButton::openMenu(OpenedBy by) {
    if (!menu_)
        return;
    const QRect global(mapToGlobal(QPoint(0, 0)), size());
    const QScreen* s = screen();
    const QRect screenRect = s ? s->geometry() : QRect(global.topLeft(), QSize(1 << 20, 1 << 20));
    setDown(true);
    open_ = true;
    menu_->popup(dropDownPosition(global, menu_->sizeHint(), screenRect));
    if (by == OpenedBy::Keyboard && !menu_->actions().isEmpty())
        menu_->setActiveAction(menu_->actions().constFirst());
    announceExpanded(this);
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
        openMenu(OpenedBy::Pointer);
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
    if (menu_ && opensDropDown(event->key(), event->modifiers())) {
        if (!event->isAutoRepeat())
            openMenu(OpenedBy::Keyboard);
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void MenuButton::keyReleaseEvent(QKeyEvent* event) {
    // A push button clicks on the release of Space; this one opened its menu on the press.
    if (menu_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select)) {
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

} // namespace korvane
