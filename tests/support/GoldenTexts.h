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

// The question whether a path is a file where the server opens it, from the path's literal as
// the caller writes it out (N'...', quotes doubled): the devserver answers as a server of 2017
// or later, so the function is asked.
inline QString existsQuestionFor(const QString& nationalLiteral) {
    return u"select file_exists, file_is_a_directory, parent_directory_exists from sys.dm_os_file_exists("_s +
           nationalLiteral + u")"_s;
}
// A path's national literal: in N'...' with every quote doubled.
inline QString nationalLiteral(QString path) {
    return u"N'"_s + path.replace(u"'"_s, u"''"_s) + u"'"_s;
}
// The questions an attach asks before it attaches, in one batch: whether the data file and
// (when the field is not empty) the log file are files where the server opens them, then which
// files the primary data file records.
inline QString attachQuestions(const QString& data, const QString& log = {}) {
    QString batch = existsQuestionFor(nationalLiteral(data));
    if (!log.isEmpty())
        batch += u"; "_s + existsQuestionFor(nationalLiteral(log));
    return batch + u"; DBCC CHECKPRIMARYFILE("_s + nationalLiteral(data) + u", 3)"_s;
}
// The files of an attached database, read before a preset detaches it.
inline QString filesOf(const QString& name) {
    return u"select name, type, physical_name from sys.master_files where database_id = db_id('"_s + name +
           u"') order by file_id"_s;
}
// The questions a preset asks before it detaches the working database, in one batch: whether
// its files are files where the server opens them, which files the working database has, which
// files the preset's primary records, and whether the login may attach. Its attach then asks
// nothing more.
inline QString presetQuestions(const QString& data, const QString& log, const QString& working) {
    QString batch = existsQuestionFor(nationalLiteral(data));
    if (!log.isEmpty())
        batch += u"; "_s + existsQuestionFor(nationalLiteral(log));
    return batch + u"; "_s + filesOf(working) + u"; DBCC CHECKPRIMARYFILE("_s + nationalLiteral(data) +
           u", 3)"_s +
           u"; EXEC sp_executesql N'select HAS_PERMS_BY_NAME(NULL, NULL, ''CREATE ANY DATABASE'') as "
           u"may_create_database'"_s;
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
