// The error a bad command line raises: its text is shown to the user as it is, with the usage.
#pragma once

#include <stdexcept>

namespace korvane::devserver {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace korvane::devserver
