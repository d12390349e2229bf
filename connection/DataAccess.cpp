// The data-access layer on raw ODBC (the driver manager's wide "W" functions).
//
// Why not Qt SQL's QODBC driver: it reports only a joined text for a failure, with the
// driver prefixes left in and without every diagnostic record's SQLSTATE and native error
// number; it gives no hold on the login time-out before the connect; and its row fetching
// is slower than reading the snapshot ourselves (bench/ compares the two). The window
// needs the server's numbered messages and the 3-second login time-out, so the layer
// talks to the driver manager directly.
#include "connection/DataAccess.h"

#include "connection/ConnectPlan.h"
#include "connection/FreeTdsConfig.h"
#include "connection/InstanceResolver.h"
#include "connection/LinkSocket.h"
#include "connection/NameResolution.h"
#include "connection/OdbcDriver.h"
#include "connection/OdbcStatement.h"
#include "connection/OdbcTranslate.h"
#include "connection/QuestionBatch.h"
#include "connection/ServerCall.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <locale.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// While it lives, this thread reads its messages (LC_MESSAGES) in the C locale; every other
// category, and every other thread, is left as it was. For the driver manager's connect: it
// looks up each of the ~180 ODBC entry points in the driver by name, the driver lacks about
// half of them, and each miss has the loader format an error text and look up its
// translation in the user's language, to be discarded unread. Qt set the process's locale
// from the environment, so outside the C locale those lookups were a tenth of a Connect. The
// texts the driver keeps from the connect (its own are English) stay English throughout.
class CMessagesOnThisThread {
  public:
    CMessagesOnThisThread() {
        // uselocale(nullptr) only reports the thread's locale.
        const locale_t copy = ::duplocale(::uselocale(nullptr));
        if (copy == nullptr)
            return;
        cMessages_ = ::newlocale(LC_MESSAGES_MASK, "C", copy);
        if (cMessages_ == nullptr) {
            ::freelocale(copy);
            return;
        }
        previous_ = ::uselocale(cMessages_);
    }
    ~CMessagesOnThisThread() {
        if (cMessages_ == nullptr)
            return;
        ::uselocale(previous_);
        ::freelocale(cMessages_);
    }
    CMessagesOnThisThread(const CMessagesOnThisThread&) = delete;
    CMessagesOnThisThread& operator=(const CMessagesOnThisThread&) = delete;

  private:
    locale_t cMessages_ = nullptr;
    locale_t previous_ = nullptr;
};

} // namespace

// ---- AdoConnection ----------------------------------------------------------------------

AdoConnection::AdoConnection() : d(std::make_unique<AdoConnectionPrivate>()) {}

AdoConnection::~AdoConnection() {
    // The window closes the connection (running after-disconnect) before it goes; here
    // only the handles are released.
    d->disconnect();
}

void AdoConnection::setConnectionString(const QString& s) {
    if (d->connected)
        throw DbError(u"The connection string cannot be changed while the connection is open"_s);
    d->connectionString = s;
}

const QString& AdoConnection::connectionString() const {
    return d->connectionString;
}

void AdoConnection::setConnectionTimeout(int seconds) {
    d->timeout = seconds;
}

int AdoConnection::connectionTimeout() const {
    return d->timeout;
}

void AdoConnection::setCommandTimeout(int seconds) {
    d->commandTimeout = seconds;
}

int AdoConnection::commandTimeout() const {
    return d->commandTimeout;
}

void AdoConnection::setSqlBrowserPort(quint16 port) {
    d->browserPort = port;
}

