// The grid across re-reads of the list, through the real window and a devserver: another
// client attaches and detaches behind the window's back, then "Refresh" (or the window's own
// attach and detach) re-reads. After each re-read the grid shows exactly the query's rows,
// its current cell is the query's current row (in the column the user was in), the user's
// column widths stay, and only the difference reached the grid: the changed rows and the
// inserted or removed tail, never every row removed and inserted again.
#include "LiveServerFixture.h"
#include "app/DataSource.h"
#include "maintenance/SqlText.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <optional>
#include <ostream>
#include <utility>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;
using Range = std::optional<std::pair<int, int>>; // first and last row, or none

// A database another client attaches: its name and the folder its files are made in.
struct Db {
    QString name;
    QString folder;
};

class GridRereads : public ConnectedServerFixture {
  protected:
    void SetUp() override {
        ConnectedServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        other_.setConnectionString(form().ADOConnection1->connectionString());
        other_.open();
    }
    void TearDown() override {
        other_.close();
        ConnectedServerFixture::TearDown();
    }

    // Another client's attach and detach, unseen by the window until its next re-read.
    void attachElsewhere(const Db& db) {
        const QString dir = createFiles(db.name, db.folder);
        AdoCommand command(other_);
        command.setCommandText(attachBatch(db.name, dir + u"/"_s + db.name + u".mdf"_s, std::nullopt));
        command.execute();
    }
    void detachElsewhere(const QString& name) {
        AdoCommand command(other_);
        command.setCommandText(detachCommand(name));
        command.execute();
    }

    QTableView* grid() { return form().DBGrid1; }
    QAbstractItemModel* model() { return grid()->model(); }

    // Every cell the grid's model shows against the query's snapshot.
    void expectGridShowsTheQuery() {
        ASSERT_EQ(model()->rowCount(), list().recordCount());
        for (int row = 0; row < list().recordCount(); ++row) {
            EXPECT_EQ(model()->index(row, 0).data().toString(), list().value(row, 0).value_or(QString()))
                << "row " << row;
            EXPECT_EQ(model()->index(row, 1).data().toString(), list().value(row, 1).value_or(QString()))
                << "row " << row;
        }
    }

    // The grid's current cell, and the row the row-indicator column marks.
    std::pair<int, int> gridCurrentCell() {
        const QModelIndex current = grid()->selectionModel()->currentIndex();
        return {current.row(), current.column()};
    }
    QList<int> markedRows() {
        QList<int> marked;
        for (int row = 0; row < model()->rowCount(); ++row)
            if (!model()->headerData(row, Qt::Vertical).toString().isEmpty())
                marked << row;
        return marked;
    }

    // A user's click on a cell.
    void clickCell(int row, int column) {
        const QModelIndex cell = model()->index(row, column);
        grid()->scrollTo(cell);
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(cell).center());
    }

    // A user's drag of the column borders.
    void widenColumns() {
        grid()->horizontalHeader()->resizeSection(0, 181);
        grid()->horizontalHeader()->resizeSection(1, 263);
    }
    void expectWidenedColumns() {
        EXPECT_EQ(grid()->columnWidth(0), 181);
        EXPECT_EQ(grid()->columnWidth(1), 263);
    }

    AdoConnection other_;
};

// What reached the grid during one re-read.
struct Seen {
    Range inserted, removed, changed;
    int resets = 0;
};

class Spy {
  public:
    explicit Spy(QAbstractItemModel* model)
        : inserted_(model, &QAbstractItemModel::rowsInserted),
          removed_(model, &QAbstractItemModel::rowsRemoved),
          changed_(model, &QAbstractItemModel::dataChanged), reset_(model, &QAbstractItemModel::modelReset) {}

    Seen seen() {
        Seen s;
        s.inserted = rows(inserted_, "inserted");
        s.removed = rows(removed_, "removed");
        // dataChanged carries model indexes; one range expected, whole rows.
        EXPECT_LE(changed_.size(), 1) << "changed rows reached the grid in pieces";
        if (!changed_.isEmpty()) {
            const auto first = changed_.first().at(0).value<QModelIndex>();
            const auto last = changed_.first().at(1).value<QModelIndex>();
            EXPECT_EQ(first.column(), 0);
            EXPECT_EQ(last.column(), 1);
            s.changed = std::pair{first.row(), last.row()};
        }
        s.resets = static_cast<int>(reset_.size());
        return s;
    }

  private:
    static Range rows(QSignalSpy& spy, const char* what) {
        EXPECT_LE(spy.size(), 1) << "rows " << what << " in more than one step";
        if (spy.isEmpty())
            return std::nullopt;
        return std::pair{spy.first().at(1).toInt(), spy.first().at(2).toInt()};
    }
    QSignalSpy inserted_, removed_, changed_, reset_;
};

// ---- "Refresh" after another client's changes --------------------------------------------

