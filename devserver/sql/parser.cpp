// The parser of the T-SQL subset: tokens to the syntax tree of a batch, and parameter lists.
#include "sql/parser.h"

#include "sql/checker.h"
#include "sql/lexer.h"
#include "text/codepage1252.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

namespace korvane::tsql {

// Joins the parts with dots and keeps empty ones, so the parts "master", "" and "sysdatabases"
// come back as master..sysdatabases. No parts give an empty string.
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
    // What the client is told if this failure is the one parseBatch picks.
    SqlError error;
    size_t at = 0; // the token it was found at: after backtracking, the furthest one is reported
};

// An unquoted reserved word gets the keyword form of the message. A quoted one such as [select] is
// an ordinary name and gets the plain form, like any other token.
SqlError syntaxErrorNear(const Token& token) {
    if (token.kind == TokenKind::Identifier && isReservedWord(token.value)) {
        return sqlError(Msg::IncorrectSyntaxNearKeyword, {token.value}, token.line);
    }
    return sqlError(Msg::IncorrectSyntaxNear, {token.value}, token.line);
}

// Of the lexer's errors, the unclosed quotation mark is the one whose message is given an
// argument, the text the lexer stored with it. The others are formatted with none.
SqlError lexError(const LexError& e) {
    if (e.message == Msg::UnclosedQuotationMark) {
        return sqlError(e.message, {e.value}, e.line);
    }
    return sqlError(e.message, {}, e.line);
}

