// SELECT: the rows of a system view (or one row without FROM), WHERE, TOP, ORDER BY, the values
// and types of the select list's expressions, and the conditions of WHERE, IF and CASE.
#include "engine/statements.h"
#include "sql/collation.h"

#include <algorithm>
#include <compare>

namespace korvane::devserver {

using tsql::Expr;
using tsql::Msg;

namespace {

// Text without the blanks around it, as SQL Server reads a number out of text.
std::u16string_view withoutBlanks(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The numeric types in SQL Server's precedence, lowest first.
int numericRank(SqlType t) {
    switch (t) {
    case SqlType::Bit:
        return 1;
    case SqlType::TinyInt:
        return 2;
    case SqlType::SmallInt:
        return 3;
    case SqlType::Int:
        return 4;
    case SqlType::BigInt:
        return 5;
    case SqlType::Numeric:
        return 6;
    default:
        return 0;
    }
}

bool isCondition(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Compare:
    case Expr::Kind::And:
    case Expr::Kind::Or:
    case Expr::Kind::Not:
    case Expr::Kind::In:
    case Expr::Kind::Like:
    case Expr::Kind::IsNull:
    case Expr::Kind::Exists:
        return true;
    default:
        return false;
    }
}

} // namespace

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
    case Expr::Kind::Case:
        return caseType(e);
    case Expr::Kind::Number:
        if (e.text.find(u'.') == std::u16string::npos) {
            const auto n = parseInteger(e.text);
            if (n && *n >= INT32_MIN && *n <= INT32_MAX) {
                return typed(SqlType::Int, false);
            }
            // SQL Server types an integer literal beyond int as numeric (decimal) of as many
            // digits, never as bigint: 2147483648 is numeric(10,0). Results carry it as
            // numeric(38,0); beyond 64 bits it stays text until the wire form takes 128-bit values.
            if (n) {
                return typed(SqlType::Numeric, false);
            }
        }
        return nvarchar(static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 4000)), false);
    case Expr::Kind::VarChar:
        return typed(SqlType::VarChar, false,
                     static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 8000)));
    default:
        if (isCondition(e)) {
            return typed(SqlType::Bit, true); // never a column: T-SQL has no boolean values
        }
        return nvarchar(static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 4000)), false);
    }
}

ColumnInfo StatementRunner::caseType(const Expr& e) const {
    // The results are the THEN values and the ELSE: every second argument after the operand.
    std::vector<const Expr*> results;
    const size_t first = e.caseOperand ? 1 : 0;
    const size_t pairsEnd = e.args.size() - (e.caseElse ? 1 : 0);
    for (size_t i = first + 1; i < pairsEnd; i += 2) {
        results.push_back(&e.args[i]);
    }
    if (e.caseElse) {
        results.push_back(&e.args.back());
    }
    bool nullable = !e.caseElse;
    std::optional<ColumnInfo> best;
    for (const Expr* r : results) {
        if (r->kind == Expr::Kind::Null) {
            nullable = true;
            continue;
        }
        const ColumnInfo t = typeOf(*r);
        nullable = nullable || t.nullable;
        if (!best) {
            best = t;
            continue;
        }
        // Numbers outrank text (SQL Server converts the text, failing where it is no number);
        // among numbers the wider wins; among texts nvarchar outranks varchar, the longer wins.
        const int rank = numericRank(t.type);
        const int bestRank = numericRank(best->type);
        if (rank != bestRank) {
            if (rank > bestRank) {
                best = t;
            }
            continue;
        }
        if (rank == 0 && (t.type == SqlType::NVarChar || t.type == SqlType::VarChar) &&
            (best->type == SqlType::NVarChar || best->type == SqlType::VarChar)) {
            const bool unicode = t.type == SqlType::NVarChar || best->type == SqlType::NVarChar;
            const uint16_t chars = std::max(t.maxChars, best->maxChars);
            const bool max = t.max || best->max;
            best = typed(unicode ? SqlType::NVarChar : SqlType::VarChar, true, chars);
            best->max = max;
        }
    }
    ColumnInfo out = best.value_or(typed(SqlType::Int, true));
    out.nullable = nullable;
    return out;
}

