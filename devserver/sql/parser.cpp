#include "parser.h"

#include "lexer.h"
#include "text.h"

#include <array>
#include <stdexcept>

namespace korvane::tsql {

std::u16string ObjectName::written() const {
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += u'.';
        }
        out += parts[i];
    }
    return out;
}

namespace {

// Thrown inside the parser to unwind to parseBatch with the first error; never escapes.
struct Failure {
    SqlError error;
};

SqlError syntaxErrorNear(const Token& token) {
    if (token.kind == TokenKind::Identifier && isReservedWord(token.value)) {
        return {156, 15, 1, u"Incorrect syntax near the keyword '" + token.value + u"'.", token.line};
    }
    return {102, 15, 1, u"Incorrect syntax near '" + token.value + u"'.", token.line};
}

bool startsStatement(const Token& t) {
    static constexpr std::u16string_view kStarts[] = {u"select", u"if",     u"else",   u"exec",   u"execute",
                                                      u"use",    u"set",    u"begin",  u"end",    u"declare",
                                                      u"insert", u"update", u"delete", u"create", u"drop",
                                                      u"alter",  u"while",  u"return", u"print",  u"with"};
    if (t.kind != TokenKind::Identifier) {
        return false;
    }
    const std::u16string lower = toLowerAscii(t.value);
    for (auto word : kStarts) {
        if (lower == word) {
            return true;
        }
    }
    return false;
}

class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    Batch parseBatch() {
        Batch batch;
        bool first = true;
        while (peek().kind != TokenKind::End) {
            if (peek().isSymbol(u';')) {
                advance();
                continue;
            }
            batch.statements.push_back(parseStatement(first));
            first = false;
        }
        return batch;
    }

  private:
    const Token& peek(size_t ahead = 0) const {
        const size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[i];
    }
    const Token& advance() {
        const Token& t = tokens_[pos_];
        if (pos_ + 1 < tokens_.size()) {
            ++pos_;
        }
        return t;
    }

    // At the end of the input SQL Server reports the last token it saw.
    [[noreturn]] void fail() const {
        const Token& t = peek();
        if (t.kind == TokenKind::End && pos_ > 0) {
            throw Failure{syntaxErrorNear(tokens_[pos_ - 1])};
        }
        throw Failure{syntaxErrorNear(t)};
    }

    void expectSymbol(char16_t c) {
        if (!peek().isSymbol(c)) {
            fail();
        }
        advance();
    }
    void expectWord(std::u16string_view word) {
        if (!peek().isWord(word)) {
            fail();
        }
        advance();
    }
    bool acceptWord(std::u16string_view word) {
        if (peek().isWord(word)) {
            advance();
            return true;
        }
        return false;
    }

    bool isName(const Token& t) const {
        return t.kind == TokenKind::QuotedIdentifier ||
               (t.kind == TokenKind::Identifier && !isReservedWord(t.value));
    }

    Statement parseStatement(bool firstInBatch) {
        const Token& t = peek();
        Statement statement;
        statement.line = t.line;
        if (t.isWord(u"select")) {
            statement.node = parseSelect();
        } else if (t.isWord(u"if")) {
            statement.node = parseIf();
        } else if (t.isWord(u"exec") || t.isWord(u"execute")) {
            advance();
            statement.node = parseExecBody();
        } else if (t.isWord(u"use")) {
            advance();
            if (!isName(peek())) {
                fail();
            }
            statement.node = UseStmt{advance().value};
        } else if (t.isWord(u"set")) {
            statement.node = parseSet();
        } else if (firstInBatch && isName(t)) {
            // The first statement of a batch may call a procedure without EXEC.
            statement.node = parseExecBody();
        } else {
            fail();
        }
        return statement;
    }

    Expr parseExpr() {
        const Token& t = peek();
        Expr e;
        e.line = t.line;
        switch (t.kind) {
        case TokenKind::String:
            e.kind = Expr::Kind::VarChar;
            e.text = toCodePage1252(t.value);
            advance();
            return e;
        case TokenKind::NString:
            e.kind = Expr::Kind::NVarChar;
            e.text = t.value;
            advance();
            return e;
        case TokenKind::Number:
            e.kind = Expr::Kind::Number;
            e.text = t.value;
            advance();
            return e;
        case TokenKind::SystemVariable:
            e.kind = Expr::Kind::SystemVariable;
            e.text = t.value;
            advance();
            return e;
        case TokenKind::Variable:
            e.kind = Expr::Kind::Variable;
            e.text = t.value;
            advance();
            return e;
        case TokenKind::Symbol:
            if (t.isSymbol(u'-') && peek(1).kind == TokenKind::Number) {
                advance();
                e.kind = Expr::Kind::Number;
                e.text = u"-" + advance().value;
                return e;
            }
            fail();
        case TokenKind::Identifier:
            if (t.isWord(u"null")) {
                advance();
                e.kind = Expr::Kind::Null;
                return e;
            }
            [[fallthrough]];
        case TokenKind::QuotedIdentifier:
            if (!isName(t)) {
                fail();
            }
            e.text = advance().value;
            if (t.kind == TokenKind::Identifier && peek().isSymbol(u'(')) {
                advance();
                expectSymbol(u')');
                e.kind = Expr::Kind::Function;
                return e;
            }
            e.kind = Expr::Kind::Column;
            return e;
        case TokenKind::End:
            break;
        }
        fail();
    }