// Tells where a statement that has no semicolon after it must stop: SET's option words, EXEC's
// arguments and a transaction's name all end at one of these words. ELSE, END and WITH start no
// statement that parseStatement accepts, but they end the one before them, as in IF ... EXEC p
// ELSE ....
bool startsStatement(const Token& t) {
    static constexpr std::u16string_view kStarts[] = {
        u"select",  u"if",     u"else",   u"exec",     u"execute", u"use",  u"set",   u"begin", u"end",
        u"declare", u"insert", u"update", u"delete",   u"create",  u"drop", u"alter", u"while", u"return",
        u"print",   u"with",   u"commit", u"rollback", u"save",    u"kill", u"dbcc"};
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

// Recursive descent over a fixed token list, one parse method for each construct. A method starts
// with its construct's first token current and leaves the first token after the construct current.
// Errors unwind as Failure. Only parsePredicate catches one to try another reading; the rest go up
// to the free function parseBatch. One object parses one batch, since position, depth and recorded
// failures are not reset.
class Parser {
  public:
    // The list must hold at least one token and finish with an End token: peek computes size() -
    // 1, and the loops stop on End.
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // Semicolons are skipped here without clearing "first", so "; sp_who" still counts as a call
    // without EXEC. The flag falls once a real statement has been read.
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
    // Looking past the end gives the last token again, so callers may ask for peek(1) or peek(2)
    // without checking how many tokens are left.
    const Token& peek(size_t ahead = 0) const {
        const size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[i];
    }
    // Returns the token that was current and steps past it, but stays put on the last one, so pos_
    // is always a valid index. The reference remains good after further steps because tokens_ is
    // not changed during parsing.
    const Token& advance() {
        const Token& t = tokens_[pos_];
        if (pos_ + 1 < tokens_.size()) {
            ++pos_;
        }
        return t;
    }

    // At the end of the input SQL Server reports the last token it saw.
    [[noreturn]] void fail() {
        // For a batch of just "select" the current token is End at position 1, so the message
        // names token 0, "select". The failure still records position 1, which is what the
        // comparison of failures needs.
        const Token& t = peek();
        Failure failure{syntaxErrorNear(t.kind == TokenKind::End && pos_ > 0 ? tokens_[pos_ - 1] : t), pos_};
        // The strict comparison keeps the first error found at a position when a second reading
        // fails at the same token.
        if (!furthest_ || furthest_->at < failure.at) {
            furthest_ = failure;
        }
        throw failure;
    }

    void expectSymbol(char16_t c) {
        if (!peek().isSymbol(c)) {
            fail();
        }
        advance();
    }
    // For words the grammar demands: a different token is a syntax error at that token. acceptWord
    // is the optional counterpart, which leaves the position alone when the word is absent.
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

    // Quoting makes any word a name, so [select] passes where a bare select does not.
    bool isName(const Token& t) const {
        return t.kind == TokenKind::QuotedIdentifier ||
               (t.kind == TokenKind::Identifier && !isReservedWord(t.value));
    }

    // Picks the parser from the first word, without consuming it for most statements, as their
    // parse methods expect to read it themselves. The EXEC, USE and KILL branches step over it
    // here, because what follows them is parsed directly.
    Statement parseStatement(bool firstInBatch) {
        const Token& t = peek();
        Statement statement;
        statement.line = t.line;
        if (t.isWord(u"select")) {
            // BEGIN opens a block unless TRAN or TRANSACTION follows. That second word has to be
            // looked at here, before the transaction branch further down, which also takes BEGIN.
            statement.node = parseSelect();
        } else if (t.isWord(u"begin") && !peek(1).isWord(u"tran") && !peek(1).isWord(u"transaction")) {
            statement.node = parseBlock();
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
        } else if (t.isWord(u"begin") || t.isWord(u"commit") || t.isWord(u"rollback") || t.isWord(u"save")) {
            statement.node = parseTransaction();
        } else if (t.isWord(u"alter")) {
            statement.node = parseAlterDatabase();
        } else if (t.isWord(u"kill")) {
            advance();
            // Checked before parseExpr, which would also take strings, variables and signed
            // numbers. KILL takes a plain number and nothing else.
            if (peek().kind != TokenKind::Number) {
                fail();
            }
            statement.node = KillStmt{parseExpr()};
        } else if (t.isWord(u"dbcc")) {
            statement.node = parseDbcc();
        } else if (t.isWord(u"create")) {
            statement.node = parseCreateDatabase();
        } else if (firstInBatch && isName(t)) {
            // The first statement of a batch may call a procedure without EXEC.
            statement.node = parseExecBody();
        } else {
            fail();
        }
        return statement;
    }

    // Reads one scalar: a literal, variable, column, function call, CASE, or any of these in
    // brackets. There are no arithmetic operators, so "a + 1" ends after "a" and the caller meets
    // the plus sign. Comparisons belong to parsePredicate.
    Expr parseExpr() {
        const Token& t = peek();
        Expr e;
        e.line = t.line;
        switch (t.kind) {
        case TokenKind::String:
            e.kind = Expr::Kind::VarChar;
            // A literal without the N prefix is varchar, so its text is passed through code page
            // 1252 at once. An N'...' literal keeps its text as written.
            e.text = text::throughCodePage1252(t.value);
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
            // The minus sign is part of the number: the tokens "-" and "5" become one Number with
            // the text "-5". A minus before anything else, such as a variable, is a syntax error.
            if (t.isSymbol(u'-') && peek(1).kind == TokenKind::Number) {
                advance();
                e.kind = Expr::Kind::Number;
                e.text = u"-" + advance().value;
                return e;
            }
            // Brackets leave no node in the tree; (5) gives the same expression as 5. A bracket
            // followed by SELECT is refused, because a scalar subquery is not accepted here.
            if (t.isSymbol(u'(') && !peek(1).isWord(u"select")) {
                const Nesting nested(*this);
                advance();
                Expr inner = parseExpr();
                expectSymbol(u')');
                return inner;
            }
            fail();
        case TokenKind::Identifier:
            // NULL and CASE are taken before the name check below, which turns down reserved
            // words.
            if (t.isWord(u"null")) {
                advance();
                e.kind = Expr::Kind::Null;
                return e;
            }
            if (t.isWord(u"case")) {
                return parseCase();
            }
            [[fallthrough]];
        case TokenKind::QuotedIdentifier:
            if (!isName(t)) {
                fail();
            }
            {
                // Only an unquoted name can be a function call. For [len](x) the result is the
                // column "len", and the bracket is left for the caller.
                const bool plain = t.kind == TokenKind::Identifier;
                e.text = advance().value;
                if (plain && peek().isSymbol(u'(')) {
                    const Nesting nested(*this);
                    advance();
                    if (!peek().isSymbol(u')')) {
                        do {
                            // On the first turn there are no arguments and nothing to skip. On
                            // later turns the loop condition has already seen the comma, so
                            // advancing past it needs no check. The other comma lists in this
                            // parser work the same way.
                            if (!e.args.empty()) {
                                advance(); // the comma
                            }
                            e.args.push_back(parseExpr());
                        } while (peek().isSymbol(u','));
                    }
                    expectSymbol(u')');
                    e.kind = Expr::Kind::Function;
                    return e;
                }
            }
            e.kind = Expr::Kind::Column;
            return e;
        case TokenKind::End:
            break;
        }
        fail();
    }

    // Reads one to four parts. For a..b the loop stores "a", then an empty part when a second dot
    // follows the first, then "b". Empty parts count toward the limit, and a name that would come
    // after a fourth part is a syntax error.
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

    // Reads TOP, the items, FROM, WHERE and ORDER BY in that fixed order. Everything after the
    // items is optional, and a clause out of order is left as the current token for the caller to
    // deal with. EXISTS uses this method too.
    SelectStmt parseSelect() {
        SelectStmt select;
        select.line = peek().line;
        expectWord(u"select");
        if (acceptWord(u"top")) {
            // TOP n or TOP (n); PERCENT and WITH TIES are outside the subset.
            select.top = parseExpr();
        }
        do {
            if (!select.items.empty()) {
                advance(); // the comma
            }
            SelectItem item;
            if (peek().isSymbol(u'*')) {
                // '*' is expanded to the view's columns once the FROM is known (Checker).
                item.expr.line = advance().line;
                item.expr.kind = Expr::Kind::Column;
                item.expr.text = u"*";
                item.columnName = u"*";
                select.items.push_back(item);
                // Jumps to the loop's comma test, so a star takes no alias.
                continue;
            }
            // COUNT(*) needs its own test with three tokens of lookahead, since parseExpr would
            // read a function call and fail on the star. The three steps that follow consume
            // count, the bracket and the star.
            if (peek().isWord(u"count") && peek(1).isSymbol(u'(') && peek(2).isSymbol(u'*')) {
                item.expr.line = advance().line;
                advance();
                advance();
                expectSymbol(u')');
                item.expr.kind = Expr::Kind::CountStar;
            } else {
                item.expr = parseExpr();
            }
            // A column lends its own name to the result; an alias read below replaces it. Other
            // expressions without an alias get no name here.
            if (item.expr.kind == Expr::Kind::Column) {
                item.columnName = item.expr.text;
            }
            const bool as = acceptWord(u"as");
            // The alias may stand without AS, and may be a string: "a b", "a AS b" and "a 'b'" all
            // name the column b. After AS a missing alias is an error, without AS it is not.
            if (isName(peek()) || peek().kind == TokenKind::String || peek().kind == TokenKind::NString) {
                item.columnName = advance().value;
            } else if (as) {
                fail();
            }
            select.items.push_back(std::move(item));
        } while (peek().isSymbol(u','));

        if (acceptWord(u"from")) {
            select.from = parseObjectName();
            if (peek().isSymbol(u'(')) {
                // A table-valued function: sys.dm_os_file_exists(N'path').
                advance();
                // Made even for empty brackets, so that f() with no arguments differs from a plain
                // view name, where fromArgs stays unset.
                select.fromArgs.emplace();
                if (!peek().isSymbol(u')')) {
                    do {
                        if (!select.fromArgs->empty()) {
                            advance(); // the comma
                        }
                        select.fromArgs->push_back(parseExpr());
                    } while (peek().isSymbol(u','));
                }
                expectSymbol(u')');
            }
        }
        if (acceptWord(u"where")) {
            select.where = parseCondition();
        }
        if (acceptWord(u"order")) {
            expectWord(u"by");
            do {
                if (!select.orderBy.empty()) {
                    advance(); // the comma
                }
                OrderItem item;
                item.expr = parseExpr();
                if (acceptWord(u"desc")) {
                    item.descending = true;
                } else {
                    // ASC is the default, so the word is consumed and leaves no mark on the item.
                    acceptWord(u"asc");
                }
                select.orderBy.push_back(std::move(item));
            } while (peek().isSymbol(u','));
        }
        return select;
    }

    // Conditions in brackets and IFs inside IFs recurse, here and when the batch runs; a
    // limit keeps a hostile batch from exhausting the session thread's stack. Like SQL
    // Server, too deep a batch is refused with 191.
    static constexpr int kMaxNesting = 128;
    // Holds one level of depth for as long as the object lives, so every way out of a scope,
    // exceptions included, gives the level back. Place it before the recursive call it guards.
    struct Nesting {
        explicit Nesting(Parser& p) : parser(p) {
            // The 128th level passes and the 129th fails. A bracketed condition costs two levels,
            // one for the bracket and one for the condition in it: in IF ((@a = 1)) the comparison
            // is reached at depth 6. When this throws, the destructor does not run and depth_
            // stays one too high, which does no harm because this failure ends the parse.
            if (++parser.depth_ > kMaxNesting) {
                throw Failure{sqlError(Msg::NestedTooDeeply, {}, parser.peek().line)};
            }
        }
        ~Nesting() { --parser.depth_; }
        // A copy would give the same level back twice.
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        Parser& parser;
    };

    // Condition := And {OR And}; And := Not {AND Not}; Not := NOT Not | Predicate;
    // Predicate := EXISTS (select) | ( Condition ) | Scalar [NOT] IN (list) | Scalar [NOT]
    // LIKE Scalar [ESCAPE Scalar] | Scalar IS [NOT] NULL | Scalar op Scalar.
    Expr parseCondition() {
        // Guards recursion that comes through brackets and CASE WHEN, both of which lead back to
        // this method.
        const Nesting nested(*this);
        Expr first = parseAnd();
        if (!peek().isWord(u"or")) {
            return first;
        }
        // Operands go side by side into one node: a OR b OR c is a single Or with three arguments,
        // not a nested pair. A lone operand is returned above without a wrapper. Because each
        // operand comes from parseAnd, AND binds tighter than OR.
        Expr any = operation(Expr::Kind::Or, first.line);
        any.args.push_back(std::move(first));
        while (acceptWord(u"or")) {
            any.args.push_back(parseAnd());
        }
        return any;
    }

    Expr parseAnd() {
        Expr first = parseNot();
        if (!peek().isWord(u"and")) {
            return first;
        }
        // Built like the Or node: one And holds all the operands of the chain, in the order
        // written.
        Expr all = operation(Expr::Kind::And, first.line);
        all.args.push_back(std::move(first));
        while (acceptWord(u"and")) {
            all.args.push_back(parseNot());
        }
        return all;
    }

    Expr parseNot() {
        if (!peek().isWord(u"not")) {
            return parsePredicate();
        }
        // A chain of NOTs recurses once for each word, so it counts toward the nesting limit as
        // well.
        const Nesting nested(*this);
        const int line = advance().line;
        Expr inner = parseNot();
        // The inner Not may also come from a predicate: NOT x IS NOT NULL arrives here as
        // Not(IsNull) and becomes a plain IsNull. With three NOTs the inner two cancel and one Not
        // remains.
        if (inner.kind == Expr::Kind::Not) {
            return std::move(inner.args.front()); // NOT NOT x is x, unknown included
        }
        Expr negated = operation(Expr::Kind::Not, line);
        negated.args.push_back(std::move(inner));
        return negated;
    }

    static Expr operation(Expr::Kind kind, int line) {
        Expr e;
        e.kind = kind;
        e.line = line;
        return e;
    }

    // A comparison operator at the current token (=, <>, !=, <, >, <=, >=, !<, !>), read;
    // empty when there is none.
    std::u16string acceptComparison() {
        // Symbols arrive one character at a time, so <= is two tokens and has to be put together
        // here. The reference to the next token stays valid while the position moves.
        const Token& t = peek();
        if (t.kind != TokenKind::Symbol || t.value.size() != 1) {
            return {};
        }
        const char16_t c = t.value[0];
        const Token& next = peek(1);
        if (c == u'=') {
            advance();
            return u"=";
        }
        if (c == u'<' || c == u'>') {
            advance();
            if (c == u'<' && next.isSymbol(u'>')) {
                advance();
                return u"<>";
            }
            if (next.isSymbol(u'=')) {
                advance();
                return c == u'<' ? u"<=" : u">=";
            }
            return std::u16string(1, c);
        }
        // The negated forms turn into their plain equals: != becomes <>, !< becomes >= and !>
        // becomes <=, so later stages see six operators. A lone ! is not consumed, and the
        // caller's error then points at it.
        if (c == u'!' && (next.isSymbol(u'=') || next.isSymbol(u'<') || next.isSymbol(u'>'))) {
            advance();
            advance();
            return next.isSymbol(u'=') ? u"<>" : next.isSymbol(u'<') ? u">=" : u"<=";
        }
        return {};
    }

    // Tells whether a comparison follows a closed bracket, which means the bracket was an operand
    // and not a whole condition.
    bool startsPredicateTail(const Token& t) const {
        return t.isWord(u"in") || t.isWord(u"like") || t.isWord(u"is") || t.isWord(u"not") ||
               t.isSymbol(u'=') || t.isSymbol(u'<') || t.isSymbol(u'>') || t.isSymbol(u'!');
    }

    Expr parsePredicate() {
        // A bracket is ambiguous until its content has been read. In (@a) = 1 the condition
        // attempt reads @a, finds ")" where a comparison should be and fails. The position goes
        // back to the bracket, parseExpr reads (@a) as a scalar, and the comparison follows.
        const Token& t = peek();
        const int line = t.line;
        if (t.isWord(u"exists")) {
            advance();
            expectSymbol(u'(');
            Expr e = operation(Expr::Kind::Exists, line);
            e.query = std::make_shared<SelectStmt>(parseSelect());
            expectSymbol(u')');
            return e;
        }
        if (t.isSymbol(u'(') && !conditionFailedAt(pos_)) {
            // A condition in brackets, or a bracketed scalar that a comparison follows: try the
            // first, and remember where it failed so nested brackets are not tried again.
            const size_t start = pos_;
            // Saved with the position so that the second reading starts with the same depth as the
            // first.
            const int depth = depth_;
            try {
                const Nesting nested(*this);
                advance();
                Expr inner = parseCondition();
                expectSymbol(u')');
                if (!startsPredicateTail(peek())) {
                    return inner;
                }
            } catch (const Failure& f) {
                // Too deep a batch is not a wrong guess about the bracket. Swallowing this failure
                // would retry the content as a scalar and could hide the nesting error behind a
                // syntax error.
                if (f.error.number == messageDef(Msg::NestedTooDeeply).number) {
                    throw;
                }
            }
            // Reached after a failed attempt, and also when the condition was read but an operator
            // follows it. Without this record, brackets holding CASE WHEN with further such
            // brackets inside would be read twice at each level, doubling the work with every
            // level.
            failedConditions_.push_back(start);
            pos_ = start;
            depth_ = depth;
        }
        Expr left = parseExpr();
        // NOT after the operand goes with IN and LIKE alone. With IS or a comparison operator
        // next, as in x NOT = 1, the branches below are closed to it and the result is a syntax
        // error.
        const bool negate = acceptWord(u"not");
        Expr e;
        if (acceptWord(u"in")) {
            e = operation(Expr::Kind::In, line);
            e.args.push_back(std::move(left));
            expectSymbol(u'(');
            do {
                // The tested value already takes the first place in args, so the list has begun
                // once there is more than one. For x IN (1, 2) args ends up as x, 1, 2.
                if (e.args.size() > 1) {
                    advance(); // the comma
                }
                e.args.push_back(parseExpr());
            } while (peek().isSymbol(u','));
            expectSymbol(u')');
        } else if (acceptWord(u"like")) {
            e = operation(Expr::Kind::Like, line);
            e.args.push_back(std::move(left));
            e.args.push_back(parseExpr());
            // The escape character is an optional third argument after the value and the pattern,
            // so the number of arguments tells whether it was given.
            if (acceptWord(u"escape")) {
                e.args.push_back(parseExpr());
            }
        } else if (!negate && acceptWord(u"is")) {
            const bool notNull = acceptWord(u"not");
            expectWord(u"null");
            e = operation(Expr::Kind::IsNull, line);
            e.args.push_back(std::move(left));
            // There is no node kind of its own for IS NOT NULL: it is an IsNull inside a Not.
            if (notNull) {
                Expr wrapped = operation(Expr::Kind::Not, line);
                wrapped.args.push_back(std::move(e));
                return wrapped;
            }
            return e;
        } else if (std::u16string op = negate ? std::u16string() : acceptComparison(); !op.empty()) {
            e = operation(Expr::Kind::Compare, line);
            e.text = std::move(op);
            e.args.push_back(std::move(left));
            e.args.push_back(parseExpr());
            return e;
        } else {
            fail();
        }
        // NOT IN and NOT LIKE get the same shape as a NOT written in front, which lets parseNot
        // cancel the pair in NOT x NOT IN (1).
        if (negate) {
            Expr wrapped = operation(Expr::Kind::Not, line);
            wrapped.args.push_back(std::move(e));
            return wrapped;
        }
        return e;
    }

    bool conditionFailedAt(size_t at) const {
        return std::find(failedConditions_.begin(), failedConditions_.end(), at) != failedConditions_.end();
    }

    // CASE operand WHEN value THEN result ... [ELSE result] END, or CASE WHEN condition THEN ...
    Expr parseCase() {
        // The parts go into args in source order: the operand if there is one, then WHEN and THEN
        // in pairs, then the ELSE result. CASE @x WHEN 1 THEN 'a' ELSE 'b' END gives @x, 1, 'a',
        // 'b'. The flags caseOperand and caseElse are needed to tell the first and last entries
        // from the pairs.
        const Nesting nested(*this);
        Expr e = operation(Expr::Kind::Case, advance().line);
        if (!peek().isWord(u"when")) {
            e.caseOperand = true;
            e.args.push_back(parseExpr());
        }
        // At least one WHEN is required, with or without an operand.
        if (!peek().isWord(u"when")) {
            fail();
        }
        while (acceptWord(u"when")) {
            // With an operand, WHEN holds a value to compare it with; without one, it holds a full
            // condition.
            e.args.push_back(e.caseOperand ? parseExpr() : parseCondition());
            expectWord(u"then");
            e.args.push_back(parseExpr());
        }
        if (acceptWord(u"else")) {
            e.caseElse = true;
            e.args.push_back(parseExpr());
        }
        expectWord(u"end");
        return e;
    }

    // BEGIN statement ... END.
    BlockStmt parseBlock() {
        const Nesting nested(*this);
        expectWord(u"begin");
        BlockStmt block;
        while (!peek().isWord(u"end")) {
            if (peek().kind == TokenKind::End) {
                fail();
            }
            if (peek().isSymbol(u';')) {
                advance();
                continue;
            }
            // Passing false means that a bare procedure name is refused inside a block, even when
            // the block opens the batch. The same holds for the branches of IF.
            block.statements.push_back(parseStatement(false));
        }
        expectWord(u"end");
        return block;
    }

    IfStmt parseIf() {
        const Nesting nested(*this);
        expectWord(u"if");
        IfStmt stmt;
        stmt.condition = parseCondition();
        if (peek().kind == TokenKind::End) {
            fail();
        }
        stmt.then = std::make_unique<Statement>(parseStatement(false));
        // An inner IF is parsed completely before this test, so ELSE belongs to the nearest IF
        // that has none yet.
        if (acceptWord(u"else")) {
            if (peek().kind == TokenKind::End) {
                fail();
            }
            stmt.otherwise = std::make_unique<Statement>(parseStatement(false));
        }
        return stmt;
    }

    // Decides whether EXEC has arguments at all, since nothing separates the procedure name from
    // the next statement. In "exec p select 1" the word select ends the call; in "exec p master"
    // the word is an argument.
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

    // Parses from the procedure name on, so it serves both EXEC and the bare call at the start of
    // a batch.
    ExecStmt parseExecBody() {
        ExecStmt exec;
        if (peek().kind == TokenKind::Variable && peek(1).isSymbol(u'=')) {
            // EXEC @rc = proc: the return-status variable.
            variables_.push_back(peek());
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
            // Two tokens decide between a named argument, @p = 1, and a variable passed by
            // position, @p.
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
                // EXEC takes bare words as values. They get a kind of their own, so that they are
                // not taken for column names.
                arg.value.kind = Expr::Kind::Word;
                arg.value.line = t.line;
                arg.value.text = advance().value;
            } else {
                arg.value = parseExpr();
                // Plain names were handled above, but parseExpr drops brackets, so (name) or
                // (f(1)) would come back as a column or a function. Neither is accepted as an
                // argument.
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
        SetStmt set;
        if (peek().kind == TokenKind::Variable) {
            set.variable = peek().value;
            // The token is recorded as well as its name, so the checker has the line for its
            // error.
            variables_.push_back(peek());
            advance();
            expectSymbol(u'=');
            set.assigned = parseExpr();
            return set;
        }
        // SET <option>[, <option> ...] <value words>: ANSI_NULLS ON, TEXTSIZE n, LANGUAGE x,
        // TRANSACTION ISOLATION LEVEL READ COMMITTED, LOCK_TIMEOUT -1 ...
        int words = 0;
        // Marks that the next word begins a new option. SET ANSI_NULLS, QUOTED_IDENTIFIER ON gives
        // both names in options, all three words in words, ansi_nulls in option and ON in value.
        bool itemStart = true;
        while (true) {
            const Token& t = peek();
            // A statement word ends the option list, so "set nocount on select 1" stops before
            // select.
            const bool word = (t.kind == TokenKind::Identifier && !startsStatement(t)) ||
                              t.kind == TokenKind::QuotedIdentifier || t.kind == TokenKind::Number ||
                              t.kind == TokenKind::String || t.kind == TokenKind::NString;
            if (word) {
                const std::u16string lower = toLowerAscii(t.value);
                if (words == 0) {
                    set.option = lower;
                }
                if (itemStart) {
                    set.options.push_back(lower);
                    itemStart = false;
                }
                set.words.push_back(lower);
                // Overwritten with every word, so the last one remains, in its original case. The
                // entries of words and options are in lower case.
                set.value = t.value;
                ++words;
                advance();
            } else if (t.isSymbol(u'-') && peek(1).kind == TokenKind::Number && words > 0) {
                // LOCK_TIMEOUT -1 arrives as three tokens; the last two are joined into the value
                // -1, which counts as one word.
                advance();
                set.value = u"-" + advance().value;
                set.words.push_back(set.value);
                ++words;
            } else if (t.isSymbol(u',') && words > 0) {
                advance();
                itemStart = true;
            } else {
                break;
            }
        }
        // An option needs at least one word after it: SET NOCOUNT alone is a syntax error.
        if (words < 2) {
            fail();
        }
        return set;
    }

    // ALTER DATABASE name SET SINGLE_USER | MULTI_USER [WITH ROLLBACK IMMEDIATE | NO_WAIT]:
    // the user-access options; any other ALTER is outside the subset.
    AlterDatabaseStmt parseAlterDatabase() {
        expectWord(u"alter");
        expectWord(u"database");
        if (!isName(peek())) {
            fail();
        }
        AlterDatabaseStmt alter;
        alter.database = advance().value;
        expectWord(u"set");
        if (peek().isWord(u"single_user")) {
            alter.option = u"SINGLE_USER";
        } else if (peek().isWord(u"multi_user")) {
            alter.option = u"MULTI_USER";
        } else {
            fail();
        }
        // Steps over the option word only now, so that the two tests above could look at it.
        // Without WITH, alter.termination keeps its default.
        advance();
        if (acceptWord(u"with")) {
            if (acceptWord(u"rollback")) {
                expectWord(u"immediate");
                alter.termination = AlterDatabaseStmt::Termination::RollbackImmediate;
            } else {
                expectWord(u"no_wait");
                alter.termination = AlterDatabaseStmt::Termination::NoWait;
            }
        }
        return alter;
    }

    DbccStmt parseDbcc() {
        expectWord(u"dbcc");
        if (peek().kind != TokenKind::Identifier) {
            fail();
        }
        DbccStmt dbcc;
        // Any unquoted word is taken as the command, and whether it is known is not decided here.
        // Lower case lets later code compare it directly.
        dbcc.command = toLowerAscii(advance().value);
        if (peek().isSymbol(u'(')) {
            const Nesting nested(*this);
            advance();
            if (!peek().isSymbol(u')')) {
                do {
                    if (!dbcc.args.empty()) {
                        advance(); // the comma
                    }
                    dbcc.args.push_back(parseExpr());
                } while (peek().isSymbol(u','));
            }
            expectSymbol(u')');
        }
        if (acceptWord(u"with")) {
            expectWord(u"no_infomsgs");
            dbcc.noInfoMessages = true;
        }
        return dbcc;
    }

    // ( NAME = x, FILENAME = 'p', SIZE = ... ): the FILENAME; the other items are read and
    // left alone, as attaching takes sizes from the files.
    Expr parseFileSpec() {
        expectSymbol(u'(');
        std::optional<Expr> fileName;
        do {
            if (peek().isSymbol(u',')) {
                advance();
            }
            if (peek().kind != TokenKind::Identifier) {
                fail();
            }
            // Must be asked before advance, while the item's name is still the current token.
            const bool isFileName = peek().isWord(u"filename");
            advance();
            expectSymbol(u'=');
            Expr value = parseExpr();
            // If FILENAME is given twice, the later value replaces the earlier one.
            if (isFileName) {
                fileName = std::move(value);
            }
        } while (peek().isSymbol(u','));
        expectSymbol(u')');
        // FILENAME is required, in whatever place among the items. Its absence shows only at the
        // closing bracket, so the error names the token after it.
        if (!fileName) {
            fail();
        }
        return *fileName;
    }

    CreateDatabaseStmt parseCreateDatabase() {
        expectWord(u"create");
        expectWord(u"database");
        if (!isName(peek())) {
            fail();
        }
        CreateDatabaseStmt create;
        create.database = advance().value;
        // ON with a file list and FOR ATTACH or FOR ATTACH_REBUILD_LOG are both demanded, so
        // CREATE DATABASE x by itself is a syntax error.
        expectWord(u"on");
        acceptWord(u"primary");
        do {
            if (!create.dataFiles.empty()) {
                advance(); // the comma
            }
            create.dataFiles.push_back(parseFileSpec());
        } while (peek().isSymbol(u','));
        if (acceptWord(u"log")) {
            expectWord(u"on");
            do {
                if (!create.logFiles.empty()) {
                    advance();
                }
                create.logFiles.push_back(parseFileSpec());
            } while (peek().isSymbol(u','));
        }
        expectWord(u"for");
        // The rebuild form is a single word, so it is tried before plain ATTACH becomes mandatory.
        if (acceptWord(u"attach_rebuild_log")) {
            create.rebuildLog = true;
        } else {
            expectWord(u"attach");
        }
        return create;
    }

    TransactionStmt parseTransaction() {
        TransactionStmt tx;
        // BEGIN and SAVE need TRAN or TRANSACTION after them. COMMIT and ROLLBACK may stand alone
        // or with TRAN, TRANSACTION or WORK.
        const Token& first = advance();
        if (first.isWord(u"begin")) {
            tx.kind = TransactionStmt::Kind::Begin;
            if (!acceptWord(u"tran") && !acceptWord(u"transaction")) {
                fail(); // BEGIN ... END blocks are not in the subset
            }
        } else if (first.isWord(u"save")) {
            tx.kind = TransactionStmt::Kind::Save;
            if (!acceptWord(u"tran") && !acceptWord(u"transaction")) {
                fail();
            }
        } else {
            tx.kind =
                first.isWord(u"commit") ? TransactionStmt::Kind::Commit : TransactionStmt::Kind::Rollback;
            if (!acceptWord(u"tran") && !acceptWord(u"transaction")) {
                acceptWord(u"work");
            }
        }
        // The name is optional and no separator marks its absence, so in "commit select 1" the
        // statement word must not be taken for it.
        if (isName(peek()) && !startsStatement(peek())) {
            tx.name = advance().value;
        } else if (peek().kind == TokenKind::Variable) {
            // tx.name then holds the variable's name, not its value. The token is kept too, so
            // that the checker can report an undeclared variable.
            variables_.push_back(peek());
            tx.name = advance().value;
        }
        // A savepoint must have a name; the other three kinds may leave it empty.
        if (tx.kind == TransactionStmt::Kind::Save && tx.name.empty()) {
            fail();
        }
        return tx;
    }

  public:
    // Filled while statements are read. parsePredicate goes back only within expressions, so no
    // entry has to be taken out again.
    std::vector<Token> variables_; // variables used where the checker does not look (SET @x, tran names)

  private:
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int depth_ = 0;                        // open brackets and IFs around the current token
    std::vector<size_t> failedConditions_; // '(' where a bracketed condition was tried and failed

  public:
    std::optional<Failure> furthest_; // the syntax error found furthest into the batch
};

} // namespace

// Runs lexer, length check, parser and checker in turn, and stops at the first stage that finds an
// error. A result with errors carries an empty batch, so no part of a faulty batch is handed on.
ParseResult parseBatch(std::u16string_view sql, const std::vector<std::u16string>& declaredVariables) {
    ParseResult result;
    LexResult lexed = tokenize(sql);
    if (lexed.error) {
        const LexError& e = *lexed.error;
        result.errors.push_back(lexError(e));
        // An unclosed quotation mark is reported as two errors, the second being a syntax error
        // near the same text.
        if (e.message == Msg::UnclosedQuotationMark) {
            result.errors.push_back(sqlError(Msg::IncorrectSyntaxNear, {e.value}, e.line));
        }
        return result;
    }
    if (auto tooLong = checkIdentifierLengths(lexed.tokens)) {
        result.errors.push_back(*tooLong);
        return result;
    }
    // The tokens move into the parser, so lexed.tokens must not be read below.
    Parser parser(std::move(lexed.tokens));
    try {
        result.batch = parser.parseBatch();
    } catch (const Failure& failure) {
        // In "if (@a = 1 and @b) select 1" the condition attempt fails at token 7, the closing
        // bracket, and the scalar attempt at token 3, the equals sign. The second is what arrives
        // here, but the first got further and is reported. A nesting failure carries position 0,
        // so any recorded error would displace it without the last test.
        const bool further = parser.furthest_ && parser.furthest_->at > failure.at &&
                             failure.error.number != messageDef(Msg::NestedTooDeeply).number;
        result.errors.push_back(further ? parser.furthest_->error : failure.error);
        result.batch = {};
        return result;
    }
    // Runs on a complete tree only. The variables the parser collected go along, because the tree
    // does not show the checker all of them.
    if (auto error = checkBatch(result.batch, declaredVariables, parser.variables_)) {
        result.errors.push_back(*error);
        result.batch = {};
    }
    return result;
}

// Reads a list such as "@a int, @b nvarchar(50) output" with an index instead of the Parser class.
// The index moves on only from a token that is known not to be End, so t[i] stays within the list.
// An error leaves params empty.
DeclarationsResult parseParameterDeclarations(std::u16string_view text) {
    DeclarationsResult result;
    LexResult lexed = tokenize(text);
    if (lexed.error) {
        result.errors.push_back(lexError(*lexed.error));
        return result;
    }
    const std::vector<Token>& t = lexed.tokens;
    size_t i = 0;
    // As in Parser::fail, an error at the end of the text names the token before it. For "@a int,"
    // that is the comma.
    auto syntaxError = [&](size_t at) {
        const Token& bad = t[at].kind == TokenKind::End && at > 0 ? t[at - 1] : t[at];
        result.errors.push_back(syntaxErrorNear(bad));
        result.params.clear();
    };
    while (t[i].kind != TokenKind::End) {
        // From the second declaration on, a comma must come first. A variable must then follow, so
        // a trailing comma is an error.
        if (!result.params.empty()) {
            if (!t[i].isSymbol(u',')) {
                syntaxError(i);
                return result;
            }
            ++i;
        }
        if (t[i].kind != TokenKind::Variable) {
            syntaxError(i);
            return result;
        }
        ParameterDeclaration d;
        d.name = t[i].value;
        d.line = t[i].line;
        ++i;
        if (t[i].isWord(u"as")) {
            ++i;
        }
        if (t[i].kind != TokenKind::Identifier && t[i].kind != TokenKind::QuotedIdentifier) {
            syntaxError(i);
            return result;
        }
        d.typeName = toLowerAscii(t[i].value);
        ++i;
        // The prefixes sys and dbo are dropped, leaving the bare type name: sys.sysname becomes
        // sysname. After any other prefix the dot is not consumed and fails as a missing comma.
        if (t[i].isSymbol(u'.') && (d.typeName == u"sys" || d.typeName == u"dbo")) {
            ++i; // sys.sysname
            if (t[i].kind != TokenKind::Identifier && t[i].kind != TokenKind::QuotedIdentifier) {
                syntaxError(i);
                return result;
            }
            d.typeName = toLowerAscii(t[i].value);
            ++i;
        }
        if (t[i].isSymbol(u'(')) {
            ++i;
            if (t[i].isWord(u"max")) {
                // MAX is stored as length 0.
                d.length = 0;
                ++i;
            } else if (t[i].kind == TokenKind::Number) {
                const std::u16string& n = t[i].value;
                d.length = 0;
                for (char16_t c : n) {
                    // Stops at the first character that is not a digit, and once the value has
                    // passed 100000, which keeps the number small however many digits are given:
                    // 123456789 ends as 123456.
                    if (c < u'0' || c > u'9' || d.length > 100000) {
                        break;
                    }
                    d.length = d.length * 10 + (c - u'0');
                }
                ++i;
                // The scale is read and dropped: decimal(10, 2) has length 10. Reading t[i + 1] is
                // within the list because the comma at t[i] is not the End token.
                if (t[i].isSymbol(u',') && t[i + 1].kind == TokenKind::Number) {
                    i += 2; // decimal(p, s)
                }
            } else {
                syntaxError(i);
                return result;
            }
            if (!t[i].isSymbol(u')')) {
                syntaxError(i);
                return result;
            }
            ++i;
        }
        if (t[i].isSymbol(u'=')) {
            syntaxError(i); // defaults are not allowed in sp_executesql's list
            return result;
        }
        if (t[i].isWord(u"output") || t[i].isWord(u"out")) {
            d.output = true;
            ++i;
        }
        // READONLY is accepted but not recorded in the declaration.
        if (t[i].isWord(u"readonly")) {
            ++i;
        }
        // Names are compared without regard to ASCII case, so @A and @a collide. The error uses
        // the spelling and line of the later one.
        for (const auto& other : result.params) {
            if (toLowerAscii(other.name) == toLowerAscii(d.name)) {
                result.errors.push_back(sqlError(Msg::VariableAlreadyDeclared, {d.name}, d.line));
                result.params.clear();
                return result;
            }
        }
        result.params.push_back(std::move(d));
    }
    return result;
}

} // namespace korvane::tsql
