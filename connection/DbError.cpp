// The data-access error: which of a failure's records speaks for it.
#include "connection/DbError.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// The record a caller wants to see: the first server error, else the first error of any
// kind, else the first record.
size_t chooseRecord(const std::vector<DbDiagnostic>& records) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (!isWarning(records[i]) && records[i].nativeError != 0)
            return i;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (!isWarning(records[i]))
            return i;
    }
    return 0;
}

QString chosenText(const std::vector<DbDiagnostic>& records) {
    if (records.empty())
        return u"The ODBC driver reported a failure without a message"_s;
    return records[chooseRecord(records)].text;
}

} // namespace

bool isWarning(const DbDiagnostic& d) {
    return d.sqlState.startsWith(u"01");
}

DbError::DbError(std::vector<DbDiagnostic> records)
    : std::runtime_error(chosenText(records).toStdString()), records_(std::move(records)),
      message_(chosenText(records_)), chosen_(records_.empty() ? 0 : chooseRecord(records_)) {}

DbError::DbError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

DbError::DbError(const QString& message, std::vector<DbDiagnostic> records)
    : std::runtime_error(message.toStdString()), records_(std::move(records)), message_(message),
      chosen_(records_.empty() ? 0 : chooseRecord(records_)) {}

bool DbError::linkLost() const {
    return std::any_of(records_.begin(), records_.end(),
                       [](const DbDiagnostic& d) { return d.sqlState == kLinkLostState; });
}

int DbError::nativeError() const {
    return records_.empty() ? 0 : records_[chosen_].nativeError;
}

QString DbError::sqlState() const {
    return records_.empty() ? QString() : records_[chosen_].sqlState;
}

} // namespace korvane
