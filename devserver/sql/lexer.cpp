// The tokenizer of the T-SQL subset.
#include "sql/lexer.h"

#include <algorithm>
#include <array>

namespace korvane::tsql {

// Cuts a batch of UTF-16 text into tokens in one left-to-right pass, with ASCII case folding for
// matching words. The scanner shares one cursor and one line counter among its branches: each
// branch consumes its blank, comment or token, moves the cursor past it and returns to the top of
// the loop. Keywords come out as plain identifiers, to be told apart later by spelling. A lexical
// error ends the pass, but the tokens read so far are kept and the list still closes with an End
// token.
std::u16string toLowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + 0x20);
        }
    }
    return out;
}

std::u16string toUpperAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return out;
}

// Only the token's own text is folded, so a lowerWord holding a capital never matches. [select]
// fails on its kind, whatever its spelling.
bool Token::isWord(std::u16string_view lowerWord) const {
    return kind == TokenKind::Identifier && toLowerAscii(value) == lowerWord;
}

namespace {

// From U+00AA up nearly everything starts a name, surrogate halves included, so a character
// outside the BMP stays inside its name. U+3000 and U+FEFF must stay excluded: the loop that reads
// a name does not ask isSpace and would run straight over them.
bool isIdentStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'#' ||
           (c >= 0xAA && c != 0xD7 && c != 0xF7 && c != 0xFEFF && !(c >= 0x2000 && c <= 0x206F) &&
            !(c >= 0x3000 && c <= 0x303F));
}

bool isIdentPart(char16_t c) {
    return isIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'@' || c == u'$';
}

// The newline is listed for completeness of the test; tokenize takes it earlier, because there it
// must also count the line.
bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == 0xA0 ||
           c == 0x3000 || c == 0xFEFF;
}

} // namespace

LexResult tokenize(std::u16string_view sql) {
    LexResult result;
    int line = 1;
    size_t i = 0;
    const size_t n = sql.size();
    // Counts the newlines in the half-open range [from, to). readQuoted does not touch the line
    // counter, so its callers run this over what it consumed, closed or not.
    auto countLines = [&](size_t from, size_t to) {
        line += static_cast<int>(std::count(sql.begin() + static_cast<std::ptrdiff_t>(from),
                                            sql.begin() + static_cast<std::ptrdiff_t>(to), u'\n'));
    };
    // Reads a quoted run ending at `close` where a doubled close stands for itself. Returns
    // false when the input ends first.
    auto readQuoted = [&](size_t start, char16_t close, std::u16string& value, size_t& end) {
        size_t j = start;
        while (j < n) {
            // For 'it''s' the first inner quote has a twin, so one quote is stored and both are
            // skipped; the last has none and ends the run, giving it's. In '' the first character
            // read already closes, giving an empty value.
            if (sql[j] == close) {
                if (j + 1 < n && sql[j + 1] == close) {
                    value += close;
                    j += 2;
                    continue;
                }
                end = j + 1;
                return true;
            }
            value += sql[j];
            ++j;
        }
        // On failure the value holds everything up to the end of the input, which becomes the
        // argument of the error.
        end = n;
        return false;
    };

    while (i < n) {
        const char16_t c = sql[i];
        if (c == u'\n') {
            ++line;
            ++i;
            continue;
        }
        if (isSpace(c)) {
            ++i;
            continue;
        }
        if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            // Stops on the newline without consuming it, so the main loop counts it.
            while (i < n && sql[i] != u'\n') {
                ++i;
            }
            continue;
        }
        if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const int startLine = line;
            int depth = 0;
            size_t j = i;
            while (j < n) {
                if (sql[j] == u'/' && j + 1 < n && sql[j + 1] == u'*') {
                    ++depth;
                    j += 2;
                } else if (sql[j] == u'*' && j + 1 < n && sql[j + 1] == u'/') {
                    --depth;
                    j += 2;
                    if (depth == 0) {
                        break;
                    }
                } else {
                    if (sql[j] == u'\n') {
                        ++line;
                    }
                    ++j;
                }
            }
            // Depth is nonzero only when the input ran out. The error names the line where the
            // outermost comment opened, the End token the line where the text stopped.
            if (depth != 0) {
                result.error = LexError{Msg::MissingEndCommentMark, {}, startLine};
                result.tokens.push_back(Token{TokenKind::End, {}, line});
                return result;
            }
            i = j;
            continue;
        }

        Token token;
        // Taken before the token is read, so a literal spanning several lines reports its first.
        token.line = line;
        // The quote must follow the N directly: N 'x' is an identifier and then a String. Tested
        // before the identifier branch, which would otherwise take the N.
        const bool national = (c == u'N' || c == u'n') && i + 1 < n && sql[i + 1] == u'\'';
        if (c == u'\'' || national) {
            const size_t start = i + (national ? 2 : 1);
            size_t end = 0;
            std::u16string value;
            const bool closed = readQuoted(start, u'\'', value, end);
            countLines(start, end);
            if (!closed) {
                result.error = LexError{Msg::UnclosedQuotationMark, value, token.line};
                result.tokens.push_back(Token{TokenKind::End, {}, line});
                return result;
            }
            token.kind = national ? TokenKind::NString : TokenKind::String;
            token.value = std::move(value);
            i = end;
        } else if (c == u'[' || c == u'"') {
            // Only the closing character is doubled: [a]]b] gives a]b, while a [ inside the
            // brackets is ordinary text.
            const char16_t close = c == u'[' ? u']' : u'"';
            size_t end = 0;
            std::u16string value;
            const bool closed = readQuoted(i + 1, close, value, end);
            countLines(i + 1, end);
            if (!closed) {
                result.error = LexError{Msg::UnclosedQuotationMark, value, token.line};
                result.tokens.push_back(Token{TokenKind::End, {}, line});
                return result;
            }
            token.kind = TokenKind::QuotedIdentifier;
            token.value = std::move(value);
            i = end;
        } else if (c == u'@') {
            size_t j = i + 1;
            const bool system = j < n && sql[j] == u'@';
            if (system) {
                ++j;
            }
            // The value keeps its at signs. A lone @ still makes a Variable, with nothing after
            // the sign.
            while (j < n && isIdentPart(sql[j])) {
                ++j;
            }
            token.kind = system ? TokenKind::SystemVariable : TokenKind::Variable;
            token.value = std::u16string(sql.substr(i, j - i));
            i = j;
        } else if (c >= u'0' && c <= u'9') {
            size_t j = i;
            // A sign is not part of the number: -1.5 gives the Symbol - and then the Number 1.5.
            while (j < n && ((sql[j] >= u'0' && sql[j] <= u'9') || sql[j] == u'.')) {
                ++j;
            }
            token.kind = TokenKind::Number;
            token.value = std::u16string(sql.substr(i, j - i));
            i = j;
        } else if (isIdentStart(c)) {
            size_t j = i;
            while (j < n && isIdentPart(sql[j])) {
                ++j;
            }
            token.kind = TokenKind::Identifier;
            token.value = std::u16string(sql.substr(i, j - i));
            i = j;
        } else {
            token.kind = TokenKind::Symbol;
            // Operators are not joined: <= arrives as two symbols, < and =, for the parser to
            // combine.
            token.value = std::u16string(1, c);
            ++i;
        }
        result.tokens.push_back(std::move(token));
    }
    result.tokens.push_back(Token{TokenKind::End, {}, line});
    return result;
}

