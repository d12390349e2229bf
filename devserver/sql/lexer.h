// Tokenizer for the T-SQL subset: identifiers (plain, [bracketed], "quoted"), variables,
// varchar and N'' literals with doubled quotes, numbers, symbols; skips whitespace and
// -- / /* */ comments (nested, as SQL Server allows); every token knows its line.
#pragma once

#include "sql/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::tsql {

enum class TokenKind {
    Identifier,       // plain: sysdatabases, sp_attach_db, name
    QuotedIdentifier, // [name] or "name"; never a keyword
    Variable,         // @name
    SystemVariable,   // @@name
    String,           // 'text' (value: text with quotes undoubled, not yet in code page 1252)
    NString,          // N'text'
    Number,           // 123, 1.5
    Symbol,           // ( ) , ; . = * + - and any other single character
    End,
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::u16string value; // identifier without its quotes, literal content, symbol itself
    int line = 1;

    bool isSymbol(char16_t c) const {
        return kind == TokenKind::Symbol && value.size() == 1 && value[0] == c;
    }
    // An unquoted identifier spelled like this word, case-insensitively (word in lower case).
    bool isWord(std::u16string_view lowerWord) const;
};

// A lexical error SQL Server reports before anything runs.
struct LexError {
    Msg message = Msg::UnclosedQuotationMark; // or Msg::MissingEndCommentMark
    std::u16string value; // the unclosed string: the argument of its message and of the 102 after it
    int line = 1;
};

struct LexResult {
    std::vector<Token> tokens; // ends with an End token
    std::optional<LexError> error;
};

LexResult tokenize(std::u16string_view sql);

// Words SQL Server reserves; one of them where a name is expected gives error 156
// ("near the keyword") rather than 102.
bool isReservedWord(std::u16string_view word);

// ASCII letters only: names and keywords compare this way whatever else they hold.
std::u16string toLowerAscii(std::u16string_view text);
std::u16string toUpperAscii(std::u16string_view text);

} // namespace korvane::tsql