namespace {

// The connect's part on the worker thread: the plan (lookups within the time-out), the driver's
// login, and the socket it opened; the handles come back to open().
void connectOnWorker(AdoConnectionPrivate* d, Handle& envOut, Handle& dbcOut,
                     std::optional<LinkSocket>& linkOut) {
    // The driver first: without one there is nothing to time.
    ConnectInputs inputs{d->connectionString, findOdbcDriver(), {}, {}, {}, {}, {}};
    // The time-out covers the whole open: the lookups, then the driver's login.
    const QDeadlineTimer deadline = d->timeout > 0 ? QDeadlineTimer(std::chrono::seconds(d->timeout))
                                                   : QDeadlineTimer(QDeadlineTimer::Forever);
    inputs.resolveHost = [&](const QString& host) { return resolveWithin(host, deadline); };
    inputs.lookUpInstance = [&](const QString& host, const QString& instance) {
        return lookUpInstancePort(host, instance, deadline, d->browserPort);
    };
    inputs.driverConfigConcernsHost = freeTdsConfigConcernsHost;
    inputs.reachable = [&](const std::vector<QByteArray>& addresses, int port) {
        return firstReachable(addresses, port, deadline);
    };
    inputs.timeLeftMs = [&] {
        return deadline.isForever() ? std::nullopt : std::optional<qint64>(deadline.remainingTime());
    };
    const ConnectPlan plan = planConnect(inputs);
    d->askMessageState = plan.askMessageState;

    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(odbc().AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw DbError(u"The ODBC driver manager could not allocate an environment"_s);
    Handle envHandle(SQL_HANDLE_ENV, env);
    if (!SQL_SUCCEEDED(
            odbc().SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
        d->fail(SQL_HANDLE_ENV, env);

    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(odbc().AllocHandle(SQL_HANDLE_DBC, env, &dbc)))
        d->fail(SQL_HANDLE_ENV, env);
    Handle dbcHandle(SQL_HANDLE_DBC, dbc);

    // The login time-out must be set before the connect; it bounds the TCP connect and the
    // login exchange. Autocommit stays on (the default): a transaction would make FreeTDS
    // send transaction-manager requests the batch-only devserver does not speak.
    const auto timeout = static_cast<SQLULEN>(plan.loginTimeoutSeconds);
    if (!SQL_SUCCEEDED(
            odbc().SetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0)))
        d->fail(SQL_HANDLE_DBC, dbc);

    const std::vector<LinkSocket> before = connectedSockets();
    const SQLRETURN rc = [&] {
        const CMessagesOnThisThread untranslated;
        return odbc().DriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(wide(plan.connectionString)),
                                     SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }();
    if (!SQL_SUCCEEDED(rc))
        throw DbError(explainConnectFailure(readDiagnostics(SQL_HANDLE_DBC, dbc, d->askMessageState), plan));
    keepOdbcDriverLoaded(dbc);

    // The socket the driver opened, found by what is new since the connect began.
    const std::vector<LinkSocket> after = connectedSockets();
    linkOut = newLink(before, after, plan.host);
    if (!linkOut)
        linkOut = newLink(before, after, {});
    envOut = std::move(envHandle);
    dbcOut = std::move(dbcHandle);
}

} // namespace

void AdoConnection::open() {
    if (d->connected)
        throw DbError(u"The connection is already open"_s);

    // On a worker thread: the lookups and the driver's login. Its login time-out bounds it,
    // so the call has no cancel and no bound of its own.
    Handle envHandle;
    Handle dbcHandle;
    std::optional<LinkSocket> link;
    runServerCall([&] { connectOnWorker(d.get(), envHandle, dbcHandle, link); }, ServerCall::Control{});

    d->env = std::move(envHandle);
    d->dbc = std::move(dbcHandle);
    d->link = link;
    d->connected = true;

    // Inside open(): an exception from the handler leaves open() failing while the
    // connection stays open.
    if (d->afterConnect)
        d->afterConnect();
}

void AdoConnection::close() {
    d->close();
}

bool AdoConnection::connected() const {
    return d->connected;
}

void AdoConnection::setAfterConnect(std::function<void()> handler) {
    d->afterConnect = std::move(handler);
}

void AdoConnection::setAfterDisconnect(std::function<void()> handler) {
    d->afterDisconnect = std::move(handler);
}

void* AdoConnection::nativeHandle() const {
    return d->connected ? d->dbc.get() : nullptr;
}

bool AdoConnection::reportsMessageState() const {
    return d->connected && d->askMessageState;
}

std::vector<QuestionAnswer> askInOneBatch(AdoConnection& connection, const QString& text) {
    return askEveryQuestion(*connection.d, connection.reportsMessageState(), text);
}

std::optional<int> AdoConnection::serverMajorVersion() const {
    if (!d->connected)
        return std::nullopt;
    char version[64] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(odbc().GetInfo(d->dbc.get(), SQL_DBMS_VER, version, sizeof version, &length)))
        return std::nullopt;
    return QString::fromLatin1(version).section(u'.', 0, 0).toInt();
}

