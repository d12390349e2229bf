// odbc_probe: a line-driven ODBC client (unixODBC -> FreeTDS) that the client tests talk to
// like a person at a query window. It prints what the driver reports, nothing interpreted:
// every diagnostic record (SQLSTATE, native error, text, and the server's severity, state and
// procedure where the driver gives them) and every result set, one JSON object per line.
//
// Usage: odbc_probe PORT TDS_VERSION USER
//   The password is read from the environment variable KORVANE_PROBE_PASSWORD (unset: empty),
//   so it never shows in a process list.
//   KORVANE_PROBE_DATABASE, when set, goes into the connection string as Database=.
// Input, one line each (UTF-8):
//   !timeout N     SQL_ATTR_QUERY_TIMEOUT for the batches that follow (0: none)
//   !prepared TYPES|SQL|VALUES|VALUES...
//                  SQLPrepareW once, then per VALUES set SQLBindParameter and SQLExecute.
//                  TYPES: one letter per '?' (i int, I bigint, b bit, s nvarchar), comma
//                  separated; VALUES comma separated, "~" for NULL.
//   !autocommit on|off, !commit, !rollback
//                  SQL_ATTR_AUTOCOMMIT and SQLEndTran
//   anything else  one batch, run with SQLExecDirectW
// Output, one line each:
//   {"connect":"SQL_SUCCESS"|..., "diag":[...]}                         once, after connecting
//   {"rc":"...", "diag":[...], "results":[{"columns":[..],"rows":[[..]]}]}  per batch
// The probe exits when the connection fails or stdin ends.
#include "text/utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string>
#include <vector>

namespace {

// Driver-specific diagnostic fields of the SQL Server family (values fixed by the SQL Server
// ODBC driver documentation). FreeTDS 1.3 answers two of them: the line, and
// SQL_DIAG_SS_MSGSTATE, which it fills with the message's severity (class) rather than its
// state, and leaves out when that is 0. The probe prints the field under its own name.
constexpr SQLSMALLINT kDiagMsgState = -1150; // SQL_DIAG_SS_MSGSTATE
constexpr SQLSMALLINT kDiagLine = -1154;     // SQL_DIAG_SS_LINE

std::u16string fromUtf8(const std::string& s) {
    return korvane::text::toUtf16(s);
}

// UTF-16 -> a JSON string literal (UTF-8 inside, control characters escaped).
std::string json(const SQLWCHAR* text, size_t length) {
    const std::string bytes =
        korvane::text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
    std::string out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json(const std::u16string& s) {
    return json(reinterpret_cast<const SQLWCHAR*>(s.data()), s.size());
}

const char* rcName(SQLRETURN rc) {
    switch (rc) {
    case SQL_SUCCESS:
        return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
        return "SQL_SUCCESS_WITH_INFO";
    case SQL_NO_DATA:
        return "SQL_NO_DATA";
    case SQL_ERROR:
        return "SQL_ERROR";
    case SQL_INVALID_HANDLE:
        return "SQL_INVALID_HANDLE";
    default:
        return "other";
    }
}

// Every diagnostic record of the handle, appended as JSON objects to out.
void collectDiagnostics(SQLSMALLINT type, SQLHANDLE handle, std::vector<std::string>& out) {
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[4096];
        SQLSMALLINT textLength = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, text,
                                            SQLSMALLINT(std::size(text)), &textLength);
        if (!SQL_SUCCEEDED(rc))
            return;
        std::string item = "{\"sqlstate\":" + json(state, 5) + ",\"native\":" + std::to_string(native) +
                           ",\"text\":" + json(text, static_cast<size_t>(textLength));
        SQLINTEGER number = 0;
        if (SQL_SUCCEEDED(SQLGetDiagFieldW(type, handle, record, kDiagMsgState, &number, 0, nullptr)))
            item += ",\"msgstate\":" + std::to_string(number);
        number = 0; // FreeTDS writes the line as a 16-bit value
        if (SQL_SUCCEEDED(SQLGetDiagFieldW(type, handle, record, kDiagLine, &number, 0, nullptr)))
            item += ",\"line\":" + std::to_string(number);
        out.push_back(item + "}");
    }
}

std::string joined(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    return out + "]";
}

