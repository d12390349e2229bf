// The connection bar's handlers: connect, disconnect, and the control states that follow
// the connection.
#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "connection/ConnectionString.h"
#include "connection/DataAccess.h"
#include "connection/ErrorDetails.h"

#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

const QString cantConnectMessage = u"Can't connect to server"_s;
const QString listRefusedMessage = u"Logged in to the server, but the list of databases could not be read."_s;

// Why the last open failed: the box's text and its details. The routine's result stays a plain
// true/false; its caller is the only reader of this, right after it.
QString& lastConnectFailure() {
    static QString details;
    return details;
}
QString& lastConnectMessage() {
    static QString message = cantConnectMessage;
    return message;
}

// The server itself refused the list query (a permission, most often 229), after the login it
// had accepted: the login worked, and the box says so. A time-out or a lost link is not a
// refusal and stays a failed connect.
bool serverRefused(const DbError& e) {
    return !e.linkLost() && std::any_of(e.records().begin(), e.records().end(), [](const DbDiagnostic& d) {
        return !isWarning(d) && d.nativeError > 0 && d.nativeError < 20000 && d.sqlState != u"HYT00"_s;
    });
}

// Connect, and the push buttons that need the open connection, as the connection is open or
// not (why each: offerServerActions below).
void enableForConnection(TForm1& form, bool open) {
    form.Button1->setEnabled(!open);
    for (QPushButton* needsConnection : {form.Button2, form.Button3, form.Button4, form.Button5})
        needsConnection->setEnabled(open);
}

} // namespace

void TForm1::Button1Click(QObject*) {
    if (!OpenServerConnection())
        ShowMessage(lastConnectMessage(), lastConnectFailure());
}

void TForm1::Button2Click(QObject*) {
    ADOConnection1->close();
}

bool TForm1::OpenServerConnection() {
    lastConnectFailure().clear();
    lastConnectMessage() = cantConnectMessage;
    ADOConnection1->close();
    const QString user = edtUserName->text();
    // With no user name the Windows-authentication form is used and the password is not read.
    const QString password = user.isEmpty() ? QString() : edtPassword->text();
    ADOConnection1->setConnectionString(composeConnectionString(edtServerName->text(), user, password));
    try {
        ADOConnection1->open();
        return true;
    } catch (const DbError& e) {
        lastConnectFailure() = e.records().empty() ? e.message() : errorDetails(e.records());
        // Open with the failure from after-connect: the login worked, the list did not.
        if (ADOConnection1->connected() && serverRefused(e))
            lastConnectMessage() = listRefusedMessage;
    } catch (const std::exception& e) {
        lastConnectFailure() = QString::fromUtf8(e.what());
    } catch (...) {
    }
    // The caller says "Can't connect to server" (or, for a list the server refused, that the
    // login worked), with the why in its details. When the failure came from after-connect
    // (the list query) the connection is open and the buttons say connected; close it so the
    // window agrees with the message: nothing can be done without the list.
    try {
        ADOConnection1->close();
    } catch (...) {
    }
    return false;
}

void TForm1::ADOConnection1AfterConnect(QObject*) {
    offerServerActions();
    loadDatabaseList();
}

void TForm1::ADOConnection1AfterDisconnect(QObject*) {
    withdrawServerActions();
}

// The push buttons that need the open connection: Disconnect ends it, Attach, Detach and
// Refresh each run a batch on it, so none can do anything without it. Connect is offered only
// while there is none: a connect over an open one would first drop it, and the list the user
// is acting on with it. The pickers and the presets' button stay enabled throughout: the
// pickers only fill in fields, and a preset says itself that no server is connected.
void TForm1::offerServerActions() {
    enableForConnection(*this, true);
}

void TForm1::withdrawServerActions() {
    enableForConnection(*this, false);
}

} // namespace korvane
