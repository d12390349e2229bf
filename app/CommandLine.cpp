// The program's command line (nothing is read from it yet).
#include "CommandLine.h"

namespace korvane {

std::optional<int> handleCommandLine(int, char*[]) { return std::nullopt; }

}  // namespace korvane
