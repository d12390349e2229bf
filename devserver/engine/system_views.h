// The system views a SELECT can read (sysdatabases, sys.databases, sys.master_files), each a
// table of columns: a column is its name, its type and a function of the row. A new view is a
// new entry here (and its name and columns in the T-SQL checker, sql/checker.cpp).
#pragma once

#include "engine/catalog.h"
#include "engine/engine.h"
#include "engine/values.h"
#include "sql/ast.h"

#include <functional>
#include <string_view>
#include <vector>

namespace korvane::devserver {

// One row of a system view: a database, its id, and (one row per file) which of its files;
// or, for the views of sessions and the server's files, its values computed whole.
struct ViewRow {
    const DatabaseInfo* db = nullptr;
    int64_t id = 0;
    int file = 1;             // 1 the data file, 2 the log
    std::vector<Value> cells; // in the order of the view's columns
};

// What a view's rows are made from.
struct ViewSource {
    const std::vector<DatabaseInfo>& databases; // in database id order
    const Catalog& catalog;
    const EngineOptions& options;
    const SessionState& session;
    const std::vector<Value>& args; // a table-valued function's arguments
};

struct ViewColumn {
    std::u16string_view name;
    ColumnInfo type;
    std::function<Value(const ViewRow&)> value;
};

struct SystemView {
    tsql::Table table = tsql::Table::None;
    std::vector<ViewColumn> columns; // in SQL Server's order, the order tsql::tableColumns lists
    // The rows of the view over the catalog's databases (in database id order).
    std::function<std::vector<ViewRow>(const ViewSource&)> rows;
    // Reading it takes VIEW SERVER STATE (the dm_os_ views and functions).
    bool needsServerState = false;
};

// Every system view the engine serves.
const std::vector<SystemView>& systemViews();

// The view a compiled FROM names; nullptr for Table::None.
const SystemView* systemView(tsql::Table table);

// The column the checker resolved: index into tsql::tableColumns(table).
const ViewColumn& viewColumn(tsql::Table table, int index);

} // namespace korvane::devserver
