// The connection bar's handlers: connect, disconnect, and the control states that follow
// the connection.
#include "ConnectionString.h"
#include "DataAccess.h"
#include "Dialogs.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QPushButton>

namespace korvane {

void TForm1::Button1Click(QObject*) {
    if (!OpenServerConnection())
        ShowMessage(QStringLiteral("Can't connect to server"));
}

void TForm1::Button2Click(QObject*) {
    ADOConnection1->close();
}

bool TForm1::OpenServerConnection() {
    ADOConnection1->close();
    const QString user = edtUserName->text();
    // With no user name the Windows-authentication form is used and the password is not read.
    const QString password = user.isEmpty() ? QString() : edtPassword->text();
    ADOConnection1->setConnectionString(composeConnectionString(edtServerName->text(), user, password));
    try {
        ADOConnection1->open();
        return true;
    } catch (...) {
        // The text is dropped: the caller says "Can't connect to server". When the failure
        // came from after-connect (the list query) the connection is open and the buttons
        // say connected; close it so the window agrees with that message.
        try {
            ADOConnection1->close();
        } catch (...) {
        }
        return false;
    }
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
