// Which registered ODBC driver the layer picks.
#include "OdbcDriver.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace korvane;

TEST(ChooseOdbcDriver, PrefersMicrosoft18Then17ThenFreeTds) {
    const QString ms18 = u"ODBC Driver 18 for SQL Server"_s;
    const QString ms17 = u"ODBC Driver 17 for SQL Server"_s;

    auto pick = chooseOdbcDriver({u"FreeTDS"_s, ms17, ms18});
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->name, ms18);
    EXPECT_EQ(pick->kind, OdbcDriverKind::Microsoft);
    EXPECT_EQ(pick->version, 18);
    EXPECT_TRUE(pick->bracesDoubled);

    pick = chooseOdbcDriver({u"FreeTDS"_s, ms17});
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->version, 17);

    pick = chooseOdbcDriver({u"PostgreSQL Unicode"_s, u"freetds"_s});
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->kind, OdbcDriverKind::FreeTds);
    EXPECT_EQ(pick->name, u"freetds"_s); // as registered, since the driver manager matches it so

    EXPECT_FALSE(chooseOdbcDriver({u"PostgreSQL Unicode"_s, u"SQLite3"_s}));
    EXPECT_FALSE(chooseOdbcDriver({}));
}

TEST(FindOdbcDriver, FindsTheDriverInstalledHere) {
    // The build machines have FreeTDS's driver registered (tdsodbc) and no Microsoft one.
    const QStringList names = registeredOdbcDrivers();
    if (names.isEmpty())
        GTEST_SKIP() << "no ODBC driver registered";
    const auto driver = findOdbcDriver();
    ASSERT_TRUE(driver) << names.join(u", "_s).toStdString();
    EXPECT_TRUE(names.contains(driver->name));
}
