// Small keyboard habits the window's controls lack in Qt outside a dialog: Enter on a
// focused push button presses it (Qt does so only for dialog buttons), and a click on a
// field's label puts the focus in the field (Qt gives a label's buddy only its mnemonic).
#pragma once

class QAbstractButton;
class QLabel;
class QObject;

namespace korvane {

// Enter or Return clicks the button while it has the focus and is enabled; Space already
// does. The filter lives as long as `owner`.
void clickOnEnter(QAbstractButton* button, QObject* owner);

// A left press on the label gives the focus to its buddy. The filter lives as long as
// `owner`.
void focusBuddyOnClick(QLabel* label, QObject* owner);

} // namespace korvane