// Reads the current result set, if the statement has one, as JSON.
std::string readResultSet(SQLHSTMT stmt, SQLSMALLINT columns, std::vector<std::string>& diag, bool& failed) {
    std::vector<std::string> names;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLWCHAR name[512];
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT dataType = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        SQLDescribeColW(stmt, c, name, SQLSMALLINT(std::size(name)), &nameLength, &dataType, &size, &digits,
                        &nullable);
        names.push_back(json(name, static_cast<size_t>(nameLength)));
    }
    std::vector<std::string> rows;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc != SQL_SUCCESS && rc != SQL_NO_DATA)
            collectDiagnostics(SQL_HANDLE_STMT, stmt, diag);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            failed = true;
            break;
        }
        std::vector<std::string> values;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            std::u16string value;
            bool isNull = false;
            // FreeTDS 1.3 answers every SQLGetData of an int-based sql_variant as text with "right
            // truncated" and no progress; the bound ends such a loop as a failure.
            for (int piece = 0;; ++piece) {
                if (piece == 100000) {
                    failed = true;
                    break;
                }
                SQLWCHAR chunk[1024];
                SQLLEN indicator = 0;
                const SQLRETURN g = SQLGetData(stmt, c, SQL_C_WCHAR, chunk, sizeof chunk, &indicator);
                if (g == SQL_NO_DATA)
                    break;
                if (!SQL_SUCCEEDED(g)) {
                    collectDiagnostics(SQL_HANDLE_STMT, stmt, diag);
                    failed = true;
                    break;
                }
                if (indicator == SQL_NULL_DATA) {
                    isNull = true;
                    break;
                }
                const size_t capacity = std::size(chunk) - 1;
                const size_t got = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / 2 > capacity
                                       ? capacity
                                       : static_cast<size_t>(indicator) / 2;
                value.append(reinterpret_cast<const char16_t*>(chunk), got);
                if (g == SQL_SUCCESS)
                    break;
            }
            values.push_back(isNull ? std::string("null") : json(value));
        }
        rows.push_back(joined(values));
    }
    return "{\"columns\":" + joined(names) + ",\"rows\":" + joined(rows) + "}";
}

// Every result of an executed statement, as the JSON line the probe prints.
std::string walkResults(SQLHSTMT stmt, SQLRETURN rc) {
    std::vector<std::string> diag;
    std::vector<std::string> results;
    const SQLRETURN first = rc;
    bool failed = false;
    // Walk every result of the batch; errors and messages of later statements surface at
    // SQLMoreResults. The bound only guards against a driver that never says SQL_NO_DATA.
    for (int step = 0; step < 10000 && rc != SQL_INVALID_HANDLE; ++step) {
        if (rc != SQL_SUCCESS)
            collectDiagnostics(SQL_HANDLE_STMT, stmt, diag);
        if (rc == SQL_NO_DATA)
            break;
        SQLSMALLINT columns = 0;
        if (rc == SQL_ERROR)
            failed = true;
        else if (SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)) && columns > 0)
            results.push_back(readResultSet(stmt, columns, diag, failed));
        rc = SQLMoreResults(stmt);
    }
    return std::string("{\"rc\":\"") + rcName(first) + "\",\"failed\":" + (failed ? "true" : "false") +
           ",\"diag\":" + joined(diag) + ",\"results\":" + joined(results) + "}";
}

void runBatch(SQLHDBC dbc, const std::string& sql, SQLULEN timeoutSeconds) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeoutSeconds), 0);
    std::u16string text = fromUtf8(sql);
    const SQLRETURN rc =
        SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQLINTEGER(text.size()));
    std::cout << walkResults(stmt, rc) << std::endl;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == by)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// One SQLPrepareW, then one SQLExecute per value set: FreeTDS sends these as remote procedure
