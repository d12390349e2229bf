// The query's snapshot (requery, locate, record count) and the command's batches, against
// the devserver's catalog.
#include "Fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace korvane;
using namespace korvane::test;

namespace {

const QString kListQuery = u"select name,FileName from sysdatabases order by name"_s;

class QueryAndCommand : public DevServerSuite {
  protected:
    void SetUp() override {
        DevServerSuite::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(files.isValid());
        connection.open();
    }

    // A data/log pair in the devserver's own format, written by its create-files command.
    QString createFiles(const QString& name) {
        QProcess p;
        p.start(DevServerProcess::executablePath(), {u"create-files"_s, name, files.path()});
        EXPECT_TRUE(p.waitForFinished(15000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QDir(files.path()).filePath(name + u".mdf"_s);
    }

    void execute(const QString& sql) {
        AdoCommand command(connection);
        command.setCommandText(sql);
        command.execute();
    }

    QTemporaryDir files;
};

TEST_F(QueryAndCommand, SnapshotChangesOnlyOnRequery) {
    AdoQuery query(connection);
    int changes = 0;
    query.setChangedCallback([&] { ++changes; });
    query.setSql(kListQuery);
    EXPECT_FALSE(query.active());
    EXPECT_EQ(query.recordCount(), 0);
    query.open();
    EXPECT_TRUE(query.active());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(query.columnNames(), (QStringList{u"name"_s, u"FileName"_s}));
    const int before = query.recordCount();
    ASSERT_GE(before, 4); // master, model, msdb, tempdb at least
    EXPECT_EQ(query.currentRow(), 0);

    const QString mdf = createFiles(u"Snapshot1"_s);
    execute(u"EXEC sp_attach_db @dbname = 'Snapshot1',@filename1 = '%1',@filename2 = '%2'"_s.arg(
        mdf, QDir(files.path()).filePath(u"Snapshot1_log.ldf"_s)));
    EXPECT_EQ(query.recordCount(), before); // static: the new database is not there yet

    query.setCurrentRow(2);
    query.requery();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(query.recordCount(), before + 1);
    EXPECT_EQ(query.currentRow(), 0);

    // Locate: field names regardless of case; values with or without regard to case.
    EXPECT_FALSE(query.locate(u"NAME"_s, u"snapshot1"_s, false));
    EXPECT_EQ(query.currentRow(), 0);
    EXPECT_TRUE(query.locate(u"NAME"_s, u"snapshot1"_s, true));
    EXPECT_EQ(query.fieldAsString(0), u"Snapshot1"_s);
    EXPECT_EQ(query.value(query.currentRow(), 1), mdf);
    EXPECT_TRUE(query.locate(u"name"_s, u"master"_s, false));
    EXPECT_EQ(query.fieldAsString(0), u"master"_s);
    EXPECT_FALSE(query.locate(u"filename"_s, u"no such file"_s, true));
    EXPECT_EQ(query.fieldAsString(0), u"master"_s);
    // A miss from a row other than the first: a jump to the first row would show here.
    query.setCurrentRow(2);
    EXPECT_FALSE(query.locate(u"name"_s, u"no such database"_s, true));
    EXPECT_FALSE(query.locate(u"name"_s, u"SNAPSHOT1"_s, false));
    EXPECT_EQ(query.currentRow(), 2);
    EXPECT_THROW(query.locate(u"no_such_field"_s, u"master"_s, true), DbError);

    execute(u"EXEC sp_detach_db 'Snapshot1'"_s);
    query.requery();
    EXPECT_EQ(query.recordCount(), before);

    query.close();
    EXPECT_FALSE(query.active());
    EXPECT_EQ(query.recordCount(), 0);
    EXPECT_THROW(query.requery(), DbError);
    EXPECT_THROW(query.locate(u"name"_s, u"master"_s, true), DbError);
}

TEST_F(QueryAndCommand, FailingBatchThrowsWithTheServersNumber) {
    const QString batch = u"EXEC sp_detach_db 'NoSuchDb'"_s;
    try {
        execute(batch);
        FAIL() << "detach of an unknown database succeeded";
    } catch (const DbError& e) {
        EXPECT_EQ(e.nativeError(), 15010);
        EXPECT_EQ(e.sqlState(), u"42000"_s);
        EXPECT_EQ(e.message(),
                  u"The database 'NoSuchDb' does not exist. Supply a valid database name. To see available "
                  "databases, use sys.databases."_s);
    }
    // The text went to the server exactly as given.
    const QList<LoggedBatch> logged = server().batches();
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.back().text, batch);

    // The connection is still good.
    AdoQuery query(connection);
    query.setSql(kListQuery);
    query.open();
    EXPECT_GE(query.recordCount(), 4);
}

TEST_F(QueryAndCommand, ErrorAfterAResultSetStillFailsTheBatch) {
    const QString batch = u"select name from sysdatabases\nEXEC sp_detach_db 'NoSuchDb'"_s;
    try {
        execute(batch);
        FAIL() << "the command missed the error in the second statement";
    } catch (const DbError& e) {
        EXPECT_EQ(e.nativeError(), 15010);
    }
    AdoQuery query(connection);
    query.setSql(batch);
    EXPECT_THROW(query.open(), DbError);
    EXPECT_FALSE(query.active());
}

TEST_F(QueryAndCommand, InformationalMessagesDoNotFailTheBatch) {
    // Attaching the data file alone builds a new log: the server says so with INFO 5182.
    const QString mdf = createFiles(u"InfoOnly"_s);
    ASSERT_TRUE(QFile::remove(QDir(files.path()).filePath(u"InfoOnly_log.ldf"_s)));
    execute(u"If Not(exists(Select name from sysdatabases where name='InfoOnly')) "
            "EXEC sp_attach_single_file_db @dbname = 'InfoOnly',@physname = '%1'"_s.arg(mdf));

    AdoQuery query(connection);
    query.setSql(kListQuery);
    query.open();
    EXPECT_TRUE(query.locate(u"name"_s, u"InfoOnly"_s, false));
    execute(u"EXEC sp_detach_db 'InfoOnly'"_s);
}

// Values read through bound buffers whole: one as long as its column's declared size (the
// most the server sends), NULL, and the first result with columns after one without. (Cell by
// cell reading, for unbounded columns, has no column here to reach it: the server declares at
// most 4000 characters and cuts a value to its column's size.)
TEST_F(QueryAndCommand, ValuesReadWhole) {
    const QString full(4000, u'x');
    struct Case {
        const char* name;
        QString sql;
        std::vector<std::optional<QString>> row;
    };
    const Case cases[] = {
        {"bound", u"select N'short' as a, NULL as b"_s, {u"short"_s, std::nullopt}},
        {"declared_size", u"select N'%1' as a"_s.arg(full), {full}},
        {"after_a_statement_without_rows", u"SET LANGUAGE us_english\nselect N'%1' as a"_s.arg(full), {full}},
    };
    for (const Case& c : cases) {
        AdoQuery query(connection);
        query.setSql(c.sql);
        ASSERT_NO_THROW(query.open()) << c.name;
        ASSERT_EQ(query.recordCount(), 1) << c.name;
        ASSERT_EQ(query.columnCount(), static_cast<int>(c.row.size())) << c.name;
        for (int column = 0; column < query.columnCount(); ++column) {
            const std::optional<QString>& got = query.value(0, column);
            const std::optional<QString>& expected = c.row[static_cast<size_t>(column)];
            EXPECT_EQ(got.has_value(), expected.has_value()) << c.name << " column " << column;
            EXPECT_EQ(got.value_or(QString()).toStdString(), expected.value_or(QString()).toStdString())
                << c.name << " column " << column;
        }
    }
}

TEST_F(QueryAndCommand, FieldAsStringNeedsACurrentRow) {
    AdoQuery query(connection);
    query.setSql(u"select name from sysdatabases where name = 'no such database'"_s);
    query.open();
    EXPECT_TRUE(query.active());
    EXPECT_EQ(query.recordCount(), 0);
    EXPECT_EQ(query.currentRow(), -1);
    EXPECT_THROW(query.fieldAsString(0), DbError);
    EXPECT_FALSE(query.locate(u"name"_s, u"master"_s, true));
}

} // namespace