    ObjectName parseObjectName() {
        ObjectName name;
        name.line = peek().line;
        if (!isName(peek())) {
            fail();
        }
        name.parts.push_back(advance().value);
        while (peek().isSymbol(u'.')) {
            advance();
            if (peek().isSymbol(u'.')) {
                name.parts.emplace_back(); // master..sysdatabases
                continue;
            }
            if (!isName(peek()) || name.parts.size() >= 4) {
                fail();
            }
            name.parts.push_back(advance().value);
        }
        if (name.parts.back().empty()) {
            fail();
        }
        return name;
    }

    SelectStmt parseSelect() {
        SelectStmt select;
        select.line = peek().line;
        expectWord(u"select");
        do {
            if (!select.items.empty()) {
                advance(); // the comma
            }
            SelectItem item;
            if (peek().isSymbol(u'*')) {
                // '*' stands for the columns the subset knows: name, filename.
                item.expr.line = advance().line;
                item.expr.kind = Expr::Kind::Column;
                item.expr.column = Column::Name;
                item.expr.text = u"name";
                item.columnName = u"name";
                select.items.push_back(item);
                item.expr.column = Column::FileName;
                item.expr.text = u"filename";
                item.columnName = u"filename";
                select.items.push_back(item);
                continue;
            }
            item.expr = parseExpr();
            if (item.expr.kind == Expr::Kind::Column) {
                item.columnName = item.expr.text;
            }
            const bool as = acceptWord(u"as");
            if (isName(peek()) || peek().kind == TokenKind::String || peek().kind == TokenKind::NString) {
                item.columnName = advance().value;
            } else if (as) {
                fail();
            }
            select.items.push_back(std::move(item));
        } while (peek().isSymbol(u','));

        if (acceptWord(u"from")) {
            select.from = parseObjectName();
        }
        if (acceptWord(u"where")) {
            Expr left = parseExpr();
            expectSymbol(u'=');
            Expr right = parseExpr();
            select.where = std::make_pair(std::move(left), std::move(right));
        }
        if (acceptWord(u"order")) {
            expectWord(u"by");
            if (!isName(peek())) {
                fail();
            }
            Expr column;
            column.kind = Expr::Kind::Column;
            column.line = peek().line;
            column.text = advance().value;
            select.orderBy = std::move(column);
            if (acceptWord(u"desc")) {
                select.descending = true;
            } else {
                acceptWord(u"asc");
            }
        }
        return select;
    }

    // Conditions in brackets and IFs inside IFs recurse, here and when the batch runs; a
    // limit keeps a hostile batch from exhausting the session thread's stack. Like SQL
    // Server, too deep a batch is refused with 191.
    static constexpr int kMaxNesting = 128;
    struct Nesting {
        explicit Nesting(Parser& p) : parser(p) {
            if (++parser.depth_ > kMaxNesting) {
                throw Failure{
                    {191, 15, 1,
                     u"Some part of your SQL statement is nested too deeply. Rewrite the query or break it "
                     u"up into smaller queries.",
                     parser.peek().line}};
            }
        }
        ~Nesting() { --parser.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        Parser& parser;
    };

    // Condition := [NOT] Primary; Primary := '(' Condition ')' | EXISTS '(' select ')'.
    bool parseCondition(SelectStmt& query) {
        bool negated = false;
        while (acceptWord(u"not")) {
            negated = !negated;
        }
        if (peek().isSymbol(u'(')) {
            const Nesting nested(*this);
            advance();
            const bool inner = parseCondition(query);
            expectSymbol(u')');
            return negated != inner;
        }
        expectWord(u"exists");
        expectSymbol(u'(');
        query = parseSelect();
        expectSymbol(u')');
        return negated;
    }