// calls (sp_prepexec / sp_execute, or sp_executesql).
void runPrepared(SQLHDBC dbc, const std::string& request) {
    const std::vector<std::string> fields = split(request, '|');
    if (fields.size() < 2) {
        std::cout << "{\"error\":\"!prepared TYPES|SQL|VALUES...\"}" << std::endl;
        return;
    }
    const std::vector<std::string> types =
        fields[0].empty() ? std::vector<std::string>{} : split(fields[0], ',');
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    std::u16string text = fromUtf8(fields[1]);
    const SQLRETURN prepared =
        SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQLINTEGER(text.size()));
    std::vector<std::string> prepareDiag;
    if (prepared != SQL_SUCCESS)
        collectDiagnostics(SQL_HANDLE_STMT, stmt, prepareDiag);
    std::vector<std::string> executions;
    for (size_t set = 2; set < fields.size() || (set == 2 && fields.size() == 2); ++set) {
        const std::vector<std::string> values =
            set < fields.size() ? split(fields[set], ',') : std::vector<std::string>{};
        // Storage that outlives SQLExecute.
        std::vector<long long> integers(types.size());
        std::vector<std::u16string> texts(types.size());
        std::vector<SQLLEN> indicators(types.size());
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        for (size_t i = 0; i < types.size(); ++i) {
            const std::string value = i < values.size() ? values[i] : "~";
            const bool isNull = value == "~";
            const auto n = static_cast<SQLUSMALLINT>(i + 1);
            if (types[i] == "s") {
                texts[i] = fromUtf8(value);
                indicators[i] = isNull ? SQL_NULL_DATA : static_cast<SQLLEN>(texts[i].size() * 2);
                SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                 std::max<size_t>(texts[i].size(), 1), 0, texts[i].data(), 0, &indicators[i]);
            } else {
                integers[i] = isNull ? 0 : std::stoll(value);
                indicators[i] = isNull ? SQL_NULL_DATA : 0;
                const SQLSMALLINT sqlType = types[i] == "I"   ? SQL_BIGINT
                                            : types[i] == "b" ? SQL_BIT
                                                              : SQL_INTEGER;
                SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, sqlType, 0, 0, &integers[i], 0,
                                 &indicators[i]);
            }
        }
        executions.push_back(walkResults(stmt, SQLExecute(stmt)));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    std::cout << "{\"prepare\":\"" << rcName(prepared) << "\",\"diag\":" << joined(prepareDiag)
              << ",\"executions\":" << joined(executions) << "}" << std::endl;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

void endTransaction(SQLHDBC dbc, SQLSMALLINT how) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc, how);
    std::vector<std::string> diag;
    if (rc != SQL_SUCCESS)
        collectDiagnostics(SQL_HANDLE_DBC, dbc, diag);
    std::cout << "{\"rc\":\"" << rcName(rc) << "\",\"diag\":" << joined(diag) << "}" << std::endl;
}

std::string database() {
    const char* name = std::getenv("KORVANE_PROBE_DATABASE");
    return name ? std::string("Database={") + name + "};" : std::string();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: odbc_probe PORT TDS_VERSION USER (password in KORVANE_PROBE_PASSWORD)\n";
        return 2;
    }
    const char* password = std::getenv("KORVANE_PROBE_PASSWORD");
    // The test values are plain (digits, letters); braces keep ';' in a password harmless.
    const std::string connection = std::string("Driver={FreeTDS};Server=127.0.0.1;Port=") + argv[1] +
                                   ";TDS_Version=" + argv[2] + ";UID={" + argv[3] + "};PWD={" +
                                   (password ? password : "") + "};" + database();

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    // A bound on the login, so a broken server fails the test instead of hanging it.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
    std::u16string wide = fromUtf8(connection);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc =
        SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()), SQLSMALLINT(wide.size()),
                          out, SQLSMALLINT(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
    std::vector<std::string> diag;
    if (rc != SQL_SUCCESS)
        collectDiagnostics(SQL_HANDLE_DBC, dbc, diag);
    std::cout << "{\"connect\":\"" << rcName(rc) << "\",\"diag\":" << joined(diag) << "}" << std::endl;
    if (!SQL_SUCCEEDED(rc))
        return 1;

    SQLULEN timeout = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("!timeout ", 0) == 0) {
            timeout = std::strtoul(line.c_str() + 9, nullptr, 10);
            std::cout << "{\"ok\":true}" << std::endl;
            continue;
        }
        if (line.rfind("!prepared ", 0) == 0) {
            runPrepared(dbc, line.substr(10));
            continue;
        }
        if (line == "!autocommit on" || line == "!autocommit off") {
            const SQLRETURN set =
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(line == "!autocommit on" ? SQL_AUTOCOMMIT_ON
                                                                                        : SQL_AUTOCOMMIT_OFF),
                                  0);
            std::cout << "{\"rc\":\"" << rcName(set) << "\"}" << std::endl;
            continue;
        }
        if (line == "!commit" || line == "!rollback") {
            endTransaction(dbc, line == "!commit" ? SQL_COMMIT : SQL_ROLLBACK);
            continue;
        }
        runBatch(dbc, line, timeout);
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
