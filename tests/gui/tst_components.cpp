// The window's small parts: the full-stop rule and the handler guard, the open dialog's
// filter and memory, the drop-down button, and the boxes' long paths.
#include "FormFixture.h"
#include "RowLabel.h"
#include "app/ApplicationEvents.h"
#include "app/MenuButton.h"
#include "app/OpenDialog.h"
#include "connection/DataAccess.h"

#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <stdexcept>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// ---- the full-stop rule of the error report ----

struct FullStopCase {
    const char* label;
    QString text;
    QString reported;
};
std::ostream& operator<<(std::ostream& os, const FullStopCase& c) {
    return os << c.label;
}

class FullStopRule : public ::testing::TestWithParam<FullStopCase> {};

TEST_P(FullStopRule, AddsAFullStopOnlyAfterACodeAboveTheFullStop) {
    EXPECT_EQ(withTrailingFullStop(GetParam().text), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FullStopRule,
    ::testing::Values(FullStopCase{"letter", u"Login failed"_s, u"Login failed."_s},
                      FullStopCase{"full_stop", u"Login failed for user 'x'."_s,
                                   u"Login failed for user 'x'."_s},
                      FullStopCase{"closing_bracket", u"failed (5120)"_s, u"failed (5120)"_s},
                      FullStopCase{"trailing_space", u"failed "_s, u"failed "_s},
                      FullStopCase{"digit", u"error 5120"_s, u"error 5120."_s},
                      FullStopCase{"slash_is_above", u"C:/"_s, u"C:/."_s},
                      FullStopCase{"hyphen_is_below", u"a-"_s, u"a-"_s},
                      FullStopCase{"comma_is_below", u"a,"_s, u"a,"_s},
                      FullStopCase{"quote_is_below", u"'x'"_s, u"'x'"_s},
                      FullStopCase{"non_ascii_letter", QStringLiteral("\u0641\u0639\u0644\u064A"),
                                   QStringLiteral("\u0641\u0639\u0644\u064A.")},
                      FullStopCase{"empty", QString(), QString()}),
    test::RowLabel());

// ---- the guard and the boxes ----

class Boxes : public ::testing::Test {
  protected:
    void SetUp() override {
        setBoxRecorder([this](BoxKind k, const QString& t, const QString& x) { boxes.push_back({k, t, x}); });
    }
    void TearDown() override { setBoxRecorder({}); }
    std::vector<RecordedBox> boxes;
};

TEST_F(Boxes, MessageBoxCarriesTheTitleAndTheTextUnchanged) {
    ShowMessage(u"select database file"_s);
    EXPECT_EQ(boxes, std::vector{messageBox(u"select database file"_s)});
}

TEST_F(Boxes, GuardShowsAnEscapingErrorAsTheReportAndStopsTheHandlerThere) {
    bool after = false;
    runGuarded([&] {
        throw DbError(std::vector<DbDiagnostic>{
            {u"42000"_s, 3701, 1, u"Cannot detach the database 'x' because it does not exist"_s}});
        after = true;
    });
    EXPECT_FALSE(after);
    runGuarded([] { throw std::runtime_error("plain failure"); });
    runGuarded([] {});
    EXPECT_EQ(boxes, (std::vector{errorReport(u"Cannot detach the database 'x' because it does not exist."_s),
                                  errorReport(u"plain failure."_s)}));
}

TEST_F(Boxes, ErrorTextKeepsItsNonAsciiCharacters) {
    runGuarded([] { throw DbError(QStringLiteral("\u0628\u0627\u0646\u06A9 (x)")); });
    EXPECT_EQ(boxes, std::vector{errorReport(QStringLiteral("\u0628\u0627\u0646\u06A9 (x)"))});
}

// ---- the open dialog ----

struct FilterCase {
    const char* label;
    QString vcl;
    QStringList qt;
};
std::ostream& operator<<(std::ostream& os, const FilterCase& c) {
    return os << c.label;
}

class DialogFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DialogFilter, BarSeparatesWhatIsShownFromWhatIsMatched) {
    EXPECT_EQ(nameFiltersFromVclFilter(GetParam().vcl), GetParam().qt);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, DialogFilter,
    ::testing::Values(
        FilterCase{"data_file", u"SQL Server Database (*.mdf)|*.mdf"_s, {u"SQL Server Database (*.mdf)"_s}},
        FilterCase{"log_file", u"SQL Server Log (*.ldf)|*.ldf"_s, {u"SQL Server Log (*.ldf)"_s}},
        FilterCase{
            "description_without_pattern", u"Data files|*.mdf;*.ndf"_s, {u"Data files (*.mdf *.ndf)"_s}},
        FilterCase{
            "two_entries", u"Data (*.mdf)|*.mdf|All files|*"_s, {u"Data (*.mdf)"_s, u"All files (*)"_s}},
        FilterCase{"empty", QString(), {}}),
    test::RowLabel());

