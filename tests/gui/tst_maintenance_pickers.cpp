// The two "..." pickers of the attach group: their filters, the starting-folder rule of the
// shared dialog, and the default database name. No server is needed: the dialog answers
// through its seam and the fields are read back from the live window.
#include "FormFixture.h"
#include "app/OpenDialog.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <optional>
#include <string>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

class Pickers : public FormFixture {
  protected:
    OpenDialog& dialog() { return *form().OpenDialog1; }
    QString field(const QString& name) { return find<QLineEdit>(name)->text(); }
    // Presses a picker with the dialog set to answer (nullopt: the user cancels).
    void pick(const QString& button, std::optional<QString> answer) {
        dialog().setNextAnswer(std::move(answer));
        click(button);
    }
};

TEST_F(Pickers, EachPickerSetsItsOwnFilter) {
    pick(u"SpeedButton1"_s, std::nullopt);
    ASSERT_TRUE(dialog().lastRun());
    EXPECT_EQ(dialog().lastRun()->filter, u"SQL Server Database (*.mdf)|*.mdf"_s);
    pick(u"SpeedButton2"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->filter, u"SQL Server Log (*.ldf)|*.ldf"_s);
    EXPECT_EQ(dialog().runCount(), 2);
}

TEST_F(Pickers, CancellingChangesNoField) {
    type(u"edtDatabaseFile"_s, u"/old/a.mdf"_s);
    type(u"edtLogFile"_s, u"/old/a_log.ldf"_s);
    pick(u"SpeedButton1"_s, std::nullopt);
    pick(u"SpeedButton2"_s, std::nullopt);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), u"/old/a.mdf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u""_s);
    EXPECT_EQ(field(u"edtLogFile"_s), u"/old/a_log.ldf"_s);
}

struct NameCase {
    const char* label;
    QString nameBefore;
    QString chosen;
    QString nameAfter;
};

std::string nameCaseLabel(const testing::TestParamInfo<NameCase>& row) {
    return row.param.label;
}

class DefaultName : public Pickers, public testing::WithParamInterface<NameCase> {};

TEST_P(DefaultName, FillsTheNameOnlyWhenItIsEmpty) {
    const NameCase& c = GetParam();
    type(u"edtDatabaseName"_s, c.nameBefore);
    pick(u"SpeedButton1"_s, c.chosen);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), c.chosen);
    EXPECT_EQ(field(u"edtDatabaseName"_s), c.nameAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Picks, DefaultName,
    testing::Values(NameCase{"fromFileName", u""_s, u"/data/Sales.mdf"_s, u"Sales"_s},
                    NameCase{"lastDotOnly", u""_s, u"/data/Sales.old.mdf"_s, u"Sales.old"_s},
                    NameCase{"noExtension", u""_s, u"/data/Sales"_s, u"Sales"_s},
                    NameCase{"dotInFolderOnly", u""_s, u"/da.ta/Sales"_s, u"Sales"_s},
                    NameCase{"persian", u""_s, u"/data/\u0641\u0639\u0644\u064A.mdf"_s,
                             u"\u0641\u0639\u0644\u064A"_s},
                    NameCase{"typedNameKept", u"Keep"_s, u"/data/Sales.mdf"_s, u"Keep"_s},
                    // Nothing is trimmed: one space is a name.
                    NameCase{"spaceIsNotEmpty", u" "_s, u"/data/Sales.mdf"_s, u" "_s}),
    nameCaseLabel);

TEST_F(Pickers, LogPickerFillsOnlyTheLogField) {
    pick(u"SpeedButton2"_s, u"/data/Sales_log.ldf"_s);
    EXPECT_EQ(field(u"edtLogFile"_s), u"/data/Sales_log.ldf"_s);
    EXPECT_EQ(field(u"edtDatabaseName"_s), u""_s);
    EXPECT_EQ(field(u"edtDatabaseFile"_s), u""_s);
}

// The data picker starts in the data file's folder when that folder exists; otherwise, and
// always for the log picker, the dialog starts where its last use left it.
TEST_F(Pickers, StartingFolderFollowsTheDataFieldOnlyWhenItsFolderExists) {
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());

    type(u"edtDatabaseFile"_s, first.filePath(u"not-yet.mdf"_s));
    pick(u"SpeedButton1"_s, second.filePath(u"Sales.mdf"_s));
    EXPECT_EQ(dialog().lastRun()->initialDir, first.path());

    // The last use ended in `second`; a folder that does not exist leaves it there.
    type(u"edtDatabaseFile"_s, first.filePath(u"missing/Sales.mdf"_s));
    pick(u"SpeedButton1"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->initialDir, second.path());

    // The log picker ignores the data field even when its folder exists.
    type(u"edtDatabaseFile"_s, first.filePath(u"Sales.mdf"_s));
    pick(u"SpeedButton2"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->initialDir, second.path());

    // An empty data field has no folder: the starting folder stays.
    type(u"edtDatabaseFile"_s, u""_s);
    pick(u"SpeedButton1"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->initialDir, second.path());
}

TEST_F(Pickers, BothPickersShareTheLastFileName) {
    pick(u"SpeedButton1"_s, u"/data/Sales.mdf"_s);
    pick(u"SpeedButton2"_s, std::nullopt);
    EXPECT_EQ(dialog().lastRun()->fileName, u"/data/Sales.mdf"_s);
}

} // namespace
} // namespace korvane
