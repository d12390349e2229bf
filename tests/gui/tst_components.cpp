// The window's small parts: the full-stop rule and the handler guard, the open dialog's
// filter and memory, the drop-down button, and the real boxes: long paths, copying, details.
#include "FormFixture.h"
#include "RowLabel.h"
#include "app/ApplicationEvents.h"
#include "app/MenuButton.h"
#include "app/OpenDialog.h"
#include "connection/DataAccess.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// ---- the full-stop rule of the error report ----

struct FullStopCase {
    const char* label;
    QString text;
    // The text expected back: the input itself, or the input with one full stop added.
    QString reported;
};
// GoogleTest prints a row through this operator when a check fails. Without it the struct would be
// dumped as raw bytes. It has to stay in the struct's namespace to be found.
std::ostream& operator<<(std::ostream& os, const FullStopCase& c) {
    return os << c.label;
}

class FullStopRule : public ::testing::TestWithParam<FullStopCase> {};

// The rule looks at the code of the last character, not at whether it ends a sentence. The full
// stop is U+002E: a slash (U+002F), digits and letters lie above it and gain a stop, while a
// hyphen (U+002D), a comma, a quote, a closing bracket and a space lie below it and gain none. A
// text that already ends in a full stop is not given a second one, and an empty text stays empty.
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
    // The recorder notes each box's kind, title and text, in the order they are raised, so a test
    // can compare the whole sequence at once.
    void SetUp() override {
        setBoxRecorder([this](BoxKind k, const QString& t, const QString& x) { boxes.push_back({k, t, x}); });
    }
    // The recorder holds a pointer to this fixture, which is destroyed after each test. Left
    // installed, it would write into a dead vector when the next box is raised.
    void TearDown() override { setBoxRecorder({}); }
    std::vector<RecordedBox> boxes;
};

// This text ends in a letter, so the full-stop rule would have changed it. The expected value
// shows that the rule belongs to error reports and not to plain messages.
TEST_F(Boxes, MessageBoxCarriesTheTitleAndTheTextUnchanged) {
    ShowMessage(u"select database file"_s);
    EXPECT_EQ(boxes, std::vector{messageBox(u"select database file"_s)});
}

TEST_F(Boxes, GuardShowsAnEscapingErrorAsTheReportAndStopsTheHandlerThere) {
    bool after = false;
    // The report is expected to hold the diagnostic's message only: the state 42000 and the number
    // 3701 do not appear in it. The message ends in a letter, so it gains a full stop.
    runGuarded([&] {
        throw DbError(std::vector<DbDiagnostic>{
            {u"42000"_s, 3701, 1, u"Cannot detach the database 'x' because it does not exist"_s}});
        after = true;
    });
    EXPECT_FALSE(after);
    // An exception that is not a DbError is reported the same way. The handler after it throws
    // nothing and must raise no box, which is why exactly two boxes are expected.
    runGuarded([] { throw std::runtime_error("plain failure"); });
    runGuarded([] {});
    EXPECT_EQ(boxes, (std::vector{errorReport(u"Cannot detach the database 'x' because it does not exist."_s),
                                  errorReport(u"plain failure."_s)}));
}

// The closing bracket lies below the full stop, so the report must equal the error's text
// character for character. Any loss in converting the Arabic-script letters would show up here.
TEST_F(Boxes, ErrorTextKeepsItsNonAsciiCharacters) {
    runGuarded([] { throw DbError(QStringLiteral("\u0628\u0627\u0646\u06A9 (x)")); });
    EXPECT_EQ(boxes, std::vector{errorReport(QStringLiteral("\u0628\u0627\u0646\u06A9 (x)"))});
}

// ---- the open dialog ----

struct FilterCase {
    const char* label;
    // Pairs of description and pattern, all separated by bars. Several patterns within one pair
    // are separated by semicolons.
    QString vcl;
    QStringList qt;
};
std::ostream& operator<<(std::ostream& os, const FilterCase& c) {
    return os << c.label;
}

class DialogFilter : public ::testing::TestWithParam<FilterCase> {};

