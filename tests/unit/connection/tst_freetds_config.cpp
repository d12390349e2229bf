// Which freetds.conf texts make the connect hand FreeTDS the server's name rather than the
// address resolved: the settings that hang on the name.
#include "connection/FreeTdsConfig.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

TEST(FreeTdsConfig, SettingsThatHangOnTheNameKeepIt) {
    struct Row {
        const char* label;
        QString text;
        bool concerns;
    };
    const Row rows[] = {
        {"empty", u""_s, false},
        {"debian default",
         u"[global]\n\ttds version = auto\n;\tca file = /etc/ssl/ca.pem\n[egServer73]\n\thost = "
         u"ntmachine.domain.com\n"_s,
         false},
        {"ca file in global", u"[global]\n\tCA  File = /etc/ssl/certs/ca.pem\n"_s, true},
        {"empty ca file", u"[global]\n\tca file =\n"_s, false},
        {"ca file of another section", u"[other]\n\tca file = /x.pem\n"_s, false},
        {"section of the host, any case", u"[DB.Example]\n\tport = 1500\n"_s, true},
        {"section of another host", u"[db.example.org]\n\tport = 1500\n"_s, false},
        {"commented section", u"# [db.example]\n"_s, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(configConcernsHost(r.text, u"db.example"_s), r.concerns) << r.label;
}

} // namespace
} // namespace korvane
