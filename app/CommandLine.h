// The program's command line: options that print and exit, and usage errors, before any window
// or display is needed. With no arguments the program starts as it always has.
#pragma once

#include <optional>

namespace korvane {

// Handles the command line before the application object exists. Returns the exit code when
// the program should stop here: 0 for an option that printed its answer, 1 when that answer
// could not be written, 2 for a usage error (an unknown option, a missing value; the usage
// goes to stderr); and nothing when it should start its window.
std::optional<int> handleCommandLine(int argc, char* argv[]);

} // namespace korvane
