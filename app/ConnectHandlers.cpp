// The connection bar's handlers: connect, disconnect, and the control states that follow
// the connection.
#include "app/ActionGuard.h"
#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "connection/ConnectionString.h"
#include "connection/DataAccess.h"
#include "connection/ErrorDetails.h"

#include <QLineEdit>
#include <QPushButton>
#include <exception>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

const QString cantConnectMessage = u"Can't connect to server"_s;

// Why the last open failed, for the details of "Can't connect to server". The routine's
// result stays a plain true/false; its caller is the only reader of this, right after it.
QString& lastConnectFailure() {
    static QString details;
    return details;
}

} // namespace

void TForm1::Button1Click(QObject* Sender) {
    const UserActionScope action(Sender);
    if (!OpenServerConnection())
        ShowMessage(cantConnectMessage, lastConnectFailure());
}

void TForm1::Button2Click(QObject* Sender) {
    const UserActionScope action(Sender);
    ADOConnection1->close();
}

bool TForm1::OpenServerConnection() {
    lastConnectFailure().clear();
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
    } catch (const std::exception& e) {
        lastConnectFailure() = QString::fromUtf8(e.what());
    } catch (...) {
    }
    // The caller says "Can't connect to server", with the why in its details. When the
    // failure came from after-connect (the list query) the connection is open and the
    // buttons say connected; close it so the window agrees with that message.
    try {
        ADOConnection1->close();
    } catch (...) {
    }
    return false;
}

void TForm1::ADOConnection1AfterConnect(QObject*) {
    Button1->setEnabled(false);
    Button2->setEnabled(true);
    Button3->setEnabled(true);
    Button4->setEnabled(true);
    Button5->setEnabled(true);
    loadDatabaseList();
}

void TForm1::ADOConnection1AfterDisconnect(QObject*) {
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Button5->setEnabled(false);
}

} // namespace korvane