    IfStmt parseIf() {
        const Nesting nested(*this);
        expectWord(u"if");
        IfStmt stmt;
        stmt.negated = parseCondition(stmt.query);
        if (peek().kind == TokenKind::End) {
            fail();
        }
        stmt.then = std::make_unique<Statement>(parseStatement(false));
        if (acceptWord(u"else")) {
            if (peek().kind == TokenKind::End) {
                fail();
            }
            stmt.otherwise = std::make_unique<Statement>(parseStatement(false));
        }
        return stmt;
    }

    bool startsArgument(const Token& t) const {
        switch (t.kind) {
        case TokenKind::String:
        case TokenKind::NString:
        case TokenKind::Number:
        case TokenKind::Variable:
        case TokenKind::QuotedIdentifier:
            return true;
        case TokenKind::Symbol:
            return t.isSymbol(u'-');
        case TokenKind::Identifier:
            return !startsStatement(t) &&
                   (!isReservedWord(t.value) || t.isWord(u"null") || t.isWord(u"default"));
        default:
            return false;
        }
    }

    ExecStmt parseExecBody() {
        ExecStmt exec;
        if (peek().kind == TokenKind::Variable && peek(1).isSymbol(u'=')) {
            // EXEC @rc = proc: the return-status variable was never declared.
            undeclared_.push_back(peek());
            advance();
            advance();
        }
        exec.procedure = parseObjectName();
        if (!startsArgument(peek())) {
            return exec;
        }
        do {
            if (!exec.args.empty()) {
                advance(); // the comma
            }
            ExecArg arg;
            if (peek().kind == TokenKind::Variable && peek(1).isSymbol(u'=')) {
                arg.name = advance().value;
                advance();
            }
            const Token& t = peek();
            if (t.isWord(u"default")) {
                arg.value.kind = Expr::Kind::Default;
                arg.value.line = advance().line;
            } else if (t.kind == TokenKind::QuotedIdentifier ||
                       (t.kind == TokenKind::Identifier && !isReservedWord(t.value))) {
                arg.value.kind = Expr::Kind::Word;
                arg.value.line = t.line;
                arg.value.text = advance().value;
            } else {
                arg.value = parseExpr();
                if (arg.value.kind == Expr::Kind::Column || arg.value.kind == Expr::Kind::Function) {
                    fail();
                }
            }
            if (acceptWord(u"output") || acceptWord(u"out")) {
                // Only meaningful with a variable, which is reported as undeclared anyway.
            }
            exec.args.push_back(std::move(arg));
        } while (peek().isSymbol(u','));
        return exec;
    }

    SetStmt parseSet() {
        expectWord(u"set");
        if (peek().kind == TokenKind::Variable) {
            undeclared_.push_back(peek());
            advance();
            expectSymbol(u'=');
            parseExpr();
            return {};
        }
        // SET <option words> <value>: the options clients send (ANSI_NULLS ON, TEXTSIZE n,
        // LANGUAGE x, TRANSACTION ISOLATION LEVEL READ COMMITTED, ...) are accepted and have
        // no effect on this server.
        SetStmt set;
        int words = 0;
        const Token* last = nullptr;
        while (true) {
            const Token& t = peek();
            const bool word = (t.kind == TokenKind::Identifier && !startsStatement(t)) ||
                              t.kind == TokenKind::QuotedIdentifier || t.kind == TokenKind::Number ||
                              t.kind == TokenKind::String || t.kind == TokenKind::NString;
            if (word) {
                if (words == 0) {
                    set.option = toLowerAscii(t.value);
                }
                last = &t;
                ++words;
                advance();
            } else if ((t.isSymbol(u',') || t.isSymbol(u'-')) && words > 0) {
                advance();
            } else {
                break;
            }
        }
        if (words < 2) {
            fail();
        }
        set.value = last->value;
        return set;
    }

  public:
    std::vector<Token> undeclared_;

  private:
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int depth_ = 0; // open brackets and IFs around the current token
};

// --- Compile-time checks -------------------------------------------------------------

class Checker {
  public:
    std::optional<SqlError> error;

    void check(Batch& batch) {
        for (Statement& s : batch.statements) {
            checkStatement(s);
        }
    }

    void checkStatement(Statement& s) {
        if (auto* select = std::get_if<SelectStmt>(&s.node)) {
            checkSelect(*select);
        } else if (auto* ifStmt = std::get_if<IfStmt>(&s.node)) {
            checkSelect(ifStmt->query);
            checkStatement(*ifStmt->then);
            if (ifStmt->otherwise) {
                checkStatement(*ifStmt->otherwise);
            }
        } else if (auto* exec = std::get_if<ExecStmt>(&s.node)) {
            for (ExecArg& arg : exec->args) {
                checkScalar(arg.value);
            }
        }
    }

