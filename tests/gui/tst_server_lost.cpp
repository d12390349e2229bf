// The server dies under a connected window, on the real stack (Qt -> ODBC -> FreeTDS ->
// devserver over loopback), for every action that reaches it: Refresh, Attach, Detach and
// both presets, as one table. Whatever the action, the window stays alive, says so once,
// and the catalog and the database files stay as the user left them.
#include "LiveServerFixture.h"
#include "RowLabel.h"
#include "maintenance/Presets.h"
#include "maintenance/SqlText.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <csignal>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

class Faults : public LiveServerFixture {};

// ---- the server dies under a connected window ----

enum class Act { Refresh, Attach, Detach, PresetCurrent, PresetChequesAndBank };

struct DeadServerAction {
    const char* label;
    bool tarvoAttached; // the preset database is attached (and current) before the server dies
    Act act;
    bool fieldsChange; // the action itself writes the preset's values into the fields
};

std::ostream& operator<<(std::ostream& os, const DeadServerAction& a) {
    return os << a.label;
}

class DeadServer : public Faults, public testing::WithParamInterface<DeadServerAction> {
  protected:
    void perform(Act act) {
        switch (act) {
        case Act::Refresh:
            return click(u"Button5"_s);
        case Act::Attach:
            return click(u"Button3"_s);
        case Act::Detach:
            return click(u"Button4"_s);
        case Act::PresetCurrent:
            return choose(form().N1);
        case Act::PresetChequesAndBank:
            return choose(form().N2);
        }
    }
};

TEST_P(DeadServer, EachActionIsToldOnceClosesTheConnectionAndConnectWorksAfterARestart) {
    const DeadServerAction& a = GetParam();
    startServer();
    connectToServer();
    makePresetFiles(presetCurrent, u"n1"_s);
    makePresetFiles(presetChequesAndBank, u"n2"_s);
    if (a.tarvoAttached) {
        choose(form().N1);
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        ASSERT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    }
    // The attach fields name an existing pair, so "Attach" gets as far as the server.
    const QString dir = createFiles(u"Sales"_s, u"sales"_s);
    fillAttachFields(dir + u"/Sales.mdf"_s, u"Sales"_s, dir + u"/Sales_log.ldf"_s);
    const QStringList namesBefore = names();
    const int rowBefore = list().currentRow();

    server->kill9();
    perform(a.act);

    expectOneErrorReport();
    EXPECT_EQ(names(), namesBefore);
    EXPECT_EQ(list().currentRow(), rowBefore);
    if (!a.fieldsChange) {
        EXPECT_EQ(field(u"edtDatabaseFile"_s), dir + u"/Sales.mdf"_s);
        EXPECT_EQ(field(u"edtDatabaseName"_s), u"Sales"_s);
    }
    // The call found the link dead: the connection is closed and the window disconnected,
    // the list left as it was.
    EXPECT_EQ(boxes.front(), errorReport(u"The connection to the server was lost."_s));
    EXPECT_TRUE(boxes.front().details.contains(u"08S01"_s)) << boxes.front().details.toStdString();
    EXPECT_EQ(buttonStates(), disconnectedState());
    EXPECT_FALSE(form().ADOConnection1->connected());

    // Nothing reconnects behind the user's back: the server comes back, the window stays
    // disconnected until the user presses "Connect".
    server->restart();
    boxes.clear();
    EXPECT_EQ(buttonStates(), disconnectedState());

    const QStringList sent = batchesDuring([&] { disconnectAndConnectAgain(); });
    EXPECT_EQ(sent, QStringList{golden::listQuery});
    // The catalog is what it was before the server died: the failed action changed nothing.
    EXPECT_EQ(names(), a.tarvoAttached
                           ? QStringList({u"master"_s, u"model"_s, u"msdb"_s, u"Tarvo"_s, u"tempdb"_s})
                           : QStringList({u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s}));

    // And the action that failed, run once more on the same row, succeeds.
    if (a.tarvoAttached) {
        ASSERT_TRUE(list().locate(u"name"_s, u"Tarvo"_s, false));
    }
    perform(a.act);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Actions, DeadServer,
    testing::Values(DeadServerAction{"refresh", false, Act::Refresh, false},
                    DeadServerAction{"attach", false, Act::Attach, false},
                    DeadServerAction{"detach", true, Act::Detach, false},
                    // Tarvo attached: the preset's detach fails and nothing further runs.
                    DeadServerAction{"preset_swap", true, Act::PresetChequesAndBank, false},
                    // Tarvo not attached: the fields take the preset's values, then its attach fails.
                    DeadServerAction{"preset_attach", false, Act::PresetCurrent, true}),
    test::RowLabel());

} // namespace
} // namespace korvane
