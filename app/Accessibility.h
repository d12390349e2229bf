// What keyboard and screen-reader users need beyond Qt's widget defaults: Enter on a focused
// push button presses it (Qt does so only for dialog buttons), and Enter in a field presses
// its area's action (a plain window has no default button); a click on a field's label
// puts the focus in the field (Qt gives a label's buddy only its mnemonic); the window is a
// window to a screen reader (Qt calls a plain widget a "client" area) and a plain frame a
// panel (Qt's "border" reads as another window); and an open pop-up
// menu is a child of the application in the accessibility tree (Qt reports the application
// as its parent but leaves it out of the application's children).
#pragma once

class QAbstractButton;
class QLabel;
class QObject;
class QWidget;

namespace korvane {

// Enter or Return clicks the button while it has the focus and is enabled; Space already
// does. The filter lives as long as `owner`.
void clickOnEnter(QAbstractButton* button, QObject* owner);

// Enter or Return in the field clicks the button while the button is enabled (the field's
// area's action); while it is disabled the key goes on to the field as usual. The filter lives
// as long as `owner`.
void pressOnEnterIn(QWidget* field, QAbstractButton* button, QObject* owner);

// Alt+Down or F4 in the field presses its picker (a button that takes no focus), while the
// picker is enabled. The filter lives as long as `owner`.
void openPickerFromField(QWidget* field, QAbstractButton* picker, QObject* owner);

// A left press on the label gives the focus to its buddy. The filter lives as long as
// `owner`.
void focusBuddyOnClick(QLabel* label, QObject* owner);

// Installs, once per process, the accessible interfaces for the window class named here
// (role window) and for the application (its open pop-up menus among its children). Call
// before anything asks for the application's accessible interface.
void installAccessibleInterfaces(const char* windowClassName);

} // namespace korvane