struct RereadCase {
    const char* name;
    QList<Db> before;   // attached elsewhere, then seen by one "Refresh"
    QStringList detach; // then detached elsewhere ...
    QList<Db> attach;   // ... and attached elsewhere, all seen by the "Refresh" under test
    QStringList rows;   // the names the grid shows after it
    Range inserted, removed, changed;
    QString movedFile = {}; // a database re-attached from another file
    int usersRow = 2;       // the row the user clicked before
};

void PrintTo(const RereadCase& c, std::ostream* os) {
    *os << c.name;
}

// The system four: master, model, msdb, tempdb. Names sort as the server sorts them.
const QList<RereadCase> rereadCases = {
    {"rows_added_before_and_after",
     {},
     {},
     {{u"alpha"_s, u"a"_s}, {u"zulu"_s, u"z"_s}},
     {u"alpha"_s, u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s, u"zulu"_s},
     std::pair{4, 5},
     std::nullopt,
     std::pair{0, 3}},
    {"rows_removed_before_and_after",
     {{u"alpha"_s, u"a"_s}, {u"zulu"_s, u"z"_s}},
     {u"alpha"_s, u"zulu"_s},
     {},
     {u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s},
     std::nullopt,
     std::pair{4, 5},
     std::pair{0, 3}},
    {"row_removed_in_the_middle",
     {{u"alpha"_s, u"a"_s}, {u"nu"_s, u"n"_s}, {u"zulu"_s, u"z"_s}},
     {u"nu"_s},
     {},
     {u"alpha"_s, u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s, u"zulu"_s},
     std::nullopt,
     std::pair{6, 6},
     std::pair{4, 5}},
    {"one_file_changed_and_one_added",
     {{u"alpha"_s, u"a"_s}, {u"nu"_s, u"n"_s}},
     {u"nu"_s},
     {{u"nu"_s, u"elsewhere"_s}, {u"zulu"_s, u"z"_s}},
     {u"alpha"_s, u"master"_s, u"model"_s, u"msdb"_s, u"nu"_s, u"tempdb"_s, u"zulu"_s},
     std::pair{6, 6},
     std::nullopt,
     std::pair{4, 4},
     u"nu"_s},
    {"nothing_changed",
     {{u"alpha"_s, u"a"_s}},
     {},
     {},
     {u"alpha"_s, u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s},
     std::nullopt,
     std::nullopt,
     std::nullopt},
    // The user's row went with the tail: the grid's selection falls onto the new last row,
    // which must not become the current row (the next Detach would act on it).
    {"the_users_last_row_removed",
     {{u"alpha"_s, u"a"_s}, {u"zulu"_s, u"z"_s}},
     {u"zulu"_s},
     {},
     {u"alpha"_s, u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s},
     std::nullopt,
     std::pair{5, 5},
     std::nullopt,
     {},
     5},
};

class Reread : public GridRereads, public testing::WithParamInterface<RereadCase> {};