// Judges spelling alone, so the text of [order] counts as reserved too; a caller that cares must
// look at the token's kind. Entries must be in lower case, as the word is folded before the
// search; their order does not matter to the linear find.
bool isReservedWord(std::u16string_view word) {
    static constexpr std::u16string_view kReserved[] = {
        u"add",       u"all",       u"alter",      u"and",
        u"any",       u"as",        u"asc",        u"authorization",
        u"backup",    u"begin",     u"between",    u"break",
        u"browse",    u"bulk",      u"by",         u"cascade",
        u"case",      u"check",     u"checkpoint", u"close",
        u"clustered", u"column",    u"commit",     u"constraint",
        u"continue",  u"create",    u"cross",      u"current",
        u"cursor",    u"database",  u"dbcc",       u"deallocate",
        u"declare",   u"default",   u"delete",     u"deny",
        u"desc",      u"distinct",  u"drop",       u"else",
        u"end",       u"escape",    u"except",     u"exec",
        u"execute",   u"exists",    u"exit",       u"fetch",
        u"for",       u"foreign",   u"from",       u"full",
        u"function",  u"goto",      u"grant",      u"group",
        u"having",    u"if",        u"in",         u"index",
        u"inner",     u"insert",    u"intersect",  u"into",
        u"is",        u"join",      u"key",        u"kill",
        u"left",      u"like",      u"merge",      u"not",
        u"null",      u"of",        u"on",         u"open",
        u"or",        u"order",     u"outer",      u"print",
        u"procedure", u"raiserror", u"return",     u"revoke",
        u"right",     u"rollback",  u"select",     u"set",
        u"table",     u"top",       u"tran",       u"transaction",
        u"union",     u"update",    u"use",        u"values",
        u"where",     u"while"};
    const std::u16string lower = toLowerAscii(word);
    return std::find(std::begin(kReserved), std::end(kReserved), lower) != std::end(kReserved);
}

} // namespace korvane::tsql
