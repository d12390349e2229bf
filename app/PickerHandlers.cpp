// The two "..." pickers of the attach fields: each picks a file of its kind (on the server
// while one is connected, else on this computer) and puts the chosen path into its field.
#include "app/OpenDialog.h"
#include "app/Unit1.h"
#include "connection/DataAccess.h"
#include "maintenance/PathRules.h"
#include "maintenance/ServerFolders.h"

#include <QLineEdit>

namespace korvane {

namespace {

AdoConnection* connectedServer(const TForm1& form) {
    return form.ADOConnection1 && form.ADOConnection1->connected() ? form.ADOConnection1.get() : nullptr;
}

} // namespace

void TForm1::SpeedButton1Click(QObject*) {
    const std::optional<QString> chosen =
        pickFile(*OpenDialog1, connectedServer(*this), ServerFileKind::Data, edtDatabaseFile->text(), this);
    if (!chosen)
        return;
    edtDatabaseFile->setText(*chosen);
    // A path on a Windows server splits at its backslashes wherever this program runs.
    const PathStyle style = serverPathStyle(*chosen);
    if (edtDatabaseName->text().isEmpty())
        edtDatabaseName->setText(withoutExtension(fileNamePart(*chosen, style), style));
}

void TForm1::SpeedButton2Click(QObject*) {
    if (const std::optional<QString> chosen =
            pickFile(*OpenDialog1, connectedServer(*this), ServerFileKind::Log, edtLogFile->text(), this))
        edtLogFile->setText(*chosen);
}

} // namespace korvane
