// The data-access layer the window relies on: a connection, a query that holds a static
// snapshot of its rows, a command that runs a batch, and a batch of questions read whole. It
// sits on ODBC (unixODBC with FreeTDS's driver, or Microsoft's driver where installed). Every
// operation reports failure by throwing DbError; none catches on the caller's behalf.
#pragma once

#include "connection/DbError.h"
#include "connection/QuestionBatch.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

class AdoConnection;
class AdoConnectionPrivate;

// Runs a batch of read-only questions and keeps every result that has columns, in order. A
// statement the server refuses (a diagnostic with a message number, state not 08xxx: a
// permission, a function an older server lacks) leaves no result and the others still answer,
// so the caller tells the answers apart by their first column's name (through FreeTDS the
// answer right after a refused procedure call is lost with it); a refusal in the middle of a
// result's rows leaves that result without rows. A failure that is not the server's ends
// the call as the query's calls end: a lost link closes the connection and says so, a time-out
// travels as it is. It runs as the query does (worker thread, cancel, command time-out). The
// query keeps only a batch's first result, hence this reader of every one.
std::vector<QuestionAnswer> askInOneBatch(AdoConnection& connection, const QString& text);

// ADO-like connection. Setting the connection string is allowed only while closed.
//
// Every call that reaches the server (the connect, a query, a command) runs on a worker
// thread while the caller waits through the installed waiter (connection/ServerCall.h): the
// window keeps painting, and a call the server stops answering is cancelled at the command
// time-out and its link shut down when the cancel is not answered either. The handlers and
// callbacks run on the caller's thread, after the worker's part.
class AdoConnection {
  public:
    AdoConnection();
    ~AdoConnection();
    AdoConnection(const AdoConnection&) = delete;
    AdoConnection& operator=(const AdoConnection&) = delete;

    // The OLE DB-style keyword string ("Provider=SQLOLEDB.1;...;Data Source=.").
    void setConnectionString(const QString& s); // throws DbError when open
    const QString& connectionString() const;
    void setConnectionTimeout(int seconds); // login time-out; the window sets 3
    int connectionTimeout() const;
    // How long a query or command may run before the driver cancels it (an attention) and
    // the call fails with a time-out: 30 seconds, the ADO components' default, which the
    // program never changes. Tests shorten it to reach the time-out quickly.
    void setCommandTimeout(int seconds); // 0: no limit
    int commandTimeout() const;
    // The UDP port of SQL Server Browser asked for "host\instance" (1434). Only tests change it,
    // to reach a devserver's browser; no connection keyword or setting of the program does.
    void setSqlBrowserPort(quint16 port);

    // Opens the connection, then runs the after-connect handler before returning; an
    // exception from the handler leaves open() failing although the connection is open.
    // A host given by name is resolved within the connect time-out.
    void open();
    // Does nothing when closed; otherwise ends the connection, then runs after-disconnect.
    void close();
    bool connected() const;

    void setAfterConnect(std::function<void()> handler);
    void setAfterDisconnect(std::function<void()> handler);

    // For the query and the command: the raw ODBC connection handle (SQLHDBC), or null.
    void* nativeHandle() const;
    // Whether the driver's diagnostics carry the server's message state (Microsoft's do;
    // FreeTDS 1.3 puts the severity in that field, so its records keep state 0).
    bool reportsMessageState() const;
    // The server's major version as the driver learned it at login (no round trip): 0 when the
    // driver's text holds no number, nullopt when closed or the driver does not say.
    std::optional<int> serverMajorVersion() const;

  private:
    friend class AdoQuery;
    friend class AdoCommand;
    friend std::vector<QuestionAnswer> askInOneBatch(AdoConnection& connection, const QString& text);
    std::unique_ptr<AdoConnectionPrivate> d;
};

// Static snapshot of a SELECT's rows; the current row is an index into it.
class AdoQuery {
  public:
    explicit AdoQuery(AdoConnection& connection);
    ~AdoQuery();

    void setSql(const QString& text); // closes the query if open
    const QString& sql() const;
    void open(); // runs the text and fetches every row; first row current
    void close();
    bool active() const;
    void requery(); // runs the same text again; first row current. Throws when not open; a
                    // failed re-read keeps the previous snapshot and current row.

    // Moves to the first row whose field equals value; false (and no move) when none.
    // Field names match regardless of case. Throws DbError when the query is not open
    // or the field does not exist.
    bool locate(const QString& field, const QString& value, bool caseInsensitive);

    int recordCount() const; // 0 when closed
    int currentRow() const;  // -1 when there are no rows
    void setCurrentRow(int row);
    QString fieldAsString(int column) const; // of the current row; NULL reads as empty

    // The snapshot, for the grid's model.
    const QStringList& columnNames() const;
    int columnCount() const;
    const std::optional<QString>& value(int row, int column) const;

    // Called after every open, requery, close or current-row change (for the grid).
    void setChangedCallback(std::function<void()> callback);
    void setCurrentRowCallback(std::function<void()> callback);

  private:
    using Cells = std::vector<std::optional<QString>>; // row after row

    void run();
    // Makes a read result the snapshot, first row current, and tells the callbacks.
    void keepSnapshot(QStringList columns, Cells cells);
    AdoConnection& connection_;
    QString sql_;
    bool active_ = false;
    QStringList columns_;
    // The snapshot, row after row (columns_.size() cells each): one block rather than a
    // vector per row, which for 32,767 rows saves as many allocations and ~2.5 MB.
    Cells cells_;
    int rowCount_ = 0;
    int current_ = -1;
    std::function<void()> changed_;
    std::function<void()> currentChanged_;
};

class AdoCommand {
  public:
    explicit AdoCommand(AdoConnection& connection);
    void setCommandText(const QString& text);
    const QString& commandText() const;
    // Runs the batch once, reading and dropping any rows; throws DbError on a server error
    // (informational messages such as 5182 do not fail it).
    void execute();

  private:
    AdoConnection& connection_;
    QString text_;
};

} // namespace korvane
