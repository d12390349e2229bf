// The program's command line: options that print and exit before any window or display is
// needed. With no arguments the program starts as it always has.
#pragma once

#include <optional>

namespace korvane {

// Handles the command line before the application object exists. Returns the exit code when
// the program should stop here (an option that printed its answer, or a usage error), and
// nothing when it should start its window.
std::optional<int> handleCommandLine(int argc, char* argv[]);

} // namespace korvane
