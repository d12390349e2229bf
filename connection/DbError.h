// The error every operation of the data-access layer throws: the diagnostic records of a
// failure as the server or driver gave them, with the one a caller is shown chosen among them.
#pragma once

#include <QString>
#include <QStringView>
#include <stdexcept>
#include <vector>

namespace korvane {

// One diagnostic record as the server or driver gave it.
struct DbDiagnostic {
    QString sqlState;    // e.g. "42000"
    int nativeError = 0; // the server's message number (e.g. 5120), 0 for driver-only records
    int state = 0;       // the server's message state when known, else 0
    QString text;        // without driver prefixes such as "[FreeTDS][SQL Server]"
};

// The SQLSTATE of a link the driver found dead (FreeTDS also reports a lost link through the
// connection's "dead" attribute; such a failure carries this state in its first record).
inline constexpr QStringView kLinkLostState = u"08S01";

// Thrown by every failing operation of the layer. A call that finds the link dead closes the
// connection (its after-disconnect handler runs) before it throws. what()/message() is the
// text of the first record that carries a server error (else the first record); all records
// are kept.
class DbError : public std::runtime_error {
  public:
    explicit DbError(std::vector<DbDiagnostic> records);
    DbError(const QString& message); // a failure of our own (no ODBC record)
    // A failure of our own with further records that explain it (the details a user sees).
    DbError(const QString& message, std::vector<DbDiagnostic> records);

    const QString& message() const { return message_; }
    int nativeError() const;  // of the chosen record
    QString sqlState() const; // of the chosen record
    const std::vector<DbDiagnostic>& records() const { return records_; }
    // Whether a record says the link to the server is gone (SQLSTATE 08S01).
    bool linkLost() const;

  private:
    std::vector<DbDiagnostic> records_;
    QString message_;
    size_t chosen_ = 0;
};

// Whether a record is informational only (SQLSTATE class 01).
bool isWarning(const DbDiagnostic& d);

} // namespace korvane
