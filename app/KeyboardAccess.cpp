// Event filters for the keyboard habits of KeyboardAccess.h.
#include "KeyboardAccess.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace korvane {

namespace {

class EnterClicks : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->isEnabled())
            return false;
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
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

} // namespace

void clickOnEnter(QAbstractButton* button, QObject* owner) {
    button->installEventFilter(filterOf<EnterClicks>(owner));
}

void focusBuddyOnClick(QLabel* label, QObject* owner) {
    label->installEventFilter(filterOf<LabelClickFocusesBuddy>(owner));
}

} // namespace korvane
