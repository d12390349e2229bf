// The batch of questions (askInOneBatch) against the devserver: every result with columns in
// order, a statement the server refuses passed over while the others answer, and the ways a
// call ends that are not the server's (a lost link, a link gone silent).
#include "DevServerProcess.h"
#include "TierSkip.h"
#include "connection/ConnectionString.h"
#include "connection/DataAccess.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

using namespace Qt::StringLiterals;
using namespace korvane;
using namespace korvane::test;

namespace {

// A devserver per suite: "sa" may look at the server's disk, "plain" may not; "silent" in a
// batch's text makes the server answer nothing more on that link.
class QuestionBatch : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!DevServerProcess::available())
            return;
        DevServerOptions options;
        options.logins = {{u"sa"_s, std::nullopt}, {u"plain"_s, std::nullopt}};
        options.extraArgs = {u"--no-server-rights"_s, u"plain"_s, u"--silent-after"_s, u"silent"_s};
        server_ = std::make_unique<DevServerProcess>(options);
        server_->start();
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!server_)
            KORVANE_SKIP_TIER() << "this build has no korvane-devserver";
        if (!server_->running())
            server_->restart();
        connection.setConnectionTimeout(3);
        connection.setAfterDisconnect([this] { ++disconnects; });
    }

    void connectAs(const QString& login) {
        connection.setConnectionString(composeConnectionString(server_->dataSource(), login, QString()));
        connection.open();
    }

    static QStringList firstColumns(const std::vector<QuestionAnswer>& answers) {
        QStringList out;
        for (const QuestionAnswer& a : answers)
            out << a.columns.value(0);
        return out;
    }

    AdoConnection connection;
    int disconnects = 0;
    static inline std::unique_ptr<DevServerProcess> server_;
};

// Statements without columns leave no result; every other result comes whole, in the
// batch's order, NULL as empty text; the connection stays usable.
TEST_F(QuestionBatch, EveryResultWithColumnsInOrder) {
    connectAs(u"sa"_s);
    const std::vector<QuestionAnswer> answers = askInOneBatch(
        connection, u"set nocount on; select name, dbid from sysdatabases where name in ('master', 'model') "
                    u"order by name; use master; select 'x' as a, null as b, N'é€' as c"_s);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].columns, (QStringList{u"name"_s, u"dbid"_s}));
    EXPECT_EQ(answers[0].rows, (QList<QStringList>{{u"master"_s, u"1"_s}, {u"model"_s, u"3"_s}}));
    EXPECT_EQ(answers[1].columns, (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(answers[1].rows, (QList<QStringList>{{u"x"_s, u""_s, u"é€"_s}}));
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(askInOneBatch(connection, u"select 1 as one"_s).size(), 1u);
}

struct RefusalCase {
    const char* label;
    QString login;
    QString batch;
    QStringList firstColumns; // of the answers, in order
    QString mayFollow;        // an answer that may come after them, or not
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
    return os << c.label;
}

class Refusals : public QuestionBatch, public ::testing::WithParamInterface<RefusalCase> {};

// What the server refuses leaves no answer, and neither fails the call nor the connection.
TEST_P(Refusals, LeaveNoAnswerAndTheOthersStillAnswer) {
    const RefusalCase& c = GetParam();
    connectAs(c.login);
    const std::vector<QuestionAnswer> answers = askInOneBatch(connection, c.batch);
    QStringList got = firstColumns(answers);
    if (!c.mayFollow.isEmpty() && got.size() == c.firstColumns.size() + 1 && got.back() == c.mayFollow)
        got.removeLast();
    EXPECT_EQ(got, c.firstColumns) << firstColumns(answers).join(u", "_s).toStdString();
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(disconnects, 0);
}

const QString kBetween = u"select 1 as before_it; EXEC master.dbo.xp_fileexist N'/'; select 2 as after_it"_s;

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        // The control: a login that may look at the disk gets all three.
        RefusalCase{"permitted", u"sa"_s, kBetween, {u"before_it"_s, u"File Exists"_s, u"after_it"_s}, {}},
        // A login without the server's permission: the middle question is refused, the one
        // before it still answers. (Through FreeTDS the step past a refused procedure call
        // fails too, and the answer after it is not seen; it may be, through other drivers.)
        RefusalCase{"noPermissionInTheMiddle", u"plain"_s, kBetween, {u"before_it"_s}, u"after_it"_s},
        // Refused last: what was answered before it is kept.
        RefusalCase{"noPermissionLast",
                    u"plain"_s,
                    u"select 1 as before_it; select file_exists from sys.dm_os_file_exists('/')"_s,
                    {u"before_it"_s},
                    {}},
        // A function the server does not know refuses the whole batch when it is compiled:
        // no answers at all, and no failure.
        RefusalCase{"unknownFunctionRefusesTheBatch",
                    u"sa"_s,
                    u"select 1 as before_it; select no_such_function(1) as f"_s,
                    {},
                    {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.label; });

// A server gone under an open connection: the call fails saying the link is lost, and the
// connection is closed (after-disconnect runs once), as the query's calls end.
TEST_F(QuestionBatch, ALostLinkClosesTheConnectionAndSaysSo) {
    connectAs(u"sa"_s);
    server_->kill9();
    try {
        askInOneBatch(connection, kBetween);
        FAIL() << "a batch over a dead link answered";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), u"The connection to the server was lost"_s);
        EXPECT_EQ(e.sqlState(), u"08S01"_s);
    }
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(disconnects, 1);
}

// A link that goes silent mid-call: the call is bounded by the command time-out plus the
// cancel's grace (3 s, after which the link is shut down), with a loaded machine's margin,
// and ends as a lost link.
TEST_F(QuestionBatch, ASilentLinkIsToldWithinTheBound) {
    constexpr qint64 kCommandTimeOutS = 2;
    constexpr qint64 kCancelGraceMs = 3'000;
    constexpr qint64 kLoadedMachineMarginMs = 5'000;
    connectAs(u"sa"_s);
    connection.setCommandTimeout(static_cast<int>(kCommandTimeOutS));
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(askInOneBatch(connection, u"select 1 as silent"_s), DbError);
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, kCommandTimeOutS * 1000 - 100);
    EXPECT_LT(elapsed, kCommandTimeOutS * 1000 + kCancelGraceMs + kLoadedMachineMarginMs);
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(disconnects, 1);
}

} // namespace