// Qt reads the patterns from the brackets at the end of a name filter. A description that already
// ends with its pattern is therefore kept as it is, and one without gets the pattern added, with
// spaces for semicolons: "Data files|*.mdf;*.ndf" becomes "Data files (*.mdf *.ndf)". An empty
// filter gives an empty list, not a list with one empty entry.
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
    // The answer is set beforehand in place of a user's choice; std::nullopt, used further down,
    // stands for cancelling.
    dialog.setNextAnswer(u"/data/sales/Sales.mdf"_s);
    ASSERT_TRUE(dialog.execute(nullptr));
    // Stops the test here if no run was recorded, since the lines below dereference the result.
    ASSERT_TRUE(dialog.lastRun());
    EXPECT_EQ(dialog.lastRun()->filter, u"SQL Server Database (*.mdf)|*.mdf"_s);
    EXPECT_EQ(dialog.lastRun()->initialDir, u"/srv/start"_s);
    EXPECT_EQ(dialog.fileName(), u"/data/sales/Sales.mdf"_s);

    // The next use (the other picker) starts where this one ended.
    dialog.setFilter(u"SQL Server Log (*.ldf)|*.ldf"_s);
    dialog.setNextAnswer(std::nullopt);
    EXPECT_FALSE(dialog.execute(nullptr));
    EXPECT_EQ(dialog.lastRun()->filter, u"SQL Server Log (*.ldf)|*.ldf"_s);
    // The folder comes from the file accepted in the first run and replaces the /srv/start set by
    // hand.
    EXPECT_EQ(dialog.lastRun()->initialDir, u"/data/sales"_s);
    EXPECT_EQ(dialog.lastRun()->fileName, u"/data/sales/Sales.mdf"_s);
    // Cancelling changes nothing.
    EXPECT_EQ(dialog.fileName(), u"/data/sales/Sales.mdf"_s);
    EXPECT_EQ(dialog.initialDir(), u"/data/sales"_s);
    // A cancelled run counts as well.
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

// The menu's top is the button's y plus its height: 72 + 25 = 97. At x = 1160 a menu 120 wide ends
// exactly at 1280 and still fits. At 1161 it would end at 1281, so its right edge is lined up with
// the button's instead: 1161 + 68 - 120 = 1109. QRect::right() is one less than x plus width, so
// arithmetic based on it is easily one pixel out.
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

// The real box (no recorder), as the user meets it: a long path with no spaces wraps inside
// the box instead of running past its edge, yet what is selected and copied from the box, and
// what a screen reader reads, is the text exactly (no break hints in it); "Show Details..."
// opens details with room to read them. One row per kind of text.
struct BoxCase {
    const char* label;
    QString text;
    QString details;
};
std::ostream& operator<<(std::ostream& os, const BoxCase& c) {
    return os << c.label;
}

const QString kLongUnixFolder =
    u"/srv/mssql/data/customers/archive/2024/quarterly_reconciliation_of_cheques_and_bank_accounts_"
    u"for_every_branch_office_in_the_region"_s;

class RealBox : public ::testing::TestWithParam<BoxCase> {};

