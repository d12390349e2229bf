// The grid's model over the query snapshot, and the two-way current-row binding.
#include "DataSource.h"

#include "DataAccess.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

namespace korvane {

DataSource::DataSource(AdoQuery& query, QObject* parent)
    : QAbstractTableModel(parent), query_(query), columns_(databaseListColumns()) {
    query_.setChangedCallback([this] { reload(); });
    query_.setCurrentRowCallback([this] { showCurrentRow(); });
    reload();
}

DataSource::~DataSource() {
    query_.setChangedCallback({});
    query_.setCurrentRowCallback({});
}

std::vector<DataSource::Column> DataSource::databaseListColumns() {
    return {{QStringLiteral("Name"), QString(), 300},
            {QStringLiteral("filename"), QStringLiteral("File Name"), 400}};
}

QString DataSource::currentRowMarker() {
    return QStringLiteral("\u25B6");
}

std::optional<int> DataSource::fieldIndex(const QString& field) const {
    for (qsizetype i = 0; i < fieldNames_.size(); ++i)
        if (fieldNames_[i].compare(field, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return std::nullopt;
}

void DataSource::reload() {
    // A query that closed (a failed re-read closes it) leaves the grid showing what it
    // showed: the list is never cleared, only replaced by the next snapshot.
    if (!query_.active())
        return;
    // Rows are removed and inserted rather than the model reset, so the grid keeps the
    // column widths the user gave it.
    if (rowCount() > 0) {
        beginRemoveRows({}, 0, rowCount() - 1);
        cells_ = {};
        endRemoveRows();
    }
    fieldNames_ = query_.columnNames();
    // The cells share their text with the query's snapshot (QString is implicitly shared):
    // the copy costs one block, not the text again.
    std::vector<QString> cells;
    const int count = query_.recordCount();
    cells.reserve(static_cast<size_t>(count) * columns_.size());
    std::vector<std::optional<int>> bound;
    for (const Column& c : columns_)
        bound.push_back(fieldIndex(c.field));
    for (int r = 0; r < count; ++r) {
        for (const auto& f : bound)
            cells.push_back(f ? query_.value(r, *f).value_or(QString()) : QString());
    }
    if (count > 0) {
        beginInsertRows({}, 0, count - 1);
        cells_ = std::move(cells);
        endInsertRows();
    }
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    showCurrentRow();
}

void DataSource::showCurrentRow() {
    if (!query_.active())
        return;
    const int old = current_;
    current_ = query_.currentRow();
    if (current_ >= rowCount())
        current_ = -1;
    if (old != current_ && rowCount() > 0)
        emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    if (!grid_ || syncing_)
        return;
    syncing_ = true;
    QItemSelectionModel* selection = grid_->selectionModel();
    if (current_ >= 0) {
        const QModelIndex currentIndex = selection->currentIndex();
        const int column = currentIndex.isValid() ? currentIndex.column() : 0;
        selection->setCurrentIndex(index(current_, column),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        grid_->scrollTo(index(current_, column));
    } else {
        selection->clear();
    }
    syncing_ = false;
}

void DataSource::gridRowChosen(int row) {
    if (syncing_ || row < 0 || row == current_ || !query_.active())
        return;
    syncing_ = true;
    query_.setCurrentRow(row);
    syncing_ = false;
    showCurrentRow();
}

void DataSource::bindGrid(QTableView* grid) {
    grid_ = grid;
    grid_->setModel(this);
    for (size_t i = 0; i < columns_.size(); ++i)
        grid_->setColumnWidth(static_cast<int>(i), columns_[i].width);
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (current.isValid())
                    gridRowChosen(current.row());
            });
    showCurrentRow();
}

int DataSource::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || columns_.empty() ? 0 : static_cast<int>(cells_.size() / columns_.size());
}

int DataSource::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DataSource::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return cells_[static_cast<size_t>(index.row()) * columns_.size() + static_cast<size_t>(index.column())];
}

QVariant DataSource::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Vertical)
        return section == current_ ? currentRowMarker() : QString();
    if (section >= columnCount())
        return {};
    const Column& c = columns_[static_cast<size_t>(section)];
    if (!c.title.isEmpty())
        return c.title;
    const auto f = fieldIndex(c.field);
    return f ? fieldNames_[*f] : c.field;
}

Qt::ItemFlags DataSource::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace korvane