TEST(OpenDialogMemory, KeepsFolderAndNameFromOneUseToTheNext) {
    OpenDialog dialog;
    dialog.setFilter(u"SQL Server Database (*.mdf)|*.mdf"_s);
    dialog.setInitialDir(u"/srv/start"_s);
    dialog.setNextAnswer(u"/data/sales/Sales.mdf"_s);
    ASSERT_TRUE(dialog.execute(nullptr));
    ASSERT_TRUE(dialog.lastRun());
    EXPECT_EQ(dialog.lastRun()->filter, u"SQL Server Database (*.mdf)|*.mdf"_s);
    EXPECT_EQ(dialog.lastRun()->initialDir, u"/srv/start"_s);
    EXPECT_EQ(dialog.fileName(), u"/data/sales/Sales.mdf"_s);

    // The next use (the other picker) starts where this one ended.
    dialog.setFilter(u"SQL Server Log (*.ldf)|*.ldf"_s);
    dialog.setNextAnswer(std::nullopt);
    EXPECT_FALSE(dialog.execute(nullptr));
    EXPECT_EQ(dialog.lastRun()->filter, u"SQL Server Log (*.ldf)|*.ldf"_s);
    EXPECT_EQ(dialog.lastRun()->initialDir, u"/data/sales"_s);
    EXPECT_EQ(dialog.lastRun()->fileName, u"/data/sales/Sales.mdf"_s);
    // Cancelling changes nothing.
    EXPECT_EQ(dialog.fileName(), u"/data/sales/Sales.mdf"_s);
    EXPECT_EQ(dialog.initialDir(), u"/data/sales"_s);
    EXPECT_EQ(dialog.runCount(), 2);
}

// ---- the drop-down button ----

struct DropDownCase {
    const char* label;
    QRect button;
    QSize menu;
    QPoint expected;
};
std::ostream& operator<<(std::ostream& os, const DropDownCase& c) {
    return os << c.label;
}

class DropDownPlacement : public ::testing::TestWithParam<DropDownCase> {};

TEST_P(DropDownPlacement, BelowTheButtonLeftAlignedUnlessItRunsOffTheRight) {
    const QRect screen(0, 0, 1280, 800);
    const auto& c = GetParam();
    EXPECT_EQ(dropDownPosition(c.button, c.menu, screen), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, DropDownPlacement,
    ::testing::Values(
        DropDownCase{"fits", QRect(563, 72, 68, 25), QSize(120, 50), QPoint(563, 97)},
        DropDownCase{"touches_the_edge", QRect(1160, 10, 68, 25), QSize(120, 50), QPoint(1160, 35)},
        DropDownCase{"one_pixel_over", QRect(1161, 10, 68, 25), QSize(120, 50), QPoint(1109, 35)},
        DropDownCase{"at_the_edge", QRect(1212, 10, 68, 25), QSize(120, 50), QPoint(1160, 35)}),
    test::RowLabel());

// ---- the boxes' text ----

// A long path with no spaces breaks at its separators in a box instead of running past its edge.
TEST(BoxText, LongPathsBreakAtTheirSeparators) {
    EXPECT_EQ(wrappableText(u"database file not found"_s), u"database file not found"_s);
    EXPECT_EQ(wrappableText(u"C:\\Data\\a.mdf and /srv/b.mdf"_s),
              u"C:\\\u200BData\\\u200Ba.mdf and /\u200Bsrv/\u200Bb.mdf"_s);
}

} // namespace
} // namespace korvane
