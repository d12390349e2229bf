// The strict JSON reader; see StrictJson.h.
#include "maintenance/StrictJson.h"

#include <QStringDecoder>
#include <cctype>

using namespace Qt::StringLiterals;

namespace korvane::json {

namespace {

// Reads one JSON text into a tree of Value nodes by recursive descent and stops at the first
// error. parse() runs Parser::document(), where parseValue() picks a reader from the next byte;
// lists and objects call parseValue() again one level deeper. The readers share pos_, the next
// unread byte, and line_, which only skipSpace() advances, so line breaks have to be passed there
// or the reported lines drift. An error leaves as a thrown Failure carrying the current line, and
// parse() returns it as a ParseError, so no partly built tree gets out.
constexpr int maxDepth = 64;

// Thrown inside the parser only; parse() turns it into its ParseError.
struct Failure {
    ParseError error;
};

class Parser {
  public:
    explicit Parser(const QByteArray& text) : text_(text) {
        // A UTF-8 byte order mark is accepted only at the very start; outside a string anywhere
        // else its bytes are an unexpected character.
        if (text_.startsWith("\xEF\xBB\xBF"))
            pos_ = 3;
    }

    Value document() {
        skipSpace();
        if (atEnd())
            fail(u"the file is empty"_s);
        Value value = parseValue(0);
        skipSpace();
        if (!atEnd())
            fail(u"text after the end of the JSON value"_s);
        return value;
    }

  private:
    [[noreturn]] void fail(const QString& what) const { throw Failure{{line_, what}}; }

    bool atEnd() const { return pos_ >= text_.size(); }
    // The '\0' at the end equals none of the characters the readers look for, so they can test
    // peek() without asking atEnd() first.
    char peek() const { return atEnd() ? '\0' : text_.at(pos_); }

    void skipSpace() {
        while (!atEnd()) {
            const char c = text_.at(pos_);
            if (c == '\n')
                ++line_;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++pos_;
        }
    }

    void expect(char c, const QString& what) {
        // Skipping space before the test makes a failure report the line of the offending
        // character, not that of the token before it.
        skipSpace();
        if (peek() != c)
            fail(what);
        ++pos_;
    }

    Value parseValue(int depth) {
        // The outermost value has depth 0, so a value inside 64 lists is accepted and one inside
        // 65 is refused. The limit bounds the recursion and with it the use of the stack.
        if (depth > maxDepth)
            fail(u"lists and objects are nested too deeply"_s);
        skipSpace();
        Value value;
        // Taken after the space is skipped, so it is the line on which the value itself begins.
        value.line = line_;
        switch (peek()) {
        case '{':
            parseObject(value, depth);
            break;
        case '[':
            parseArray(value, depth);
            break;
        case '"':
            value.kind = Value::Kind::String;
            value.string = parseString();
            break;
        case 't':
            literal("true");
            value.kind = Value::Kind::Bool;
            value.boolean = true;
            break;
        case 'f':
            literal("false");
            value.kind = Value::Kind::Bool;
            break;
        case 'n':
            literal("null");
            break;
        default:
            // The number is only checked for form; the Value records its kind and line but not its
            // digits.
            parseNumber();
            value.kind = Value::Kind::Number;
        }
        return value;
    }

    void literal(const char* word) {
        const QByteArray w(word);
        // Near the end mid() returns fewer bytes and the comparison fails. Extra letters, as in
        // "truex", pass here and are refused by the caller, which finds x where a separator or the
        // end belongs.
        if (text_.mid(pos_, w.size()) != w)
            fail(
                u"expected a value (a string in quotes, a number, true, false, null, a list or an object)"_s);
        pos_ += w.size();
    }

    void parseNumber() {
        const qsizetype start = pos_;
        const auto digits = [this] {
            const qsizetype from = pos_;
            while (!atEnd() && text_.at(pos_) >= '0' && text_.at(pos_) <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (peek() == '-')
            ++pos_;
        const qsizetype first = pos_;
        const qsizetype whole = digits();
        // A leading zero is allowed only when it is the whole integer part: 0, -0 and 0.5 pass, 01
        // does not. The first digit is looked at only when there are two or more, so the index is
        // in range.
        bool ok = whole > 0 && (whole == 1 || text_.at(first) != '0');
        if (ok && peek() == '.') {
            ++pos_;
            ok = digits() > 0;
        }
        if (ok && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (peek() == '+' || peek() == '-')
                ++pos_;
            ok = digits() > 0;
        }
        if (!ok) {
            pos_ = start;
            fail(
                u"expected a value (a string in quotes, a number, true, false, null, a list or an object)"_s);
        }
    }

    void parseArray(Value& value, int depth) {
        value.kind = Value::Kind::Array;
        ++pos_; // [
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            // After a comma a value is required, so the trailing comma in [1,] fails inside this
            // call.
            value.items.append(parseValue(depth + 1));
            skipSpace();
            if (peek() == ']') {
                ++pos_;
                return;
            }
            // The message is chosen before expect() runs, so atEnd() is right only because the
            // space was skipped just above.
            expect(',', atEnd() ? u"a list is not closed with ']'"_s : u"expected ',' or ']' in a list"_s);
        }
    }

    void parseObject(Value& value, int depth) {
        value.kind = Value::Kind::Object;
        ++pos_; // {
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            return;
        }
        for (;;) {
            skipSpace();
            if (peek() != '"')
                fail(atEnd() ? u"an object is not closed with '}'"_s : u"expected a name in double quotes"_s);
            const int nameLine = line_;
            const QString name = parseString();
            if (value.names.contains(name))
                fail(u'"' + name + u"\" is given twice");
            expect(':', u"expected ':' after \"" + name + u'"');
            // names, nameLines and values run in parallel, and one index refers to the same member
            // in all three; each must gain one element per member.
            value.names.append(name);
            value.nameLines.append(nameLine);
            value.values.append(parseValue(depth + 1));
            skipSpace();
            if (peek() == '}') {
                ++pos_;
                return;
            }
            expect(',',
                   atEnd() ? u"an object is not closed with '}'"_s : u"expected ',' or '}' in an object"_s);
        }
    }

