// The grid's row-indicator column holds the current-row marker: on a fresh list it is sized
// from the marker's own row (the only row the grid is asked to measure), and it keeps that
// size across re-reads. Compared with a plain Qt table measuring a header that shows the
// marker. On the real stack (Qt -> ODBC -> FreeTDS -> devserver over loopback), offscreen.
#include "LiveServerFixture.h"
#include "app/DataSource.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

class RowIndicator : public LiveServerFixture {
  protected:
    // What a plain table with the grid's font and header settings measures for a row
    // indicator showing the marker.
    QSize markerSizeMeasuredByQt(QTableView* grid) {
        QStandardItemModel model(1, 1);
        model.setVerticalHeaderItem(0, new QStandardItem(DataSource::currentRowMarker()));
        QTableView plain;
        plain.setFont(grid->font());
        plain.verticalHeader()->setDefaultAlignment(grid->verticalHeader()->defaultAlignment());
        plain.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        plain.verticalHeader()->setDefaultSectionSize(grid->verticalHeader()->defaultSectionSize());
        plain.setModel(&model);
        return plain.verticalHeader()->sizeHint();
    }
};

TEST_F(RowIndicator, TheColumnFitsTheMarkerOnTheFirstListAndAfterReReads) {
    startServer();
    connectToServer();
    auto* grid = find<QTableView>(u"DBGrid1"_s);
    const QSize marker = markerSizeMeasuredByQt(grid);
    ASSERT_TRUE(marker.isValid());
    EXPECT_EQ(grid->verticalHeader()->sizeHint().width(), marker.width()) << "first list";

    // A re-read that adds a row and moves the marker to it keeps the size.
    const QString dir = createFiles(u"Alpha"_s, u"alpha"_s);
    fillAttachFields(dir + u"/Alpha.mdf"_s, u"Alpha"_s, QString());
    click(u"Button3"_s);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    ASSERT_EQ(currentName(), u"Alpha"_s);
    EXPECT_EQ(grid->verticalHeader()->sizeHint().width(), marker.width()) << "after the attach";
    EXPECT_GE(grid->verticalHeader()->width(), marker.width());
}

} // namespace
} // namespace korvane
