// SELECT: the rows of a system view (or one row without FROM), WHERE, ORDER BY, the values
// and types of the select list's expressions.
#include "engine/statements.h"
#include "sql/collation.h"

#include <algorithm>
#include <compare>

namespace korvane::devserver {

using tsql::Expr;
using tsql::Msg;

ColumnInfo StatementRunner::typeOf(const Expr& e) const {
    switch (e.kind) {
    case Expr::Kind::Column:
        return viewColumn(tableOf_, e.columnIndex).type;
    case Expr::Kind::SystemVariable: {
        const SystemVariable* v = systemVariable(e.text);
        return v ? v->type : typed(SqlType::Int, false);
    }
    case Expr::Kind::Function: {
        const BuiltinFunction* f = builtinFunction(e.text);
        return f ? f->type(e.args) : nvarchar(128, true);
    }
    case Expr::Kind::Variable: {
        if (const auto* v = variable(e.text)) {
            return v->type;
        }
        return typed(SqlType::NVarChar, true);
    }
    case Expr::Kind::Null:      // SELECT NULL is an int column
    case Expr::Kind::CountStar: // count(*): an int, described as nullable (a guess at SQL Server)
        return typed(SqlType::Int, true);
    case Expr::Kind::Number:
        if (e.text.find(u'.') == std::u16string::npos) {
            const auto n = parseInteger(e.text);
            if (n && *n >= INT32_MIN && *n <= INT32_MAX) {
                return typed(SqlType::Int, false);
            }
        }
        return nvarchar(static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 4000)), false);
    case Expr::Kind::VarChar:
        return typed(SqlType::VarChar, false,
                     static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 8000)));
    default:
        return nvarchar(static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 4000)), false);
    }
}

