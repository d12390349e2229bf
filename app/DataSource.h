// Binds the query's snapshot to the grid: a read-only table model with the grid's two
// columns bound by field name (case ignored), and the query's current row kept in step
// with the grid's selected row in both directions. When the query closes, the grid keeps
// showing the last snapshot until the next one arrives.
#pragma once

#include "app/CallbackGuard.h"

#include <QAbstractTableModel>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTableView;

namespace korvane {

class AdoQuery;

class DataSource : public QAbstractTableModel {
    Q_OBJECT

  public:
    // One grid column: the field it shows, its title (empty: the field's own name as the
    // query returns it) and its width.
    struct Column {
        QString field;
        QString title;
        int width;
    };

    DataSource(AdoQuery& query, QObject* parent = nullptr);

    // The two columns of the database list.
    static std::vector<Column> databaseListColumns();

    // Makes this the grid's model, sets the column widths and keeps selection and current
    // row in step.
    void bindGrid(QTableView* grid);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The marker the row-indicator column shows on the current row.
    static QString currentRowMarker();

  private:
    void reload();         // the query's rows changed (open, requery): only what differs
                           // reaches the grid
    void showCurrentRow(); // the query's current row changed
    void gridRowChosen(int row);
    std::optional<int> fieldIndex(const QString& field) const;

    AdoQuery& query_;
    std::vector<Column> columns_;
    QStringList fieldNames_;     // as the query returned them
    std::vector<QString> cells_; // the bound columns only, row after row (columns_.size() each)
    int current_ = -1;
    int rereadRow_ = -1;            // the row the last re-read made current
    int positioned_ = -2;           // the row the grid was last moved to since the last re-read
    QSize indicatorSize_;           // of a row-indicator section, once the grid has measured one
    std::vector<QSize> titleSizes_; // of each column title, once the grid has measured them
    bool titlesJustSet_ = false;    // during the re-read that changed the titles
    QTableView* grid_ = nullptr;
    bool syncing_ = false;
    // Last members: the query stops calling this model before any of the above goes.
    CallbackGuard changedHook_;
    CallbackGuard currentRowHook_;
};

} // namespace korvane