namespace {

// ---- reading a result into the snapshot ----

using Cells = std::vector<std::optional<QString>>; // row after row

// The names of a result's columns and their declared sizes, in characters.
struct ResultColumns {
    QStringList names;
    std::vector<SQLULEN> sizes;
};

ResultColumns describeColumns(const Handle& stmt, SQLSMALLINT columnCount, bool askState) {
    auto* h = static_cast<SQLHSTMT>(stmt.get());
    ResultColumns out;
    for (SQLUSMALLINT c = 1; c <= columnCount; ++c) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        check(odbc().DescribeColW(h, c, name, 256, &nameLength, &type, &size, &digits, &nullable), stmt,
              askState);
        out.names.append(fromWide(name, std::min<SQLSMALLINT>(nameLength, 255)));
        out.sizes.push_back(size);
    }
    return out;
}

// Columns of a known, moderate declared size are bound: one SQLFetch fills every cell of a
// row, which costs the driver a fraction of one SQLGetData call per cell (the list's columns
// are sysname and nvarchar(260)). Should a value still not fit its buffer (a driver's text of
// some type longer than the declared size), the query is run again and read cell by cell, as
// a result with an unbounded column (MAX types) is from the start.
constexpr SQLULEN kMaxBoundChars = 4000;

bool fitsBinding(const std::vector<SQLULEN>& sizes) {
    return !sizes.empty() && std::all_of(sizes.begin(), sizes.end(),
                                         [](SQLULEN size) { return size > 0 && size <= kMaxBoundChars; });
}

// Reads every row through buffers bound to the columns. False when a value did not fit its
// buffer: the cells read are then incomplete.
bool readRowsBound(const Handle& stmt, std::vector<SQLULEN> sizes, bool askState, Cells& cells) {
    auto* h = static_cast<SQLHSTMT>(stmt.get());
    // Room for the declared size, and at least 64 units: a number's or a date's text can be
    // longer than its declared precision.
    for (SQLULEN& size : sizes)
        size = std::max<SQLULEN>(size, 64);
    std::vector<size_t> offsets; // of each column's buffer, in code units
    size_t total = 0;
    for (SQLULEN size : sizes) {
        offsets.push_back(total);
        total += size + 1;
    }
    std::vector<SQLWCHAR> buffer(total);
    std::vector<SQLLEN> indicators(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        check(odbc().BindCol(h, static_cast<SQLUSMALLINT>(i + 1), SQL_C_WCHAR, buffer.data() + offsets[i],
                             static_cast<SQLLEN>((sizes[i] + 1) * sizeof(SQLWCHAR)), &indicators[i]),
              stmt, askState);
    }
    while (true) {
        const SQLRETURN rc = odbc().Fetch(h);
        if (rc == SQL_NO_DATA)
            return true;
        check(rc, stmt, askState);
        for (size_t i = 0; i < sizes.size(); ++i) {
            const SQLLEN indicator = indicators[i];
            if (indicator == SQL_NULL_DATA) {
                cells.emplace_back();
            } else if (indicator == SQL_NO_TOTAL ||
                       indicator > static_cast<SQLLEN>(sizes[i] * sizeof(SQLWCHAR))) {
                return false; // truncated
            } else {
                cells.emplace_back(fromWide(buffer.data() + offsets[i],
                                            static_cast<qsizetype>(indicator / sizeof(SQLWCHAR))));
            }
        }
    }
}

