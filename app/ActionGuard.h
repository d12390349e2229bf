// One action per click: the scope a handler of the user's action runs in.
#pragma once

class QObject;

namespace korvane {

// Only the action the user chose: made at the start of a button's handler, it stops the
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

} // namespace korvane
