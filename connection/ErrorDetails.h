// What an error box shows behind "Show Details...": every diagnostic record of the failure
// and one hint for the common causes, taken from a table. Pure (Qt Core only, no widgets).
#pragma once

#include "connection/DbError.h"

#include <QString>
#include <QStringView>
#include <span>
#include <vector>

namespace korvane {

// One row of the hint table. A record matches when every criterion that is set matches;
// the first row (in table order) matched by any record gives the hint.
struct HintRow {
    std::vector<int> numbers;   // the server's message numbers; empty: any
    QStringView sqlState;       // empty: any
    QStringView textContains;   // case-insensitive; empty: any
    QStringView withOtherState; // another record of the same failure has this state; empty: none needed
    QStringView hint;
};

// The table, most specific rows first.
std::span<const HintRow> hintTable();

// The hint for a failure's records; empty when no row matches.
QString hintFor(const std::vector<DbDiagnostic>& records);

// One line per record ("SQLSTATE 42000, error 5120, state 1: Unable to open ..."; the number
// and state only when known), then, after an empty line, "Hint: " and the hint when there is
// one. Empty for no records.
QString errorDetails(const std::vector<DbDiagnostic>& records);

} // namespace korvane
