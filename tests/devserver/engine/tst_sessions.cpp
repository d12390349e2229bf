// Sessions as other sessions see them: sys.dm_exec_sessions and the count the window asks for
// before it offers to close connections, ALTER DATABASE ... SET SINGLE_USER WITH ROLLBACK
// IMMEDIATE ending every other session in the database, SET MULTI_USER, and KILL.
#include "EngineFixture.h"

namespace korvane::devserver::testing {
namespace {

using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// Most tests here follow one pattern: attach a database, move sessions into it with USE, then
// check from main_ what the server reports and allows. The helpers compose the SQL, quoting a name
// by the rule of the place it stands in.
class SessionsTest : public EngineFixture {
  protected:
    // A database attached from a fresh pair, under a name that may need quoting.
    void attach(const std::u16string& name) {
        // The counter gives each attach files of its own, files1.mdf with files1_log.ldf, then
        // files2.mdf and so on. A name attached a second time therefore does not meet the files of
        // its first use.
        createFilePair(u"files" + u16(std::to_string(++pairs_)), filesDir_);
        const std::u16string base = u"files" + u16(std::to_string(pairs_));
        // A failed ASSERT here leaves attach but not the test that called it, which goes on
        // without the database.
        ASSERT_EQ(describe(run(u"EXEC sp_attach_db @dbname = N'" + literal(name) + u"',@filename1 = N'" +
                               file(u8(base) + ".mdf") + u"',@filename2 = N'" + file(u8(base) + "_log.ldf") +
                               u"'")),
                  Lines{"return 0"});
    }
    // Doubles each quote, so O'Brien becomes O''Brien. The quotes around the literal are left to
    // the caller.
    static std::u16string literal(const std::u16string& s) {
        std::u16string out;
        for (char16_t c : s) {
            out += c;
            if (c == u'\'')
                out += u'\'';
        }
        return out;
    }
    // Brackets included, unlike literal: Odd]Name becomes [Odd]]Name]. Just the closing bracket is
    // doubled, as an opening one has no meaning inside the name.
    static std::u16string bracketed(const std::u16string& s) {
        std::u16string out = u"[";
        for (char16_t c : s) {
            out += c;
            if (c == u']')
                out += u']';
        }
        return out + u"]";
    }
    // The window's question, as maintenance/ composes it.
    std::string othersIn(SessionState& s, const std::u16string& name) {
        // count(*) yields one row even when nothing matches, so any other shape means the query
        // failed. The "?" then fails the caller's comparison and shows up in its message.
        const Rows rows =
            rowsOf(run(s, u"select count(*) from sys.dm_exec_sessions where database_id = db_id(N'" +
                              literal(name) + u"') and session_id <> @@SPID"));
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "?";
    }
    int pairs_ = 0;
};

TEST_F(SessionsTest, TheViewListsEverySessionWithItsDatabase) {
    attach(u"Sales");
    SessionState& other = newSession();
    other.database = u"master";
    EXPECT_EQ(describe(run(other, u"use Sales")), Lines{"use Sales from master"});
    // Sales is the fifth database; the sessions in id order.
    EXPECT_EQ(
        rowsOf(run(u"select session_id, database_id, login_name, program_name, host_name, status "
                   u"from sys.dm_exec_sessions")),
        (Rows{{"51", "1", "sa", "NULL", "NULL", "running"}, {"52", "5", "sa", "NULL", "NULL", "sleeping"}}));
    // Session 51 asks and finds 52 in Sales. Asked about master it would find itself alone, and
    // the session_id condition leaves it out, hence 0.
    EXPECT_EQ(othersIn(*main_, u"Sales"), "1");
    EXPECT_EQ(othersIn(other, u"Sales"), "0"); // not counting itself
    EXPECT_EQ(othersIn(*main_, u"master"), "0");
    EXPECT_EQ(othersIn(*main_, u"Nowhere"), "0"); // db_id is NULL: no row matches
}

TEST_F(SessionsTest, SingleUserWithRollbackImmediateEndsTheOthersThenDetachWorks) {
    // Hostile names: a bracket and a quote, each quoted by its own rule.
    for (const std::u16string name : {u"Sales", u"Odd]Name", u"O'Brien"}) {
        SCOPED_TRACE(u8(name));
        attach(name);
        SessionState& a = newSession();
        SessionState& b = newSession();
        int linksClosed = 0;
        // The hook refers to a counter that lives for one pass of the loop, so b must be ended or
        // closed before the pass is over.
        b.endConnection = [&linksClosed] { ++linksClosed; };
        engine_->closeSession(b); // again, now with the hook registered
        engine_->openSession(b);
        EXPECT_FALSE(run(a, u"use " + bracketed(name)).hadError);
        EXPECT_FALSE(run(b, u"use " + bracketed(name)).hadError);
        // The open transaction gives ROLLBACK IMMEDIATE something to roll back.
        EXPECT_EQ(describe(run(b, u"begin tran")), Lines{});
        // The detach must fail first, while a and b are inside; otherwise its success further down
        // would prove nothing about the ALTER. The comparison stops after the error number.
        EXPECT_EQ(describe(run(u"EXEC sp_detach_db N'" + literal(name) + u"'")).front().substr(0, 6),
                  "E3703/");
        EXPECT_EQ(othersIn(*main_, name), "2");

        EXPECT_EQ(
            describe(run(u"ALTER DATABASE " + bracketed(name) + u" SET SINGLE_USER WITH ROLLBACK IMMEDIATE")),
            Lines{"I5060/10/1 L1 : Nonqualified transactions are being rolled back. Estimated rollback "
                  "completion: 100%."});
        // Two sessions were ended but one link is counted, because only b carries a hook. Closing
        // b by closeSession above did not call it.
        EXPECT_EQ(linksClosed, 1);
        EXPECT_EQ(othersIn(*main_, name), "0");
        // main_ stayed in master throughout, so with a and b gone nobody holds the database and
        // the detach succeeds.
        EXPECT_EQ(describe(run(u"EXEC sp_detach_db N'" + literal(name) + u"'")), Lines{"return 0"});
        // The ended sessions' own closing afterwards changes nothing.
        engine_->closeSession(a);
        engine_->closeSession(b);
    }
}

TEST_F(SessionsTest, WhileSingleUserOnlyOneSessionGetsIn) {
    attach(u"Sales");
    SessionState& other = newSession();
    // Nobody is in Sales, so there is nothing to roll back and message 5060 does not appear. main_
    // sets the option from master and does not take the single place by doing so, which the next
    // line does.
    EXPECT_EQ(describe(run(u"ALTER DATABASE [Sales] SET SINGLE_USER WITH ROLLBACK IMMEDIATE")), Lines{});
    EXPECT_EQ(describe(run(u"use Sales")), Lines{"use Sales from master"});
    EXPECT_EQ(describe(run(other, u"use Sales")),
              Lines{"E924/14/1 L1 : Database 'Sales' is already open and can only have one user at a time."});
    // The one user leaves: the next may come in, and then no other.
    EXPECT_EQ(describe(run(u"use master")), Lines{"use master from Sales"});
    EXPECT_EQ(describe(run(other, u"use Sales")), Lines{"use Sales from master"});
    // The refused USE leaves main_ in master, as the "from master" of its later USE confirms.
    EXPECT_EQ(describe(run(u"use Sales")).front().substr(0, 5), "E924/");
    // Built by hand and not by newSession, because the answer of openSession itself is under test:
    // a login straight into Sales must be turned away with the same error as USE. The spid is set
    // here to one that no other session of this test has.
    SessionState refused;
    refused.login = u"sa";
    refused.spid = 70;
    const auto login = engine_->openSession(refused, u"Sales");
    // The result holds an error when the login is refused and is empty otherwise, so it is checked
    // before it is read.
    ASSERT_TRUE(login);
    EXPECT_EQ(login->number, 924);

    // The other session is still the one user of Sales while main_ changes the option from master.
    // The USE that follows gets in beside it.
    EXPECT_EQ(describe(run(u"ALTER DATABASE [Sales] SET MULTI_USER")), Lines{});
    EXPECT_EQ(describe(run(u"use Sales")), Lines{"use Sales from master"});
    // Attached again after a detach, a database is multi-user.
    EXPECT_EQ(describe(run(u"use master")), Lines{"use master from Sales"});
    // This time the session inside the database sets the option. main_ has just left, so there is
    // no one else to end and no message.
    EXPECT_EQ(describe(run(other, u"ALTER DATABASE [Sales] SET SINGLE_USER WITH ROLLBACK IMMEDIATE")),
              Lines{});
    EXPECT_EQ(describe(run(other, u"use master")), Lines{"use master from Sales"});
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db 'Sales'")), Lines{"return 0"});
    // The same name with a new pair of files: the single-user setting must not survive the detach
    // under the old name, so both sessions get in.
    attach(u"Sales");
    EXPECT_FALSE(run(u"use Sales").hadError);
    EXPECT_FALSE(run(other, u"use Sales").hadError);
}

TEST_F(SessionsTest, AlterDatabaseRefusals) {
    attach(u"Sales");
    SessionState& other = newSession();
    // Keeps Sales in use, which the two cases with error 5070 depend on.
    EXPECT_FALSE(run(other, u"use Sales").hadError);
    // A refusal of the option itself gives its own error and then 5069. The transaction and syntax
    // errors stand alone. WITH NO_WAIT is refused just like a statement without a termination
    // clause, as neither ends the other session.
    const struct {
        const char* why;
        std::u16string sql;
        Lines expected;
    } cases[] = {
        {"no such database",
         u"ALTER DATABASE [Nowhere] SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
         {"E5011/14/5 L1 : User does not have permission to alter database 'Nowhere', the database does not "
          "exist, or the database is not in a state that allows access checks.",
          "E5069/16/1 L1 : ALTER DATABASE statement failed."}},
        {"a system database",
         u"ALTER DATABASE master SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
         {"E5058/16/1 L1 : Option 'SINGLE_USER' cannot be set in database 'master'.",
          "E5069/16/1 L1 : ALTER DATABASE statement failed."}},
        {"in use, no termination clause",
         u"ALTER DATABASE Sales SET SINGLE_USER",
         {"E5070/16/2 L1 : Database state cannot be changed while other users are using the database 'Sales'",
          "E5069/16/1 L1 : ALTER DATABASE statement failed."}},
        {"in use, NO_WAIT",
         u"alter database Sales set single_user with no_wait",
         {"E5070/16/2 L1 : Database state cannot be changed while other users are using the database 'Sales'",
          "E5069/16/1 L1 : ALTER DATABASE statement failed."}},
        {"inside a transaction",
         u"begin tran alter database Sales set multi_user",
         {"E226/16/6 L1 : ALTER DATABASE statement not allowed within multi-statement transaction."}},
        {"another option",
         u"ALTER DATABASE Sales SET OFFLINE",
         {"E102/15/1 L1 : Incorrect syntax near 'OFFLINE'."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run(c.sql)), c.expected) << c.why;
        // In the transaction case BEGIN TRAN has already taken effect when the ALTER is refused,
        // so the next case would start inside it. In the other cases no transaction is open, and
        // the answer to this rollback is ignored.
        run(u"rollback"); // the transaction a case began, if any
    }
    // Nothing of that changed who is in Sales.
    EXPECT_EQ(othersIn(*main_, u"Sales"), "1");
}

TEST_F(SessionsTest, KillEndsOneSession) {
    attach(u"Sales");
    SessionState& other = newSession();
    int linksClosed = 0;
    other.endConnection = [&linksClosed] { ++linksClosed; };
    // The session was opened before it had its hook, so it is closed and opened again for the
    // engine to take the hook up.
    engine_->closeSession(other);
    engine_->openSession(other);
    EXPECT_FALSE(run(other, u"use Sales").hadError);
    // One case for each reason: 51 is main_, the session asking; 12 lies below the ids of user
    // sessions; 999 could be a user's but belongs to nobody; abc is no number and fails as syntax.
    const struct {
        std::u16string sql;
        Lines expected;
    } refusals[] = {
        {u"KILL 51", {"E6104/16/1 L1 : Cannot use KILL to kill your own process."}},
        {u"kill 12", {"E6107/14/1 L1 : Only user processes can be killed."}},
        {u"KILL 999", {"E6106/16/2 L1 : Process ID 999 is not an active process ID."}},
        {u"KILL abc", {"E102/15/1 L1 : Incorrect syntax near 'abc'."}},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(describe(run(r.sql)), r.expected) << u8(r.sql);
    }
    // Neither the refusals nor the closeSession above, which came after the hook was set, counts
    // as ending the link.
    EXPECT_EQ(linksClosed, 0);
    EXPECT_EQ(describe(run(u"KILL " + u16(std::to_string(other.spid)))), Lines{});
    EXPECT_EQ(linksClosed, 1);
    // The SessionState outlives its session, so its spid can still be read. The same KILL now gets
    // 6106, the answer for an id that is not active.
    EXPECT_EQ(describe(run(u"KILL " + u16(std::to_string(other.spid)))).front().substr(0, 6), "E6106/");
    EXPECT_EQ(rowsOf(run(u"select session_id from sys.dm_exec_sessions")), (Rows{{"51"}}));
    // The killed session was the one inside Sales; had it kept its place, the detach would be
    // refused with 3703.
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db 'Sales'")), Lines{"return 0"});
}

} // namespace
} // namespace korvane::devserver::testing
