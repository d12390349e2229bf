// The three connection-string forms and the OLE DB keyword syntax they are written in.
#include "connection/ConnectionString.h"

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// White space the OLE DB parser drops around keywords and unquoted values.
bool isBlank(QChar c) {
    return c.isSpace();
}

bool needsQuoting(const QString& value) {
    if (value.isEmpty())
        return false;
    if (isBlank(value.front()) || isBlank(value.back()))
        return true;
    for (QChar c : value) {
        if (c == u';' || c == u'\'' || c == u'"' || c == u'=')
            return true;
    }
    return false;
}

} // namespace

QString quoteConnectionValue(const QString& value) {
    if (!needsQuoting(value))
        return value;
    const QChar quote = value.contains(u'"') ? QChar(u'\'') : QChar(u'"');
    QString out;
    out.reserve(value.size() + 2);
    out += quote;
    for (QChar c : value) {
        out += c;
        if (c == quote)
            out += c;
    }
    out += quote;
    return out;
}

QString composeConnectionString(const QString& server, const QString& user, const QString& password) {
    const QString source = quoteConnectionValue(server);
    if (user.isEmpty()) {
        return u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source="_s +
               source;
    }
    const QString login = quoteConnectionValue(user);
    if (password.isEmpty()) {
        return u"Provider=SQLOLEDB.1;Persist Security Info=False;User ID="_s + login + u";Data Source="_s +
               source;
    }
    return u"Provider=SQLOLEDB.1;Password="_s + quoteConnectionValue(password) +
           u";Persist Security Info=True;User ID="_s + login + u";Data Source="_s + source;
}

std::optional<QString> ParsedConnectionString::value(QStringView keyword) const {
    // The last value given counts.
    for (qsizetype i = pairs.size(); i-- > 0;) {
        if (QStringView(pairs[i].first).compare(keyword, Qt::CaseInsensitive) == 0)
            return pairs[i].second;
    }
    return std::nullopt;
}

ParsedConnectionString parseConnectionString(QStringView text) {
    ParsedConnectionString result;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto fail = [&](const QString& why) {
        result.pairs.clear();
        result.error = why;
        return result;
    };

    while (true) {
        while (i < n && (text[i] == u';' || isBlank(text[i])))
            ++i;
        if (i >= n)
            break;

        // Keyword: up to a single '='; "==" is an equal sign inside the keyword.
        QString keyword;
        bool sawEquals = false;
        while (i < n && text[i] != u';') {
            if (text[i] == u'=') {
                if (i + 1 < n && text[i + 1] == u'=') {
                    keyword += u'=';
                    i += 2;
                    continue;
                }
                sawEquals = true;
                ++i;
                break;
            }
            keyword += text[i++];
        }
        keyword = keyword.trimmed();
        if (!sawEquals)
            return fail(u"Keyword \"%1\" has no value in the connection string"_s.arg(keyword));
        if (keyword.isEmpty())
            return fail(u"Empty keyword in the connection string"_s);

        while (i < n && text[i] != u';' && isBlank(text[i]))
            ++i;

        QString value;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                return fail(u"Unterminated quoted value for \"%1\" in the connection string"_s.arg(keyword));
            while (i < n && isBlank(text[i]))
                ++i;
            if (i < n && text[i] != u';')
                return fail(
                    u"Unexpected text after the quoted value for \"%1\" in the connection string"_s.arg(
                        keyword));
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u';')
                ++i;
            value = text.sliced(start, i - start).trimmed().toString();
        }
        result.pairs.append({keyword, value});
    }
    return result;
}

} // namespace korvane