// After a bound read that met a value too long for its buffer: the statement closed, its
// columns unbound, and the text run again to its first result with columns (whose column
// count it returns).
SQLSMALLINT runAgainUnbound(const Handle& stmt, const QString& text, bool askState) {
    auto* h = static_cast<SQLHSTMT>(stmt.get());
    check(odbc().FreeStmt(h, SQL_CLOSE), stmt, askState);
    check(odbc().FreeStmt(h, SQL_UNBIND), stmt, askState);
    return executeToFirstRowSet(stmt, text, askState);
}

// Reads every row cell by cell (SQLGetData), for results with unbounded columns.
void readRowsUnbound(const Handle& stmt, SQLSMALLINT columnCount, bool askState, Cells& cells) {
    auto* h = static_cast<SQLHSTMT>(stmt.get());
    std::vector<SQLWCHAR> buffer(4096);
    while (columnCount > 0) {
        const SQLRETURN rc = odbc().Fetch(h);
        if (rc == SQL_NO_DATA)
            return;
        check(rc, stmt, askState);
        for (SQLUSMALLINT c = 1; c <= columnCount; ++c)
            cells.push_back(readCell(stmt, c, buffer, askState));
    }
}

// Every row of the current result: bound where the columns allow it, else (or when a value
// did not fit its bound buffer) cell by cell.
Cells readRows(const Handle& stmt, const QString& text, const ResultColumns& columns, bool askState) {
    Cells cells;
    auto columnCount = static_cast<SQLSMALLINT>(columns.sizes.size());
    if (fitsBinding(columns.sizes)) {
        if (readRowsBound(stmt, columns.sizes, askState, cells))
            return cells;
        cells.clear();
        columnCount = runAgainUnbound(stmt, text, askState);
    }
    readRowsUnbound(stmt, columnCount, askState, cells);
    return cells;
}

} // namespace

// ---- AdoQuery ---------------------------------------------------------------------------

AdoQuery::AdoQuery(AdoConnection& connection) : connection_(connection) {}

AdoQuery::~AdoQuery() = default;

void AdoQuery::setSql(const QString& text) {
    close();
    sql_ = text;
}

const QString& AdoQuery::sql() const {
    return sql_;
}

void AdoQuery::open() {
    run();
}

void AdoQuery::close() {
    if (!active_)
        return;
    active_ = false;
    columns_.clear();
    cells_ = {};
    rowCount_ = 0;
    const bool moved = current_ != -1;
    current_ = -1;
    if (changed_)
        changed_();
    if (moved && currentChanged_)
        currentChanged_();
}

bool AdoQuery::active() const {
    return active_;
}

void AdoQuery::requery() {
    if (!active_)
        throw DbError(u"The query is not open"_s);
    run();
}

void AdoQuery::run() {
    const bool askState = connection_.reportsMessageState();
    QStringList columns;
    Cells cells;
    bool linkClosed = false;
    try {
        refuseNul(sql_);
        runStatementCall(
            *connection_.d,
            [&] {
                Handle stmt = newStatement(*connection_.d, askState);
                const RunningStatement running(*connection_.d, static_cast<SQLHSTMT>(stmt.get()));
                const SQLSMALLINT columnCount = executeToFirstRowSet(stmt, sql_, askState);
                ResultColumns described = describeColumns(stmt, columnCount, askState);
                cells = readRows(stmt, sql_, described, askState);
                columns = std::move(described.names);
                // Later results are drained so that an error further on in the batch still
                // fails it.
                drainResults(stmt, askState);
            },
            linkClosed);
    } catch (...) {
        // A failed re-read keeps the snapshot it had, so the list still shows (and acts on)
        // what the user last saw; a query that never opened stays closed.
        if (!active_)
            close();
        rethrowExplainingLostLink(*connection_.d, linkClosed);
    }
    keepSnapshot(std::move(columns), std::move(cells));
}