Value StatementRunner::valueOf(const Expr& e, const ViewRow* row) {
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
    case Expr::Kind::Case: {
        const size_t first = e.caseOperand ? 1 : 0;
        const size_t pairsEnd = e.args.size() - (e.caseElse ? 1 : 0);
        const Value operand = e.caseOperand ? valueOf(e.args[0], row) : std::nullopt;
        for (size_t i = first; i < pairsEnd; i += 2) {
            bool chosen = false;
            if (e.caseOperand) {
                chosen = compare(e.args[0], operand, e.args[i], valueOf(e.args[i], row)) == 0;
            } else {
                chosen = truth(e.args[i], row) == true;
            }
            if (chosen) {
                return valueOf(e.args[i + 1], row);
            }
        }
        return e.caseElse ? valueOf(e.args.back(), row) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<int> StatementRunner::compare(const Expr& left, const Value& a, const Expr& right,
                                            const Value& b) const {
    if (!a || !b) {
        return std::nullopt;
    }
    // A number on either side compares as numbers (SQL Server converts the text side; text
    // that is no number compares as unknown here, where SQL Server raises 245). Integers of any
    // length, decimals and money compare exactly; float's exponent form through double.
    if (isNumericType(typeOf(left).type) || isNumericType(typeOf(right).type)) {
        return compareNumbers(withoutBlanks(*a), withoutBlanks(*b));
    }
    const int c = tsql::compareNames(*a, *b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<bool> StatementRunner::truth(const Expr& e, const ViewRow* row) {
    switch (e.kind) {
    case Expr::Kind::Compare: {
        const auto c = compare(e.args[0], valueOf(e.args[0], row), e.args[1], valueOf(e.args[1], row));
        if (!c) {
            return std::nullopt;
        }
        const std::u16string& op = e.text;
        if (op == u"=") {
            return *c == 0;
        }
        if (op == u"<>") {
            return *c != 0;
        }
        if (op == u"<") {
            return *c < 0;
        }
        if (op == u">") {
            return *c > 0;
        }
        if (op == u"<=") {
            return *c <= 0;
        }
        return *c >= 0;
    }
    case Expr::Kind::And: {
        std::optional<bool> all = true;
        for (const Expr& a : e.args) {
            const auto t = truth(a, row);
            if (t == false) {
                return false;
            }
            if (!t) {
                all = std::nullopt;
            }
        }
        return all;
    }
    case Expr::Kind::Or: {
        std::optional<bool> any = false;
        for (const Expr& a : e.args) {
            const auto t = truth(a, row);
            if (t == true) {
                return true;
            }
            if (!t) {
                any = std::nullopt;
            }
        }
        return any;
    }
    case Expr::Kind::Not: {
        const auto t = truth(e.args[0], row);
        return t ? std::optional<bool>(!*t) : std::nullopt;
    }
    case Expr::Kind::In: {
        // True on a match; else unknown when a NULL took part, else false.
        const Value tested = valueOf(e.args[0], row);
        std::optional<bool> found = false;
        for (size_t i = 1; i < e.args.size(); ++i) {
            const auto c = compare(e.args[0], tested, e.args[i], valueOf(e.args[i], row));
            if (c == 0) {
                return true;
            }
            if (!c) {
                found = std::nullopt;
            }
        }
        return found;
    }
    case Expr::Kind::Like: {
        const Value value = valueOf(e.args[0], row);
        const Value pattern = valueOf(e.args[1], row);
        std::optional<char16_t> escape;
        if (e.args.size() > 2) {
            const Value esc = valueOf(e.args[2], row);
            if (!esc) {
                return std::nullopt;
            }
            if (!esc->empty()) {
                escape = esc->front();
            }
        }
        if (!value || !pattern) {
            return std::nullopt;
        }
        return tsql::likeMatches(*value, *pattern, escape);
    }
    case Expr::Kind::IsNull:
        return !valueOf(e.args[0], row).has_value();
    case Expr::Kind::Exists: {
        // The inner query has its own view; the outer one's is back once it has run.
        const tsql::Table outer = tableOf_;
        const int64_t outerCount = countOf_;
        RowSet rows;
        const bool ran = runSelect(*e.query, line_, rows);
        tableOf_ = outer;
        countOf_ = outerCount;
        if (!ran) {
            conditionFailed_ = true;
            return false;
        }
        return !rows.rows.empty();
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
    line_ = line;
    permissionRefused_ = false;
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
        if ((select.table == tsql::Table::SysDatabases || select.table == tsql::Table::Databases) &&
            !catalog_.mayListDatabases(session_.login)) {
            add(makeMessage(Msg::PermissionDenied,
                            {u"SELECT",
                             select.table == tsql::Table::SysDatabases ? u"sysdatabases" : u"databases",
                             u"sys"},
                            line));
            permissionRefused_ = true;
            return false;
        }
        if (view->needsServerState && !session_.serverRights) {
            add(makeMessage(Msg::ServerStatePermissionDenied, {}, line));
            add(makeMessage(Msg::NoPermission, {}, line));
            permissionRefused_ = true;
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
    if (select.where) {
        // Unknown (a comparison with NULL) leaves the row out, as false does.
        std::erase_if(rows, [&](const ViewRow* row) { return truth(*select.where, row) != true; });
        if (conditionFailed_) {
            return false;
        }
    }
    if (!select.orderBy.empty()) {
        // One sort key per row and ORDER BY item (see tsql::NameSortKey); NULL sorts first
        // ascending, as in SQL Server. Numbers sort by value.
        using Key = std::pair<std::optional<int64_t>, std::optional<tsql::NameSortKey>>;
        std::vector<bool> numeric;
        for (const tsql::OrderItem& item : select.orderBy) {
            numeric.push_back(isNumericType(typeOf(item.expr).type));
        }
        std::vector<std::pair<std::vector<std::optional<Key>>, const ViewRow*>> keyed;
        keyed.reserve(rows.size());
        for (const ViewRow* row : rows) {
            std::vector<std::optional<Key>> keys;
            for (size_t k = 0; k < select.orderBy.size(); ++k) {
                const auto v = valueOf(select.orderBy[k].expr, row);
                std::optional<Key> key;
                if (v) {
                    key = numeric[k] ? Key{parseInteger(*v), std::nullopt}
                                     : Key{std::nullopt, tsql::nameSortKey(*v)};
                }
                keys.push_back(std::move(key));
            }
            keyed.emplace_back(std::move(keys), row);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            for (size_t k = 0; k < select.orderBy.size(); ++k) {
                const std::strong_ordering cmp = a.first[k] <=> b.first[k]; // nullopt before any key
                if (std::is_neq(cmp)) {
                    return select.orderBy[k].descending ? std::is_gt(cmp) : std::is_lt(cmp);
                }
            }
            return false;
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
    if (select.top) {
        // TOP n keeps the first n rows after ORDER BY; a negative n is an error in SQL Server
        // (1060), here it keeps none.
        const auto n = parseInteger(valueOf(*select.top, nullptr).value_or(u"0")).value_or(0);
        if (rows.size() > static_cast<size_t>(std::max<int64_t>(n, 0))) {
            rows.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
        }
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
