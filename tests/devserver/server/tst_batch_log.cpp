// The batch log line: one line per batch, the text as a JSON string that gives it back exactly.
#include "server/batch_log.h"

#include <gtest/gtest.h>
#include <sstream>

namespace korvane::devserver {
namespace {

struct LogCase {
    const char* name;
    std::u16string batch;
    std::string line;
};

void PrintTo(const LogCase& row, std::ostream* os) {
    *os << row.name;
}

class BatchLogLine : public testing::TestWithParam<LogCase> {};

TEST_P(BatchLogLine, Format) {
    EXPECT_EQ(formatBatchLogLine(52, GetParam().batch), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchLogLine,
    testing::Values(LogCase{"Plain", u"select 1", R"(batch 52: "select 1")"},
                    LogCase{"NewlinesAndTab", u"a\r\nb\tc\n", R"(batch 52: "a\r\nb\tc\n")"},
                    LogCase{"QuoteAndBackslash", u"N'C:\\x\"y'", R"(batch 52: "N'C:\\x\"y'")"},
                    LogCase{"OtherControl", u"a\u0001\u001fb", R"(batch 52: "a\u0001\u001fb")"},
                    LogCase{"NonAsciiAsUtf8", u"caf\u00e9 \u20ac", "batch 52: \"caf\xc3\xa9 \xe2\x82\xac\""},
                    LogCase{"SurrogatePairAsUtf8", u"\U0001F600", "batch 52: \"\xf0\x9f\x98\x80\""},
                    LogCase{"LoneSurrogateEscaped", std::u16string(1, char16_t(0xD800)) + u"x",
                            R"(batch 52: "\ud800x")"},
                    LogCase{"Empty", u"", R"(batch 52: "")"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BatchLog, WritesWholeLines) {
    std::ostringstream out;
    BatchLog log(&out);
    log.write(51, u"x\ny");
    log.write(60, u"z");
    EXPECT_EQ(out.str(), "batch 51: \"x\\ny\"\nbatch 60: \"z\"\n");
}

} // namespace
} // namespace korvane::devserver
