// Batch log line format (see the header).
#include "server/batch_log.h"

#include "text/utf16.h"
#include "text/utf8.h"

#include <cstdio>
#include <ostream>

namespace korvane::devserver {

std::string jsonString(std::u16string_view text) {
    std::string out = "\"";
    auto escape = [&](unsigned unit) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", unit);
        out += buf;
    };
    size_t runStart = 0; // start of a run of ordinary characters, converted to UTF-8 at once
    auto flush = [&](size_t end) { out += korvane::text::toUtf8(text.substr(runStart, end - runStart)); };
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (korvane::text::surrogatePairAt(text, i)) {
            ++i; // a proper pair stays in the run
            continue;
        }
        const char* simple = nullptr;
        switch (c) {
        case u'"':
            simple = "\\\"";
            break;
        case u'\\':
            simple = "\\\\";
            break;
        case u'\n':
            simple = "\\n";
            break;
        case u'\r':
            simple = "\\r";
            break;
        case u'\t':
            simple = "\\t";
            break;
        case u'\b':
            simple = "\\b";
            break;
        case u'\f':
            simple = "\\f";
            break;
        default:
            break;
        }
        if (!simple && c >= 0x20 && !korvane::text::isSurrogate(c))
            continue;
        flush(i);
        if (simple)
            out += simple;
        else
            escape(c);
        runStart = i + 1;
    }
    flush(text.size());
    out += '"';
    return out;
}

std::string formatBatchLogLine(uint16_t spid, std::u16string_view batch) {
    return "batch " + std::to_string(spid) + ": " + jsonString(batch);
}

std::string formatAttentionLogLine(uint16_t spid) {
    return "attention " + std::to_string(spid);
}

void BatchLog::write(uint16_t spid, std::u16string_view batch) {
    if (out_)
        writeLine(formatBatchLogLine(spid, batch));
}

void BatchLog::writeAttention(uint16_t spid) {
    if (out_)
        writeLine(formatAttentionLogLine(spid));
}

void BatchLog::writeLine(const std::string& line) {
    const std::string whole = line + "\n";
    std::lock_guard lock(mutex_);
    *out_ << whole << std::flush;
}

} // namespace korvane::devserver
