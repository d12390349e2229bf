// The rules the wiring applies to every handler it connects: errors go to the one error report,
// and a handler of a press on the window is one action per click. Handlers make neither.
#pragma once

#include <functional>

class QObject;

namespace korvane {

// Only the action the user chose: made around a button's handler, it stops the
// second click of a double click on that button from acting again, and when the handler
// ends it drops the clicks and keys that arrived while the window was blocked in it, instead
// of letting them act on whatever the window shows by then.
class UserActionScope {
  public:
    explicit UserActionScope(QObject* sender);
    ~UserActionScope();
    UserActionScope(const UserActionScope&) = delete;
    UserActionScope& operator=(const UserActionScope&) = delete;
};

// What a wired handler answers.
enum class HandlerRole {
    UserAction, // a press on the window (a button, a menu item): one action per click
    Passive,    // raised for the user but not by a press on the window (the wiring says which)
};

// The user chose a row of the list (a click on it, or a move of the grid's current row by
// hand): the next press of a button that acts on the current row is deliberate again.
void noteRowChosenByUser();

// Runs a wired handler inside runGuarded (app/Dialogs.h), and a user action inside a
// UserActionScope for its sender as well, made within the guard so that the input the
// handler's wait gathered is dropped before an error box opens. A press of Detach that comes
// within the double-click interval after the last Detach ended, with no row chosen since, is
// dropped: the row current then is the one the re-read after that detach made current, which
// the user never chose (the press is the tail of a triple click, or a key pressed twice).
void runWiredHandler(HandlerRole role, QObject* sender, const std::function<void()>& handler);

} // namespace korvane