Value StatementRunner::valueOf(const Expr& e, const ViewRow* row) const {
    switch (e.kind) {
    case Expr::Kind::Column:
        if (row == nullptr || e.columnIndex < 0) {
            return std::nullopt;
        }
        return viewColumn(tableOf_, e.columnIndex).value(*row);
    case Expr::Kind::VarChar:
    case Expr::Kind::NVarChar:
    case Expr::Kind::Number:
    case Expr::Kind::Word:
        return e.text;
    case Expr::Kind::CountStar:
        return number(countOf_);
    case Expr::Kind::Variable: {
        if (const auto* v = variable(e.text)) {
            return v->value;
        }
        return std::nullopt;
    }
    case Expr::Kind::SystemVariable: {
        const SystemVariable* v = systemVariable(e.text);
        return v ? v->value(builtinContext()) : std::nullopt;
    }
    case Expr::Kind::Function: {
        std::vector<Value> args;
        for (const Expr& a : e.args) {
            args.push_back(valueOf(a, row));
        }
        const BuiltinFunction* f = builtinFunction(e.text);
        return f ? f->value(builtinContext(), args) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

bool StatementRunner::checkSupported(const Expr& e, int line) {
    if (e.kind == Expr::Kind::Variable) {
        if (const auto* v = variable(e.text); v && v->unsupported && v->value) {
            add(makeMessage(Msg::OperandTypeClash, {v->typeName, u"nvarchar"}, line));
            return false;
        }
    }
    for (const Expr& a : e.args) {
        if (!checkSupported(a, line))
            return false;
    }
    return true;
}

bool StatementRunner::runSelect(const tsql::SelectStmt& select, int line, RowSet& out) {
    std::vector<DatabaseInfo> source;
    std::vector<ViewRow> all;
    tableOf_ = select.table;
    if (select.from) {
        const auto& parts = select.from->parts;
        const bool knownDatabase = parts.size() < 3 || catalog_.find(parts[0]).has_value();
        const SystemView* view = systemView(select.table);
        if (view == nullptr || !knownDatabase) {
            add(makeMessage(Msg::InvalidObjectName, {select.from->written()}, line));
            return false;
        }
        if (view->needsServerState && !session_.serverRights) {
            add(makeMessage(Msg::ServerStatePermissionDenied, {}, line));
            add(makeMessage(Msg::NoPermission, {}, line));
            return false;
        }
        std::vector<Value> args;
        if (select.fromArgs) {
            for (const Expr& a : *select.fromArgs) {
                if (!checkSupported(a, line))
                    return false;
                args.push_back(valueOf(a, nullptr));
            }
        }
        source = catalog_.databases();
        all = view->rows(ViewSource{source, catalog_, options_, session_, args});
    }
    for (const tsql::SelectItem& item : select.items) {
        if (!checkSupported(item.expr, line))
            return false;
    }
    // Without FROM there is one row, and no view to give its columns values.
    std::vector<const ViewRow*> rows;
    rows.reserve(all.size());
    for (const ViewRow& r : all) {
        rows.push_back(&r);
    }
    if (!select.from) {
        rows.push_back(nullptr);
    }
    for (const tsql::Comparison& c : select.where) {
        const ColumnInfo lt = typeOf(c.left);
        const ColumnInfo rt = typeOf(c.right);
        const bool numeric = isNumericType(lt.type) || isNumericType(rt.type);
        // A comparison with NULL is unknown, and the row is left out either way.
        std::erase_if(rows, [&](const ViewRow* row) {
            const auto left = valueOf(c.left, row);
            const auto right = valueOf(c.right, row);
            if (!left || !right)
                return true;
            bool equal = false;
            if (numeric) {
                const auto a = parseInteger(*left);
                const auto b = parseInteger(*right);
                if (!a || !b)
                    return true;
                equal = *a == *b;
            } else {
                equal = tsql::namesEqual(*left, *right);
            }
            return equal == c.notEqual;
        });
    }
    if (select.orderBy) {
        // One sort key per row (see tsql::NameSortKey); NULL sorts first ascending, as
        // in SQL Server. Numeric columns sort by value.
        const Expr& key = *select.orderBy;
        const bool numeric = isNumericType(typeOf(key).type);
        using Key = std::pair<std::optional<int64_t>, std::optional<tsql::NameSortKey>>;
        std::vector<std::pair<std::optional<Key>, const ViewRow*>> keyed;
        keyed.reserve(rows.size());
        for (const ViewRow* row : rows) {
            const auto v = valueOf(key, row);
            std::optional<Key> k;
            if (v) {
                k = numeric ? Key{parseInteger(*v), std::nullopt} : Key{std::nullopt, tsql::nameSortKey(*v)};
            }
            keyed.emplace_back(std::move(k), row);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            const std::strong_ordering cmp = a.first <=> b.first; // nullopt before any key
            return select.descending ? std::is_gt(cmp) : std::is_lt(cmp);
        });
        for (size_t i = 0; i < keyed.size(); ++i) {
            rows[i] = keyed[i].second;
        }
    }
    // count(*) makes one row of the rows kept (SQL Server allows no other column beside it
    // without GROUP BY; the subset does not check that).
    const bool counting =
        std::any_of(select.items.begin(), select.items.end(),
                    [](const tsql::SelectItem& i) { return i.expr.kind == Expr::Kind::CountStar; });
    countOf_ = static_cast<int64_t>(rows.size());
    if (counting) {
        rows.assign(1, rows.empty() ? nullptr : rows.front());
    }
    if (session_.rowCountLimit > 0 && rows.size() > static_cast<size_t>(session_.rowCountLimit)) {
        rows.resize(static_cast<size_t>(session_.rowCountLimit));
    }
    for (const tsql::SelectItem& item : select.items) {
        ColumnInfo c = typeOf(item.expr);
        c.name = item.columnName;
        out.columns.push_back(std::move(c));
    }
    for (const ViewRow* row : rows) {
        std::vector<Value> values;
        for (size_t i = 0; i < select.items.size(); ++i) {
            auto v = valueOf(select.items[i].expr, row);
            const ColumnInfo& c = out.columns[i];
            if (v && (c.type == SqlType::NVarChar || c.type == SqlType::VarChar) && !c.max &&
                v->size() > c.maxChars) {
                v->resize(c.maxChars);
            }
            values.push_back(std::move(v));
        }
        out.rows.push_back(std::move(values));
    }
    return true;
}

} // namespace korvane::devserver
