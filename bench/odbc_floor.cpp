// korvane-bench-odbc: the floor of the data figures. The least a C++ program must do to
// open the ODBC connection Korvane opens, send the batches Korvane sends and fetch every row
// (bound columns, one SQLFetch per row), with no Qt and nothing kept. It also measures the
// devserver itself: sessions per second and list queries per second.
//
//   korvane-bench-odbc list CONNECT QUERY RUNS
//       RUNS times (after one warm-up): connect, run QUERY, fetch every row; disconnect
//       untimed. Prints "run <ns> rows <n>" per timed run.
//   korvane-bench-odbc roundtrip CONNECT QUERY ATTACH DETACH RUNS
//       connects once; RUNS times (after one warm-up): ATTACH, QUERY + fetch, DETACH,
//       QUERY + fetch, as the window's attach and detach buttons send them.
//   korvane-bench-odbc batches CONNECT RUNS BATCH...
//       connects once; RUNS times (after one warm-up): each BATCH in turn, every row fetched
//       (a preset swap's statements, say). Prints "run <ns> rows <n>".
//   The three above also print "span <start ns> <end ns>" per timed run, on the steady clock,
//   so that the harness can count the round trips each run made (bench/DelayRelay.h).
//   korvane-bench-odbc sessions CONNECT SECONDS     connect + disconnect, as many as fit
//   korvane-bench-odbc queries CONNECT QUERY SECONDS   QUERY + fetch on one connection
//       both print "rate <per second>".
//
// CONNECT is the ODBC connection string (the harness takes it from Korvane's own translation).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::u16string wide(const char* utf8) {
    // The arguments are ASCII apart from file paths, which the harness keeps ASCII too.
    std::u16string out;
    for (const char* p = utf8; *p; ++p)
        out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

SQLWCHAR* w(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

[[noreturn]] void fail(const char* what, SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRecA(type, handle, 1, state, &native, text, sizeof text, &length);
    std::fprintf(stderr, "korvane-bench-odbc: %s failed: [%s] %d %s\n", what, state, static_cast<int>(native),
                 text);
    std::exit(1);
}

void ok(SQLRETURN rc, const char* what, SQLSMALLINT type, SQLHANDLE handle) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        fail(what, type, handle);
}

struct Connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    explicit Connection(std::u16string connect) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0);
        ok(SQLDriverConnectW(dbc, nullptr, w(connect), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
           "connect", SQL_HANDLE_DBC, dbc);
    }
    ~Connection() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// Runs a batch and reads every row of every result into two bound buffers; returns the rows.
long runBatch(SQLHDBC dbc, std::u16string text) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    // KORVANE_BENCH_QUERY_TIMEOUT=N: each statement with a query time-out of N seconds, as
    // Korvane's (the driver then waits for the answer in another way).
    if (const char* timeout = std::getenv("KORVANE_BENCH_QUERY_TIMEOUT"))
        SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(std::strtoul(timeout, nullptr, 10)), 0);
    ok(SQLExecDirectW(stmt, w(text), SQL_NTS), "batch", SQL_HANDLE_STMT, stmt);
    long rows = 0;
    SQLRETURN more = SQL_SUCCESS;
    while (SQL_SUCCEEDED(more)) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        if (columns > 0) {
            static SQLWCHAR cells[2][1024];
            SQLLEN lengths[2] = {};
            for (SQLUSMALLINT c = 1; c <= columns && c <= 2; ++c)
                SQLBindCol(stmt, c, SQL_C_WCHAR, cells[c - 1], sizeof cells[0], &lengths[c - 1]);
            SQLRETURN rc;
            while (SQL_SUCCEEDED(rc = SQLFetch(stmt)))
                ++rows;
            ok(rc, "fetch", SQL_HANDLE_STMT, stmt);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
        more = SQLMoreResults(stmt);
        ok(more, "more results", SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
}

long long nanos(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count();
}

long long sinceEpoch(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void printRun(Clock::time_point start, long long ns, long rows) {
    std::printf("run %lld rows %ld\nspan %lld %lld\n", ns, rows, sinceEpoch(start), sinceEpoch(start) + ns);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "list" && argc == 5) {
        const int runs = std::atoi(argv[4]);
        for (int i = 0; i <= runs; ++i) {
            const auto start = Clock::now();
            long rows = 0;
            long long ns = 0;
            {
                Connection connection(wide(argv[2]));
                rows = runBatch(connection.dbc, wide(argv[3]));
                ns = nanos(start);
            }
            if (i > 0)
                printRun(start, ns, rows);
        }
        return 0;
    }
    if (mode == "roundtrip" && argc == 7) {
        const int runs = std::atoi(argv[6]);
        Connection connection(wide(argv[2]));
        for (int i = 0; i <= runs; ++i) {
            const auto start = Clock::now();
            runBatch(connection.dbc, wide(argv[4]));
            const long withIt = runBatch(connection.dbc, wide(argv[3]));
            runBatch(connection.dbc, wide(argv[5]));
            const long without = runBatch(connection.dbc, wide(argv[3]));
            const long long ns = nanos(start);
            if (withIt != without + 1) {
                std::fprintf(stderr, "korvane-bench-odbc: the attach did not add one row (%ld, %ld)\n",
                             withIt, without);
                return 1;
            }
            if (i > 0)
                printRun(start, ns, without);
        }
        return 0;
    }
    if (mode == "batches" && argc >= 5) {
        const int runs = std::atoi(argv[3]);
        Connection connection(wide(argv[2]));
        for (int i = 0; i <= runs; ++i) {
            const auto start = Clock::now();
            long rows = 0;
            for (int b = 4; b < argc; ++b)
                rows += runBatch(connection.dbc, wide(argv[b]));
            const long long ns = nanos(start);
            if (i > 0)
                printRun(start, ns, rows);
        }
        return 0;
    }
    if ((mode == "sessions" && argc == 4) || (mode == "queries" && argc == 5)) {
        const double seconds = std::atof(argv[argc - 1]);
        const auto start = Clock::now();
        long count = 0;
        if (mode == "sessions") {
            while (nanos(start) < seconds * 1e9) {
                Connection connection(wide(argv[2]));
                ++count;
            }
        } else {
            Connection connection(wide(argv[2]));
            while (nanos(start) < seconds * 1e9) {
                runBatch(connection.dbc, wide(argv[3]));
                ++count;
            }
        }
        std::printf("rate %.1f\n", count / (nanos(start) / 1e9));
        return 0;
    }
    std::fprintf(stderr, "usage: see the comment at the top of bench/odbc_floor.cpp\n");
    return 2;
}
