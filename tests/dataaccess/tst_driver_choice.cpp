// Which registered ODBC driver the layer picks, and the driver manager it loads to ask.
#include "TierSkip.h"
#include "connection/DataAccess.h"
#include "connection/OdbcApi.h"
#include "connection/OdbcDriver.h"
#include "connection/PlatformLibraries.h"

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
        KORVANE_SKIP_TIER() << "no ODBC driver registered";
    const auto driver = findOdbcDriver();
    ASSERT_TRUE(driver) << names.join(u", "_s).toStdString();
    EXPECT_TRUE(names.contains(driver->name));
}

TEST(OdbcDriverManager, LoadsOnFirstUseWithEveryFunction) {
    const OdbcApi& api = odbc();
    EXPECT_EQ(&api, &odbc()); // loaded once
    EXPECT_NE(api.AllocHandle, nullptr);
    EXPECT_NE(api.DriverConnectW, nullptr);
    EXPECT_NE(api.SetStmtAttrW, nullptr);
}

// A driver manager that is missing, or a library that is not one, fails the connect with a
// message that names the file and why.
TEST(OdbcDriverManager, AMissingOrWrongLibraryFailsWithItsReason) {
    struct Case {
        const char* file;
        QString expected; // the message's start
    };
    const Case cases[] = {
        {"libodbc-not-installed.so.2",
         u"The ODBC driver manager (libodbc-not-installed.so.2) could not be "
         u"loaded: libodbc-not-installed.so.2: cannot open shared object file"_s},
        {"libc.so.6", u"The ODBC driver manager (libc.so.6) has no function SQLAllocHandle"_s},
    };
    for (const Case& c : cases) {
        try {
            loadOdbcApi(c.file);
            ADD_FAILURE() << c.file << " loaded as a driver manager";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.message().startsWith(c.expected)) << e.message().toStdString();
        }
    }
    EXPECT_STREQ(platform::odbcDriverManagerFileName(), "libodbc.so.2");
}
