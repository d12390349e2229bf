// The SQL texts the tests compare what crossed the wire against, written out by hand: a golden
// text is never composed by the code under test, so a change there cannot change the text it
// is checked against. Paths and names that vary with the test are the only parameters.
#pragma once

#include <QString>

namespace korvane::golden {

using namespace Qt::StringLiterals;

// The database list: sent on every connect and after every attach, detach and Refresh.
inline const QString listQuery = u"select name,FileName from sysdatabases order by name"_s;

// The guarded two-file attach of NAME from the given paths, and the detach of NAME (plain
// ASCII with no quote in any of them: the literals are the text as given).
inline QString attachBatch(const QString& name, const QString& data, const QString& log) {
    return u"If Not(exists(Select name from sysdatabases where name='"_s + name +
           u"')) EXEC sp_attach_db @dbname = '"_s + name + u"',@filename1 = '"_s + data +
           u"',@filename2 = '"_s + log + u"'"_s;
}
inline QString detachBatch(const QString& name) {
    return u"EXEC sp_detach_db '"_s + name + u"'"_s;
}

// The guarded two-file attach of each working-database preset: "Current" (the backup
// source) and "Cheques and bank" (the source).
inline const QString presetCurrentAttachBatch =
    u"If Not(exists(Select name from sysdatabases where name='Tarvo')) EXEC sp_attach_db "
    u"@dbname = 'Tarvo',@filename1 = 'D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source "
    u"(1392-03-19) - 3.4.0 Before Cheque\\Database\\Work DB\\Tarvo_Data.MDF',@filename2 = "
    u"'D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before "
    u"Cheque\\Database\\Work DB\\Tarvo_Log.LDF'"_s;
inline const QString presetChequesAndBankAttachBatch =
    u"If Not(exists(Select name from sysdatabases where name='Tarvo')) EXEC sp_attach_db "
    u"@dbname = 'Tarvo',@filename1 = 'D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work "
    u"DB\\Tarvo_Data.MDF',@filename2 = "
    u"'D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work "
    u"DB\\Tarvo_Log.LDF'"_s;
// The working database attached again from the data file alone, after a refused preset.
inline const QString presetCurrentReattachBatch =
    u"If Not(exists(Select name from sysdatabases where name='Tarvo')) "
    u"EXEC sp_attach_single_file_db @dbname = 'Tarvo',@physname = "
    u"'D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 "
    u"Before Cheque\\Database\\Work DB\\Tarvo_Data.MDF'"_s;
// The preset's detach of the working database.
inline const QString detachTarvo = u"EXEC sp_detach_db 'Tarvo'"_s;

} // namespace korvane::golden
