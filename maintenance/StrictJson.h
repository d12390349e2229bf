// A strict JSON reader that remembers the line of every value, for files the user writes by
// hand: an error names its line, and a backslash that is no JSON escape (D:\Work) is an error
// rather than a character quietly dropped.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <variant>

namespace korvane::json {

// One value and the line it starts on (1-based).
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    int line = 1;
    bool boolean = false;
    QString string;       // String
    QList<Value> items;   // Array
    QList<QString> names; // Object: member names in file order, no repeats
    QList<Value> values;  // Object: the value of names[i]
    QList<int> nameLines; // Object: the line of names[i]

    // The member's index, or -1.
    qsizetype find(const QString& name) const { return names.indexOf(name); }
};

struct ParseError {
    int line;
    QString what;
};

// RFC 8259 text in UTF-8 (a leading byte-order mark is allowed): one value, nested at most
// 64 deep. A name given twice in one object is an error, so what the file shows is what is
// read.
std::variant<Value, ParseError> parse(const QByteArray& text);

// A name for a kind in a message: "a string", "a list", ...
QString kindName(Value::Kind kind);

} // namespace korvane::json
