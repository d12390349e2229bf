// Event filters for the keyboard habits and accessible interfaces of Accessibility.h.
#include "app/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleApplication>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <utility>
#include <vector>

namespace korvane {

namespace {

bool isPlainEnter(const QKeyEvent* key) {
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    return enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

class EnterClicks : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!isPlainEnter(key))
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->isEnabled())
            return false;
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

// Enter in a field presses its area's action, as a dialog's default button would; a window
// has no default button, and one default for the whole window would be wrong for the other
// area's fields.
class EnterPressesAction : public QObject {
  public:
    using QObject::QObject;
    void add(QObject* field, QAbstractButton* button) { actions_.emplace_back(field, button); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !isPlainEnter(static_cast<QKeyEvent*>(event)))
            return false;
        for (const auto& [field, button] : actions_) {
            if (field == watched && button->isEnabled()) {
                if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
                    button->click();
                return true;
            }
        }
        return false;
    }

  private:
    std::vector<std::pair<QObject*, QAbstractButton*>> actions_;
};

// Alt+Down or F4 in an entry field presses its picker, as they open a combo box's list: the
// "..." buttons take no focus (by design), so this is the keyboard's way to them.
class KeyOpensPicker : public QObject {
  public:
    using QObject::QObject;
    void add(QObject* field, QAbstractButton* picker) { pickers_.emplace_back(field, picker); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool f4 = key->key() == Qt::Key_F4 && key->modifiers() == Qt::NoModifier;
        const bool altDown = key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier;
        if (!f4 && !altDown)
            return false;
        for (const auto& [field, picker] : pickers_) {
            if (field == watched && picker->isEnabled()) {
                if (!key->isAutoRepeat())
                    picker->click();
                return true;
            }
        }
        return false;
    }

  private:
    std::vector<std::pair<QObject*, QAbstractButton*>> pickers_;
};

class LabelClickFocusesBuddy : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress ||
            static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        if (auto* label = qobject_cast<QLabel*>(watched);
            label && label->buddy() && label->buddy()->isEnabled())
            label->buddy()->setFocus(Qt::MouseFocusReason);
        return false;
    }
};

template <typename Filter> Filter* filterOf(QObject* owner) {
    // One filter object per owner, shared by every watched widget. (The filters carry no
    // meta-object of their own, so they are told apart by type, not by qobject_cast.)
    for (QObject* child : owner->children())
        if (auto* existing = dynamic_cast<Filter*>(child))
            return existing;
    return new Filter(owner);
}

// The application's children as Qt gives them (its top-level windows), then each pop-up
// menu while it is open, so that walking down the tree finds what an item's parent chain
// walks up to.
class ApplicationAccessible : public QAccessibleApplication {
  public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = openMenus();
        index -= windows;
        return index < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const int index = QAccessibleApplication::indexOfChild(child); index >= 0)
            return index;
        const auto* menu = child ? qobject_cast<const QMenu*>(child->object()) : nullptr;
        const qsizetype index = menu ? openMenus().indexOf(menu) : -1;
        return index < 0 ? -1 : QAccessibleApplication::childCount() + int(index);
    }

  private:
    static QList<QMenu*> openMenus() {
        QList<QMenu*> menus;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                menus << menu;
        return menus;
    }
};

const char* g_windowClassName = nullptr;

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (object == qApp && className == QLatin1String("QApplication"))
        return new ApplicationAccessible;
    if (g_windowClassName && object->isWidgetType() && className == QLatin1String(g_windowClassName))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    // A plain frame (the connection bar) is a panel; Qt's "border" reaches AT-SPI as a
    // "frame", which a screen reader announces as another window.
    if (className == QLatin1String("QFrame") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Pane);
    return nullptr;
}

} // namespace

void installAccessibleInterfaces(const char* windowClassName) {
    static const bool installed = [windowClassName] {
        g_windowClassName = windowClassName;
        QAccessible::installFactory(&accessibleFactory);
        // A screen reader's bridge may have asked for the application before this ran; Qt
        // keeps that answer, so it is dropped here and the next request gets this one.
        QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
        if (app && !dynamic_cast<ApplicationAccessible*>(app))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(app));
        return true;
    }();
    (void)installed;
}

void clickOnEnter(QAbstractButton* button, QObject* owner) {
    button->installEventFilter(filterOf<EnterClicks>(owner));
}

void pressOnEnterIn(QWidget* field, QAbstractButton* button, QObject* owner) {
    auto* filter = filterOf<EnterPressesAction>(owner);
    filter->add(field, button);
    field->installEventFilter(filter);
}

void openPickerFromField(QWidget* field, QAbstractButton* picker, QObject* owner) {
    auto* filter = filterOf<KeyOpensPicker>(owner);
    filter->add(field, picker);
    field->installEventFilter(filter);
}

void focusBuddyOnClick(QLabel* label, QObject* owner) {
    label->installEventFilter(filterOf<LabelClickFocusesBuddy>(owner));
}

} // namespace korvane
