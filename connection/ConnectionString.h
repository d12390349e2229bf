// The OLE DB-style connection string the window hands to the data-access layer: its three
// forms, composed from the connection bar's fields, and a parser for the same syntax that
// the layer uses before translating the keywords for an ODBC driver.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

namespace korvane {

// Builds one of the three forms from the fields as typed:
//   user empty           -> Windows authentication (the password is not read)
//   user, no password    -> SQL login without password
//   user and password    -> SQL login with password
// A value holding ';', a quote, '=' or leading/trailing white space is quoted by the OLE DB
// rules (see quoteConnectionValue) so that no field can end its keyword early or add one;
// ordinary values appear exactly as typed.
QString composeConnectionString(const QString& server, const QString& user, const QString& password);

// A value as it must appear after "Keyword=": unchanged when it needs nothing, else wrapped
// in double quotes, or in single quotes when it holds a double quote, with the wrapping
// quote doubled inside.
QString quoteConnectionValue(const QString& value);

// The keyword/value pairs of an OLE DB connection string, in the order written.
struct ParsedConnectionString {
    QList<std::pair<QString, QString>> pairs; // keyword as written ("==" undone), value unquoted
    QString error;                            // empty when the text parsed

    bool ok() const { return error.isEmpty(); }
    // The value of the last occurrence of keyword (keywords match regardless of case).
    std::optional<QString> value(QStringView keyword) const;
};

// Parses by the OLE DB rules: pairs separated by ';'; keywords match regardless of case and
// lose surrounding white space, "==" in a keyword stands for '='; a value is taken up to the
// next ';' with surrounding white space dropped, unless it starts with a single or double
// quote, in which case it runs to the matching quote (a doubled quote stands for itself)
// and only white space may follow before the ';'. Empty pairs (";;") are skipped.
ParsedConnectionString parseConnectionString(QStringView text);

} // namespace korvane
