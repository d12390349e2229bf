// The reader of a batch of questions: every result with columns, kept as text, a statement
// the server refuses passed over (see askInOneBatch in DataAccess.h).
#include "connection/QuestionBatch.h"

#include "connection/OdbcStatement.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// The server refused the statement (a permission, an object or function it lacks): a record
// with the server's message number that is not about the link (08xxx).
bool refusedByServer(const std::vector<DbDiagnostic>& records) {
    return std::any_of(records.begin(), records.end(), [](const DbDiagnostic& d) {
        return d.nativeError != 0 && !d.sqlState.startsWith(u"08");
    });
}

// True when rc is the server's refusal of the current statement, which the batch passes
// over; false when rc is not a failure. Any other failure throws, for the caller to end the
// call with.
bool refused(SQLRETURN rc, const Handle& stmt, bool askState) {
    if (rc != SQL_ERROR && rc != SQL_INVALID_HANDLE)
        return false;
    std::vector<DbDiagnostic> records = readDiagnostics(stmt.type(), stmt.get(), askState);
    if (refusedByServer(records))
        return true;
    if (records.empty() && rc == SQL_INVALID_HANDLE)
        throw DbError(u"Invalid ODBC handle"_s);
    throw DbError(std::move(records));
}

// The current result's column names; a name the driver does not give reads as empty.
QStringList columnNames(const Handle& stmt, SQLSMALLINT columns) {
    auto* h = static_cast<SQLHSTMT>(stmt.get());
    QStringList names;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT length = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        if (!SQL_SUCCEEDED(odbc().DescribeColW(h, c, name, 256, &length, &type, &size, &digits, &nullable)))
            length = 0;
        names.append(fromWide(name, std::clamp<SQLSMALLINT>(length, 0, 255)));
    }
    return names;
}

// One cell as text, NULL as empty; a refusal while reading it leaves it empty.
QString cellText(const Handle& stmt, SQLUSMALLINT column, std::vector<SQLWCHAR>& buffer, bool askState) {
    try {
        return readCell(stmt, column, buffer, askState).value_or(QString());
    } catch (const DbError& e) {
        if (!refusedByServer(e.records()))
            throw;
        return {};
    }
}

std::vector<QuestionAnswer> readEveryResult(const Handle& stmt, const QString& text, bool askState) {
    auto* h = static_cast<SQLHSTMT>(stmt.get());
    std::vector<SQLWCHAR> buffer(4096);
    std::vector<QuestionAnswer> answers;
    SQLRETURN rc = odbc().ExecDirectW(h, const_cast<SQLWCHAR*>(wide(text)), SQL_NTS);
    while (true) {
        SQLSMALLINT columns = 0;
        if (rc != SQL_NO_DATA && !refused(rc, stmt, askState) &&
            SQL_SUCCEEDED(odbc().NumResultCols(h, &columns)) && columns > 0) {
            QuestionAnswer answer;
            answer.columns = columnNames(stmt, columns);
            SQLRETURN fetched = SQL_SUCCESS;
            while (SQL_SUCCEEDED(fetched = odbc().Fetch(h))) {
                QStringList row;
                for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c)
                    row.append(cellText(stmt, c, buffer, askState));
                answer.rows.append(row);
            }
            if (fetched != SQL_NO_DATA && refused(fetched, stmt, askState))
                answer.rows.clear(); // a refusal in the middle of the rows: no answer
            answers.push_back(std::move(answer));
        }
        rc = odbc().MoreResults(h);
        if (rc == SQL_NO_DATA)
            return answers;
    }
}

} // namespace

std::vector<QuestionAnswer> askEveryQuestion(AdoConnectionPrivate& d, bool askState, const QString& text) {
    std::vector<QuestionAnswer> answers;
    bool linkClosed = false;
    try {
        refuseNul(text);
        runStatementCall(
            d,
            [&] {
                Handle stmt = newStatement(d, askState);
                const RunningStatement running(d, static_cast<SQLHSTMT>(stmt.get()));
                answers = readEveryResult(stmt, text, askState);
            },
            linkClosed);
    } catch (...) {
        rethrowExplainingLostLink(d, linkClosed);
    }
    return answers;
}

} // namespace korvane