// The box is modal, so it has to be examined from inside its own event loop. A timer callback set
// up beforehand does that, stores what it finds in "seen" and closes the box; the comparisons with
// the expected text follow once ShowErrorReport has returned.
TEST_P(RealBox, WrapsLongPathsInsideAndCopiesTheTextExactly) {
    setBoxRecorder({});
    const BoxCase& c = GetParam();
    struct Seen {
        bool box = false;
        QString shown, copied, copiedFromBox, accessibleValue;
        QStringList accessibleNames;
        bool fitsLabel = false, insideBox = false, insideScreen = false;
        QSize details, detailsWanted;
    } seen;
    // Queued before the box exists, and run once the box's event loop is turning. Capturing the
    // locals by reference works because this function is still waiting in ShowErrorReport at that
    // time.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.box = true;
        // Sizes and positions are final only after the window has been shown and laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
        QTest::qWait(50); // painted, as the user sees it before reaching for it
        QLabel* text = nullptr;
        // A message box can hold other labels, such as its icon. The text's label is recognised by
        // its first ten characters, so a difference further on is still found and then reported by
        // the comparison of the whole text.
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(c.text.left(10)))
                text = label;
        if (text) {
            seen.shown = text->text();
            // The text laid out fits its label: no line wider, no more lines than it shows.
            seen.fitsLabel = true;
            // idealWidth() is the width the laid-out lines really use, so a path that could not be
            // broken would exceed the label's contents here.
            for (QTextDocument* document : text->findChildren<QTextDocument*>())
                seen.fitsLabel = seen.fitsLabel && document->idealWidth() <= text->contentsRect().width() &&
                                 document->size().height() <= text->height();
            // The label's position is relative to its parent, so it is mapped to the box's
            // coordinates before the two are compared.
            seen.insideBox = box->rect().contains(QRect(text->mapTo(box, QPoint(0, 0)), text->size()));
            // Select all and copy, from the keyboard once the text has the focus.
            QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(4, 4));
            QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
            // Read before the clipboard is cleared for the second copy. The clearing keeps this
            // first result from passing for the second.
            seen.copied = QGuiApplication::clipboard()->text();
            // Ctrl+C on the box itself, the focus on OK: the whole text.
            QGuiApplication::clipboard()->clear();
            box->button(QMessageBox::Ok)->setFocus();
            QTest::keyClick(box->button(QMessageBox::Ok), Qt::Key_C, Qt::ControlModifier);
            seen.copiedFromBox = QGuiApplication::clipboard()->text();
        }
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        seen.accessibleValue = iface->text(QAccessible::Value);
        // Invisible parts are skipped, so that only what is on show counts as read out.
        for (int i = 0; i < iface->childCount(); ++i)
            if (QAccessibleInterface* part = iface->child(i); part && !part->state().invisible)
                seen.accessibleNames << part->text(QAccessible::Name);
        if (!c.details.isEmpty()) {
            for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
                if (button->text().startsWith(u"Show Details"_s))
                    button->click();
            if (auto* view = box->findChild<QTextEdit*>(); view && view->isVisible()) {
                seen.details = view->size();
                const QFontMetrics metrics = view->fontMetrics();
                seen.detailsWanted = QSize(std::min(metrics.averageCharWidth() * 60, 500),
                                           std::min(metrics.lineSpacing() * 10, 300));
            }
        }
        // Measured after the details are opened, when the box is at its largest, and with the
        // window frame included.
        seen.insideScreen = box->screen()->availableGeometry().contains(box->frameGeometry());
        // Ends the modal loop so that ShowErrorReport returns. It stands outside the checks above
        // so that the box is closed even when its text label was not found.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    ShowErrorReport(c.text, c.details);

    ASSERT_TRUE(seen.box);
    const QString reported = withTrailingFullStop(c.text);
    EXPECT_EQ(seen.shown, reported);
    EXPECT_EQ(seen.copied, reported);
    EXPECT_EQ(seen.copiedFromBox, reported);
    // A zero-width space cannot be seen in a printed string, so this check tells that cause apart
    // from other differences.
    EXPECT_FALSE(seen.copied.contains(QChar(0x200B)));
    EXPECT_EQ(seen.accessibleValue, reported);
    // The list must hold the whole text as one entry; a name that merely includes it does not
    // match.
    EXPECT_TRUE(seen.accessibleNames.contains(reported)) << seen.accessibleNames.join(u'|').toStdString();
    EXPECT_TRUE(seen.fitsLabel) << "the text runs past its label";
    EXPECT_TRUE(seen.insideBox);
    EXPECT_TRUE(seen.insideScreen);
    if (!c.details.isEmpty()) {
        EXPECT_GE(seen.details.width(), seen.detailsWanted.width());
        EXPECT_GE(seen.details.height(), seen.detailsWanted.height());
    }
}

// Only the last row has details, so it alone goes through the "Show Details" steps. Its text ends
// in a quote and stays unchanged, while the other rows gain a full stop.
INSTANTIATE_TEST_SUITE_P(
    Texts, RealBox,
    ::testing::Values(
        BoxCase{"short", u"select database file"_s, {}},
        BoxCase{"unix_path", u"The file "_s + kLongUnixFolder + u"/Tarvo.mdf could not be opened"_s, {}},
        BoxCase{"windows_path",
                u"Cannot open C:\\Program Files\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\"
                u"reconciliation_of_cheques_and_bank_accounts_for_every_branch_office\\Tarvo.mdf"_s,
                {}},
        BoxCase{"path_alone", kLongUnixFolder + u"/Tarvo_log.ldf"_s, {}},
        BoxCase{"with_details", u"Login failed for user 'tester'"_s,
                u"[08001] [FreeTDS][SQL Server] Unable to connect: Adaptive Server is unavailable or does "
                u"not exist (native 20009)\n[01000] [FreeTDS][SQL Server] Unexpected EOF from the server "
                u"(native 20017)\nHint: is the server running and listening on that port?"_s}),
    test::RowLabel());

} // namespace
} // namespace korvane