    void raise(SqlError e) {
        if (!error) {
            error = std::move(e);
        }
    }

    void undeclared(const std::u16string& name, int line) {
        raise({137, 15, 2, u"Must declare the scalar variable \"" + name + u"\".", line});
    }

    void checkScalar(const Expr& e) {
        if (e.kind == Expr::Kind::Variable) {
            undeclared(e.text, e.line);
        } else if (e.kind == Expr::Kind::SystemVariable) {
            const std::u16string lower = toLowerAscii(e.text);
            if (lower != u"@@version" && lower != u"@@spid" && lower != u"@@servername") {
                undeclared(e.text, e.line);
            }
        } else if (e.kind == Expr::Kind::Function) {
            if (toLowerAscii(e.text) != u"db_name") {
                raise(
                    {195, 15, 10, u"'" + e.text + u"' is not a recognized built-in function name.", e.line});
            }
        }
    }

    void checkExpr(Expr& e, const SelectStmt& select) {
        if (e.kind != Expr::Kind::Column) {
            checkScalar(e);
            return;
        }
        if (select.from && !select.fromSysdatabases) {
            return; // unknown table: 208 when the statement runs
        }
        const std::u16string lower = toLowerAscii(e.text);
        if (select.from && lower == u"name") {
            e.column = Column::Name;
        } else if (select.from && lower == u"filename") {
            e.column = Column::FileName;
        } else {
            raise({207, 16, 1, u"Invalid column name '" + e.text + u"'.", e.line});
        }
    }

    void checkSelect(SelectStmt& select) {
        if (select.from) {
            select.fromSysdatabases = namesSysdatabases(*select.from);
        }
        for (SelectItem& item : select.items) {
            checkExpr(item.expr, select);
        }
        if (select.where) {
            checkExpr(select.where->first, select);
            checkExpr(select.where->second, select);
        }
        if (select.orderBy) {
            checkExpr(*select.orderBy, select);
        }
    }

    // sysdatabases, dbo.sysdatabases, sys.sysdatabases, <db>.dbo.sysdatabases, <db>..sysdatabases
    static bool namesSysdatabases(const ObjectName& name) {
        if (toLowerAscii(name.object()) != u"sysdatabases") {
            return false;
        }
        const auto& p = name.parts;
        if (p.size() == 1) {
            return true;
        }
        const std::u16string schema = toLowerAscii(p[p.size() - 2]);
        const bool schemaOk = schema == u"dbo" || schema == u"sys";
        if (p.size() == 2) {
            return schemaOk;
        }
        if (p.size() == 3) {
            return !p[0].empty() && (schemaOk || schema.empty());
        }
        return false;
    }
};

std::optional<SqlError> checkIdentifierLengths(const std::vector<Token>& tokens) {
    for (const Token& t : tokens) {
        if ((t.kind == TokenKind::Identifier || t.kind == TokenKind::QuotedIdentifier ||
             t.kind == TokenKind::Variable || t.kind == TokenKind::SystemVariable) &&
            t.value.size() > kMaxNameLength) {
            return SqlError{103, 15, 4,
                            u"The identifier that starts with '" + t.value.substr(0, kMaxNameLength) +
                                u"' is too long. Maximum length is 128.",
                            t.line};
        }
    }
    return std::nullopt;
}

} // namespace

ParseResult parseBatch(std::u16string_view sql) {
    ParseResult result;
    LexResult lexed = tokenize(sql);
    if (lexed.error) {
        const LexError& e = *lexed.error;
        result.errors.push_back({e.number, 15, 1, e.text, e.line});
        if (e.number == 105) {
            result.errors.push_back({102, 15, 1, u"Incorrect syntax near '" + e.near + u"'.", e.line});
        }
        return result;
    }
    if (auto tooLong = checkIdentifierLengths(lexed.tokens)) {
        result.errors.push_back(*tooLong);
        return result;
    }
    Parser parser(std::move(lexed.tokens));
    try {
        result.batch = parser.parseBatch();
    } catch (const Failure& failure) {
        result.errors.push_back(failure.error);
        result.batch = {};
        return result;
    }
    Checker checker;
    for (const Token& t : parser.undeclared_) {
        checker.undeclared(t.value, t.line);
    }
    checker.check(result.batch);
    if (checker.error) {
        result.errors.push_back(*checker.error);
        result.batch = {};
    }
    return result;
}

} // namespace korvane::tsql