void AdoQuery::keepSnapshot(QStringList columns, Cells cells) {
    columns_ = std::move(columns);
    rowCount_ =
        columns_.isEmpty() ? 0 : static_cast<int>(cells.size() / static_cast<size_t>(columns_.size()));
    cells.shrink_to_fit(); // the snapshot is kept for as long as the list shows
    cells_ = std::move(cells);
    active_ = true;
    current_ = rowCount_ == 0 ? -1 : 0;
    if (changed_)
        changed_();
    if (currentChanged_)
        currentChanged_();
}

bool AdoQuery::locate(const QString& field, const QString& value, bool caseInsensitive) {
    if (!active_)
        throw DbError(u"The query is not open"_s);
    const qsizetype column = [&] {
        for (qsizetype i = 0; i < columns_.size(); ++i) {
            if (columns_[i].compare(field, Qt::CaseInsensitive) == 0)
                return i;
        }
        return qsizetype(-1);
    }();
    if (column < 0)
        throw DbError(u"Field '%1' not found"_s.arg(field));

    const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int r = 0; r < rowCount_; ++r) {
        const std::optional<QString>& cell = this->value(r, static_cast<int>(column));
        if (cell && QString::compare(*cell, value, cs) == 0) {
            setCurrentRow(static_cast<int>(r));
            return true;
        }
    }
    return false;
}

int AdoQuery::recordCount() const {
    return active_ ? rowCount_ : 0;
}

int AdoQuery::currentRow() const {
    return current_;
}

void AdoQuery::setCurrentRow(int row) {
    if (row < -1 || row >= rowCount_)
        throw DbError(u"Row %1 is out of range"_s.arg(row));
    if (row == current_)
        return;
    current_ = row;
    if (currentChanged_)
        currentChanged_();
}

QString AdoQuery::fieldAsString(int column) const {
    if (!active_)
        throw DbError(u"The query is not open"_s);
    if (current_ < 0)
        throw DbError(u"There is no current row"_s);
    if (column < 0 || column >= columns_.size())
        throw DbError(u"Field index %1 is out of range"_s.arg(column));
    return value(current_, column).value_or(QString());
}

const QStringList& AdoQuery::columnNames() const {
    return columns_;
}

int AdoQuery::columnCount() const {
    return static_cast<int>(columns_.size());
}

const std::optional<QString>& AdoQuery::value(int row, int column) const {
    static const std::optional<QString> none;
    if (row < 0 || column < 0 || row >= rowCount_ || column >= columns_.size())
        return none;
    return cells_[static_cast<size_t>(row) * static_cast<size_t>(columns_.size()) +
                  static_cast<size_t>(column)];
}

void AdoQuery::setChangedCallback(std::function<void()> callback) {
    changed_ = std::move(callback);
}

void AdoQuery::setCurrentRowCallback(std::function<void()> callback) {
    currentChanged_ = std::move(callback);
}

// ---- AdoCommand -------------------------------------------------------------------------

AdoCommand::AdoCommand(AdoConnection& connection) : connection_(connection) {}

void AdoCommand::setCommandText(const QString& text) {
    text_ = text;
}

const QString& AdoCommand::commandText() const {
    return text_;
}

void AdoCommand::execute() {
    refuseNul(text_);
    const bool askState = connection_.reportsMessageState();
    bool linkClosed = false;
    try {
        runStatementCall(
            *connection_.d,
            [&] {
                Handle stmt = newStatement(*connection_.d, askState);
                auto* h = static_cast<SQLHSTMT>(stmt.get());
                const RunningStatement running(*connection_.d, h);
                check(odbc().ExecDirectW(h, const_cast<SQLWCHAR*>(wide(text_)), SQL_NTS), stmt, askState);
                drainResults(stmt, askState);
            },
            linkClosed);
    } catch (...) {
        rethrowExplainingLostLink(*connection_.d, linkClosed);
    }
}

} // namespace korvane