    // Decodes the raw bytes since `from`; bytes that are not UTF-8 are an error, never U+FFFD.
    void flushRaw(QString& out, qsizetype from) const {
        if (from == pos_)
            return;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoding happens while the text is appended, so hasError() has to be asked
        // afterwards. A run ends at a quote or a backslash, both ASCII, so a valid multi-byte
        // character is never cut in two; being stateless, the decoder also reports a sequence left
        // incomplete at the end of the run.
        out += decoder.decode(QByteArrayView(text_).sliced(from, pos_ - from));
        if (decoder.hasError())
            fail(u"the text is not UTF-8"_s);
    }

    char16_t hex4() {
        // sliced() requires the range to lie inside the text, so the length is checked before it
        // is called.
        if (pos_ + 4 > text_.size())
            fail(u"\\u needs four hexadecimal digits"_s);
        bool ok = false;
        const uint unit = QByteArrayView(text_).sliced(pos_, 4).toUInt(&ok, 16);
        // toUInt accepts a sign or spaces; the four characters must be hex digits.
        for (qsizetype i = pos_; i < pos_ + 4; ++i) {
            // This also refuses 0x41, which toUInt reads as a prefixed number in base 16.
            if (!isxdigit(static_cast<unsigned char>(text_.at(i))))
                ok = false;
        }
        if (!ok)
            fail(u"\\u needs four hexadecimal digits"_s);
        pos_ += 4;
        return static_cast<char16_t>(unit);
    }

    QString parseString() {
        ++pos_; // "
        QString out;
        // raw marks the start of the bytes not yet decoded. For ab\tcd, ab is flushed at the
        // backslash, the tab is appended, raw moves on to c, and cd is flushed at the closing
        // quote.
        qsizetype raw = pos_;
        for (;;) {
            if (atEnd())
                fail(u"a string is not closed with '\"'"_s);
            // Read as unsigned because a UTF-8 byte above 0x7F may be negative as a plain char and
            // would then pass for a control character.
            const auto c = static_cast<unsigned char>(text_.at(pos_));
            if (c == '"') {
                flushRaw(out, raw);
                ++pos_;
                return out;
            }
            if (c < 0x20)
                fail(c == '\n' ? u"a string is not closed with '\"' on its line"_s
                               : u"a control character inside a string (write it as an escape)"_s);
            if (c != '\\') {
                ++pos_;
                continue;
            }
            flushRaw(out, raw);
            ++pos_;
            // If the text ends after the backslash, peek() gives '\0' and the default case fails.
            const char e = peek();
            ++pos_;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += QLatin1Char(e);
                break;
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'u': {
                const char16_t unit = hex4();
                if (QChar::isLowSurrogate(unit))
                    fail(u"a \\u escape gives half a character (a low surrogate alone)"_s);
                out += QChar(unit);
                if (QChar::isHighSurrogate(unit)) {
                    if (text_.mid(pos_, 2) != "\\u")
                        fail(u"a \\u escape gives half a character (a high surrogate alone)"_s);
                    pos_ += 2;
                    const char16_t low = hex4();
                    if (!QChar::isLowSurrogate(low))
                        fail(u"a \\u escape gives half a character (a high surrogate alone)"_s);
                    out += QChar(low);
                }
                break;
            }
            default:
                fail(u"a backslash starts no JSON escape here: write each backslash of a path twice "
                     u"(\"D:\\\\Work DB\")"_s);
            }
            raw = pos_;
        }
    }

    // Held by reference, so the bytes must outlive the parser; parse() uses it within one
    // expression.
    const QByteArray& text_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

} // namespace

std::variant<Value, ParseError> parse(const QByteArray& text) {
    try {
        return Parser(text).document();
    } catch (const Failure& failure) {
        return failure.error;
    }
}

QString kindName(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Null:
        return u"null"_s;
    case Value::Kind::Bool:
        return u"true or false"_s;
    case Value::Kind::Number:
        return u"a number"_s;
    case Value::Kind::String:
        return u"a string"_s;
    case Value::Kind::Array:
        return u"a list"_s;
    case Value::Kind::Object:
        return u"an object"_s;
    }
    // Reached only for a value outside the enumeration. With no default case, a compiler can warn
    // when a new Kind is left out of the switch.
    return {};
}

} // namespace korvane::json
