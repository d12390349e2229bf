// The grid's model over the query snapshot, and the two-way current-row binding.
#include "app/DataSource.h"

#include "app/ActionGuard.h"
#include "connection/DataAccess.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>
#include <cstring>
#include <utility>

namespace korvane {

DataSource::DataSource(AdoQuery& query, QObject* parent)
    : QAbstractTableModel(parent), query_(query), columns_(databaseListColumns()),
      changedHook_(installCallback(query_, &AdoQuery::setChangedCallback, [this] { reload(); })),
      currentRowHook_(
          installCallback(query_, &AdoQuery::setCurrentRowCallback, [this] { showCurrentRow(); })) {
    reload();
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
    rereadRow_ = query_.currentRow();
    // The first column's title is the field's name as the query returns it; the header is
    // told only when that changes (telling it makes the grid measure its titles again).
    const bool titlesChanged = fieldNames_ != query_.columnNames();
    fieldNames_ = query_.columnNames();
    // The cells share their text with the query's snapshot (QString is implicitly shared):
    // the copy costs one block, not the text again.
    std::vector<QString> cells;
    const int count = query_.recordCount();
    const size_t width = columns_.size();
    cells.reserve(static_cast<size_t>(count) * width);
    std::vector<std::optional<int>> bound;
    for (const Column& c : columns_)
        bound.push_back(fieldIndex(c.field));
    for (int r = 0; r < count; ++r) {
        for (const auto& f : bound)
            cells.push_back(f ? query_.value(r, *f).value_or(QString()) : QString());
    }

    // Only the difference reaches the grid: the rows both snapshots have, where they differ,
    // as one changed range; then the tail inserted or removed. Neither a reset nor removing
    // every row: the grid keeps the user's column widths and its current cell, and a re-read
    // of a large list costs the grid nothing where nothing changed.
    const int before = rowCount();
    const int common = std::min(before, count);
    auto sameRow = [&](int r) {
        const size_t at = static_cast<size_t>(r) * width;
        for (size_t c = at; c < at + width; ++c) {
            const QString& a = cells[c];
            const QString& b = cells_[c];
            // Plain code units: QString's own comparison costs several times this per cell.
            if (a.size() != b.size() ||
                (!a.isEmpty() && std::memcmp(a.constData(), b.constData(),
                                             static_cast<size_t>(a.size()) * sizeof(QChar)) != 0))
                return false;
        }
        return true;
    };
    // The changed range runs from the first row that differs to the last: found from both
    // ends, so a list where a row was inserted near the top is not compared row by row.
    int firstChanged = 0;
    while (firstChanged < common && sameRow(firstChanged))
        ++firstChanged;
    int lastChanged = common - 1;
    while (lastChanged >= firstChanged && sameRow(lastChanged))
        --lastChanged;
    // The grid moves its selection off rows that go (onto the new last row); that move is the
    // grid's, not the user's, and must not make another row the query's current row.
    const bool wasSyncing = std::exchange(syncing_, true);
    if (count > before) {
        beginInsertRows({}, before, count - 1);
        cells_ = std::move(cells);
        endInsertRows();
    } else if (count < before) {
        beginRemoveRows({}, count, before - 1);
        cells_ = std::move(cells);
        endRemoveRows();
    } else {
        cells_ = std::move(cells);
    }
    syncing_ = wasSyncing;
    if (firstChanged <= lastChanged)
        emit dataChanged(index(firstChanged, 0), index(lastChanged, columnCount() - 1),
                         {Qt::DisplayRole, Qt::ToolTipRole});
    if (titlesChanged) {
        titleSizes_.clear();
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }
    positioned_ = -2; // a re-read moves the grid to the current row even when it is the same
    titlesJustSet_ = titlesChanged;
    showCurrentRow();
    titlesJustSet_ = false;
}

void DataSource::showCurrentRow() {
    if (!query_.active())
        return;
    const int old = current_;
    current_ = query_.currentRow();
    // A row made current other than by the last re-read was chosen (by the user in the grid,
    // or for the user by a handler).
    if (current_ != rereadRow_)
        noteRowChosenByUser();
    if (current_ >= rowCount())
        current_ = -1;
    if (old != current_ && rowCount() > 0)
        emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    if (!grid_ || syncing_)
        return;
    QItemSelectionModel* selection = grid_->selectionModel();
    const QModelIndex currentIndex = selection->currentIndex();
    // The query tells of its current row once more after every re-read, once the rows are
    // in: where the grid was already moved to that row since the re-read, there is nothing
    // to move or scroll to again.
    if (current_ >= 0 && positioned_ == current_ && currentIndex.row() == current_ &&
        selection->isRowSelected(current_))
        return;
    syncing_ = true;
    if (current_ >= 0) {
        const int column = currentIndex.isValid() ? currentIndex.column() : 0;
        selection->setCurrentIndex(index(current_, column),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        grid_->scrollTo(index(current_, column));
        // The row-indicator column's size, measured once by the grid itself (the scroll has
        // just laid it out; of all rows only the marker's was measured, see headerData) and
        // then given for every row: otherwise the grid sets out the marker's text again on
        // every re-read, and at a thousand rows that is most of a re-read.
        if (!indicatorSize_.isValid())
            indicatorSize_ = grid_->verticalHeader()->sizeHint();
        // The same for the column titles, measured again only when they change; and not on the
        // read that set them: the grid has just measured them for its own layout, and the
        // sizes are needed only from the next re-read on.
        if (titleSizes_.empty() && !titlesJustSet_) {
            const QHeaderView* header = grid_->horizontalHeader();
            for (int c = 0; c < columnCount(); ++c)
                titleSizes_.emplace_back(header->sectionSizeHint(c), header->sizeHint().height());
        }
    } else {
        selection->clear();
    }
    positioned_ = current_;
    syncing_ = false;
}

void DataSource::gridRowChosen(int row) {
    if (syncing_ || row < 0 || !query_.active())
        return;
    noteRowChosenByUser();
    if (row == current_)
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
    // A click on the row already current chooses it too, though nothing moves.
    connect(grid_, &QAbstractItemView::pressed, this, [this](const QModelIndex& index) {
        if (index.isValid())
            gridRowChosen(index.row());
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
    if (role == Qt::SizeHintRole && section >= 0) {
        if (orientation == Qt::Vertical) {
            if (indicatorSize_.isValid())
                return indicatorSize_;
            // Not measured yet: the grid measures the marker's row alone. An unmarked row's
            // indicator is no larger (no text), and the grid would otherwise set out the first
            // and last hundred rows' indicators one by one on a fresh list, to take the largest.
            return section == current_ ? QVariant() : QVariant(QSize(0, 0));
        }
        if (static_cast<size_t>(section) < titleSizes_.size() &&
            titleSizes_[static_cast<size_t>(section)].isValid())
            return titleSizes_[static_cast<size_t>(section)];
        return {};
    }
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