TEST_P(Reread, GridTakesOnlyTheDifferenceAndKeepsWidthsAndCurrentCell) {
    const RereadCase& c = GetParam();
    for (const Db& db : c.before)
        attachElsewhere(db);
    click(u"Button5"_s);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    widenColumns();
    clickCell(c.usersRow, 1); // the user's current cell, in "File Name"
    ASSERT_EQ(list().currentRow(), c.usersRow);
    ASSERT_EQ(gridCurrentCell(), std::pair(c.usersRow, 1));
    const std::optional<QString> fileBefore = fileNameOf(c.movedFile);

    for (const QString& name : c.detach)
        detachElsewhere(name);
    for (const Db& db : c.attach)
        attachElsewhere(db);
    Spy spy(model());
    click(u"Button5"_s);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();

    EXPECT_EQ(names(), c.rows);
    expectGridShowsTheQuery();
    const Seen seen = spy.seen();
    EXPECT_EQ(seen.inserted, c.inserted);
    EXPECT_EQ(seen.removed, c.removed);
    EXPECT_EQ(seen.changed, c.changed);
    EXPECT_EQ(seen.resets, 0);
    // "Refresh" makes the first row current; the grid follows, in the user's column.
    EXPECT_EQ(list().currentRow(), 0);
    EXPECT_EQ(currentName(), c.rows.front());
    EXPECT_EQ(gridCurrentCell(), std::pair(0, 1));
    EXPECT_EQ(markedRows(), QList<int>{0});
    expectWidenedColumns();
    if (!c.movedFile.isEmpty()) {
        ASSERT_TRUE(fileBefore && fileNameOf(c.movedFile));
        EXPECT_NE(*fileNameOf(c.movedFile), *fileBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(DataSource, Reread, testing::ValuesIn(rereadCases),
                         [](const testing::TestParamInfo<RereadCase>& p) { return p.param.name; });

// ---- the first row in sight after a re-read --------------------------------------------

// The grid scrolled far down, then a re-read: the first row is current and the grid shows it
// (the marked row is the one Detach acts on; it must not stay out of sight).
struct ScrolledCase {
    const char* name;
    int usersRow;       // the row clicked first (-1: none; the grid is scrolled by its bar)
    const char* button; // the re-read: Refresh (Button5) or Detach (Button4)
    const char* firstRow;
    int rowCount; // after the re-read
};

void PrintTo(const ScrolledCase& c, std::ostream* os) {
    *os << c.name;
}

class ScrolledGrid : public GridRereads, public testing::WithParamInterface<ScrolledCase> {};

TEST_P(ScrolledGrid, TheFirstRowIsCurrentAndInSight) {
    const ScrolledCase& c = GetParam();
    // 30 databases besides the system four, sorting after them ("u00" ... "u29").
    for (int i = 0; i < 30; ++i)
        attachElsewhere({u"u%1"_s.arg(i, 2, 10, QChar(u'0')), u"u%1"_s.arg(i)});
    click(u"Button5"_s);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    ASSERT_EQ(list().recordCount(), 34);
    QScrollBar* bar = grid()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the grid shows every row: nothing to scroll";
    if (c.usersRow >= 0)
        clickCell(c.usersRow, 1);
    bar->setValue(bar->maximum());
    ASSERT_EQ(list().currentRow(), std::max(c.usersRow, 0));
    ASSERT_FALSE(grid()->viewport()->rect().intersects(grid()->visualRect(model()->index(0, 1))));

    click(QString::fromUtf8(c.button));
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();

    EXPECT_EQ(list().recordCount(), c.rowCount);
    EXPECT_EQ(currentName(), QString::fromUtf8(c.firstRow));
    EXPECT_EQ(gridCurrentCell(), std::pair(0, c.usersRow >= 0 ? 1 : 0)); // in the user's column
    EXPECT_EQ(markedRows(), QList<int>{0});
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(grid()->viewport()->rect().contains(grid()->visualRect(model()->index(0, 1))));
}

// Rows sort as the server sorts names: master, model, msdb, tempdb, u00 ... u29.
const ScrolledCase scrolledCases[] = {
    {"refresh_from_the_first_row", -1, "Button5", "master", 34},
    {"refresh_from_the_last_row", 33, "Button5", "master", 34},
    {"detach_of_the_last_row", 33, "Button4", "master", 33},
};
INSTANTIATE_TEST_SUITE_P(DataSource, ScrolledGrid, testing::ValuesIn(scrolledCases),
                         [](const testing::TestParamInfo<ScrolledCase>& p) { return p.param.name; });

// ---- the window's own attach and detach ----------------------------------------------------

TEST_F(GridRereads, AttachAndDetachMoveTheGridWithTheList) {
    attachElsewhere({u"zulu"_s, u"z"_s});
    click(u"Button5"_s);
    widenColumns();
    clickCell(1, 1);

    // Attach "nu": a row inserted before "tempdb" and "zulu", located and made current.
    const QString dir = createFiles(u"nu"_s, u"n"_s);
    fillAttachFields(dir + u"/nu.mdf"_s, u"nu"_s, QString());
    Spy attach(model());
    click(u"Button3"_s);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(names(), (QStringList{u"master"_s, u"model"_s, u"msdb"_s, u"nu"_s, u"tempdb"_s, u"zulu"_s}));
    expectGridShowsTheQuery();
    const Seen added = attach.seen();
    EXPECT_EQ(added.inserted, (std::pair{5, 5}));
    EXPECT_EQ(added.removed, std::nullopt);
    EXPECT_EQ(added.changed, (std::pair{3, 4}));
    EXPECT_EQ(currentName(), u"nu"_s);
    EXPECT_EQ(gridCurrentCell(), std::pair(3, 1));
    EXPECT_EQ(markedRows(), QList<int>{3});
    expectWidenedColumns();

    // Detach acts on "nu", the current row; the list closes over it.
    Spy detach(model());
    click(u"Button4"_s);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(names(), (QStringList{u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s, u"zulu"_s}));
    expectGridShowsTheQuery();
    const Seen removed = detach.seen();
    EXPECT_EQ(removed.inserted, std::nullopt);
    EXPECT_EQ(removed.removed, (std::pair{5, 5}));
    EXPECT_EQ(removed.changed, (std::pair{3, 4}));
    EXPECT_EQ(gridCurrentCell(), std::pair(0, 1));
    EXPECT_EQ(markedRows(), QList<int>{0});
    expectWidenedColumns();
}

// The model outlives neither the window nor the query's hooks: a query that re-reads after
// the grid's model is gone calls nothing (the window deletes the model before the query).
TEST_F(GridRereads, QueryNoLongerCallsAModelThatIsGone) {
    AdoQuery query(*form().ADOConnection1);
    query.setSql(golden::listQuery);
    {
        DataSource source(query);
        query.open();
        EXPECT_EQ(source.rowCount(), 4);
    }
    query.requery(); // would call into the destroyed model
    query.setCurrentRow(1);
    EXPECT_EQ(query.recordCount(), 4);
}

} // namespace
} // namespace korvane
