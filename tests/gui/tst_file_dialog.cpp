// The file pickers: which file a picker opens with selected (never the data file in the log
// picker, where one Enter would take it), and that using them leaves nothing behind in the
// user's configuration. The last tests drive Qt's real file dialog, offscreen, as a user does.
#include "FormFixture.h"
#include "RowLabel.h"
#include "app/OpenDialog.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

// A failing comparison shows the text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace korvane {
namespace {

// ---- which name a use starts with ----

struct PreselectCase {
    const char* label;
    QString filter;
    QString startFolder;
    QString lastFile;
    QString selected;
};
std::ostream& operator<<(std::ostream& os, const PreselectCase& c) {
    return os << c.label;
}

class Preselect : public testing::TestWithParam<PreselectCase> {};

TEST_P(Preselect, OnlyAFileTheDialogShows) {
    const PreselectCase& c = GetParam();
    EXPECT_EQ(preselectedName(c.filter, c.startFolder, c.lastFile), c.selected);
}

const QString dataFilter = dataFileFilter.toString();
const QString logFilter = logFileFilter.toString();

INSTANTIATE_TEST_SUITE_P(
    Names, Preselect,
    testing::Values(
        PreselectCase{"nothing_picked_yet", logFilter, u"/data"_s, u""_s, u""_s},
        PreselectCase{"data_file_under_the_log_filter", logFilter, u"/data"_s, u"/data/Sales.mdf"_s, u""_s},
        PreselectCase{"log_file_under_the_data_filter", dataFilter, u"/data"_s, u"/data/Sales_log.ldf"_s,
                      u""_s},
        PreselectCase{"log_file_under_the_log_filter", logFilter, u"/data"_s, u"/data/Sales_log.ldf"_s,
                      u"Sales_log.ldf"_s},
        PreselectCase{"data_file_under_the_data_filter", dataFilter, u"/data"_s, u"/data/Sales.mdf"_s,
                      u"Sales.mdf"_s},
        // The dialog opens in another folder: the name there would be another file, or none.
        PreselectCase{"file_of_another_folder", logFilter, u"/data"_s, u"/old/Sales_log.ldf"_s, u""_s},
        PreselectCase{"same_folder_written_otherwise", logFilter, u"/data/./"_s, u"/data/Sales_log.ldf"_s,
                      u"Sales_log.ldf"_s},
        PreselectCase{"capital_extension", logFilter, u"/data"_s, u"/data/SALES.LDF"_s, u"SALES.LDF"_s},
        PreselectCase{"extension_inside_the_name", logFilter, u"/data"_s, u"/data/Sales.ldf.mdf"_s, u""_s},
        PreselectCase{"second_pattern", u"Logs|*.ldf; *.log"_s, u"/data"_s, u"/data/Sales.log"_s,
                      u"Sales.log"_s},
        PreselectCase{"filter_without_patterns", u""_s, u"/data"_s, u"/data/notes.txt"_s, u"notes.txt"_s},
        PreselectCase{"no_starting_folder", logFilter, u""_s, u"/data/Sales_log.ldf"_s, u""_s}),
    test::RowLabel());

// ---- the window's pickers, through the dialog's seam ----

struct PickStep {
    const char* button; // SpeedButton1: the data file, SpeedButton2: the log file
    QString chosen;
};
struct PickCase {
    const char* label;
    std::vector<PickStep> before; // confirmed picks, in order
    const char* then;             // the picker opened last (cancelled)
    QString selected;             // what it starts with selected
};
std::ostream& operator<<(std::ostream& os, const PickCase& c) {
    return os << c.label;
}

class PickerStart : public FormFixture, public testing::WithParamInterface<PickCase> {};

TEST_P(PickerStart, SelectsOnlyAFileOfItsOwnKind) {
    const PickCase& c = GetParam();
    OpenDialog& dialog = *form().OpenDialog1;
    for (const PickStep& step : c.before) {
        dialog.setNextAnswer(step.chosen);
        click(QString::fromLatin1(step.button));
    }
    dialog.setNextAnswer(std::nullopt);
    click(QString::fromLatin1(c.then));
    ASSERT_TRUE(dialog.lastRun());
    EXPECT_EQ(dialog.lastRun()->selected, c.selected);
    // The starting folder is still where the last confirmed pick left it.
    if (!c.before.empty()) {
        EXPECT_EQ(dialog.lastRun()->initialDir, u"/data"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PickerStart,
    testing::Values(
        PickCase{"first_use", {}, "SpeedButton2", u""_s},
        PickCase{"log_after_data", {{"SpeedButton1", u"/data/Sales.mdf"_s}}, "SpeedButton2", u""_s},
        PickCase{"data_after_log", {{"SpeedButton2", u"/data/Sales_log.ldf"_s}}, "SpeedButton1", u""_s},
        PickCase{"log_after_log",
                 {{"SpeedButton1", u"/data/Sales.mdf"_s}, {"SpeedButton2", u"/data/Sales_log.ldf"_s}},
                 "SpeedButton2",
                 u"Sales_log.ldf"_s},
        PickCase{
            "data_after_data", {{"SpeedButton1", u"/data/Sales.mdf"_s}}, "SpeedButton1", u"Sales.mdf"_s}),
    test::RowLabel());

// ---- Qt's real file dialog ----

// Every file and folder under root, as paths relative to it (hidden ones too), sorted.
std::vector<std::string> everythingUnder(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    std::vector<std::string> paths;
    for (const QString& path : found)
        paths.push_back(path.toStdString());
    return paths;
}

// Answers the next file dialog the window opens: once the dialog is up (inside the picker's
// click) the script runs on it as the user would act, and a dialog the script leaves open is
// cancelled, so a failing test ends instead of waiting for a user.
class DialogScript {
  public:
    explicit DialogScript(std::function<void(QFileDialog&)> script) : script_(std::move(script)) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] {
            QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll_.stop();
            ran_ = true;
            script_(*dialog);
            if (dialog && dialog->isVisible()) {
                leftOpen_ = true;
                dialog->reject();
            }
        });
        poll_.start();
    }
    bool ran() const { return ran_; }
    bool leftOpen() const { return leftOpen_; }

  private:
    std::function<void(QFileDialog&)> script_;
    QTimer poll_;
    bool ran_ = false;
    bool leftOpen_ = false;
};

QLineEdit* nameField(QFileDialog& dialog) {
    // The file name field of Qt's own (non-native) dialog.
    return dialog.findChild<QLineEdit*>(u"fileNameEdit"_s);
}

class RealDialog : public FormFixture {
  protected:
    void SetUp() override {
        // The user's home for this test: a folder of its own (Qt reads $HOME each time).
        ASSERT_TRUE(home_.isValid());
        oldHome_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toLocal8Bit());
        // The configuration folder every GUI test run has of its own (GuiTestMain).
        config_ = qEnvironmentVariable("XDG_CONFIG_HOME");
        ASSERT_FALSE(config_.isEmpty());
        ASSERT_TRUE(files_.isValid());
        for (const QString& name : {u"Sales.mdf"_s, u"Sales_log.ldf"_s}) {
            QFile file(files_.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        FormFixture::SetUp();
        configBefore_ = everythingUnder(config_);
        homeBefore_ = everythingUnder(home_.path());
    }
    void TearDown() override {
        FormFixture::TearDown();
        qputenv("HOME", oldHome_);
    }
    QString field(const QString& name) { return find<QLineEdit>(name)->text(); }
    QString folder() const { return files_.path(); }

    QTemporaryDir home_;
    QByteArray oldHome_;
    QString config_;
    QTemporaryDir files_;
    std::vector<std::string> configBefore_;
    std::vector<std::string> homeBefore_;
};

TEST_F(RealDialog, BothPickersConfirmedLeaveNothingInTheUsersConfiguration) {
    // The data picker starts in the data field's folder.
    type(u"edtDatabaseFile"_s, QDir(folder()).filePath(u"typed.mdf"_s));
    {
        DialogScript user([&](QFileDialog& dialog) {
            EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(folder()).canonicalPath());
            QLineEdit* name = nameField(dialog);
            ASSERT_NE(name, nullptr);
            QTest::keyClicks(name, u"Sales.mdf"_s);
            QTest::keyClick(name, Qt::Key_Return);
        });
        click(u"SpeedButton1"_s);
        EXPECT_TRUE(user.ran());
        EXPECT_FALSE(user.leftOpen());
    }
    EXPECT_EQ(field(u"edtDatabaseFile"_s), QDir(folder()).filePath(u"Sales.mdf"_s));

    // The log picker starts where the data pick ended, with no file selected: Enter alone
    // takes nothing (before, it took Sales.mdf into Log File).
    {
        DialogScript user([&](QFileDialog& dialog) {
            EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(folder()).canonicalPath());
            QLineEdit* name = nameField(dialog);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text(), u""_s);
            QTest::keyClick(name, Qt::Key_Return);
            EXPECT_TRUE(dialog.isVisible()) << "Enter with no name closed the dialog";
            QTest::keyClicks(name, u"Sales_log.ldf"_s);
            QTest::keyClick(name, Qt::Key_Return);
        });
        click(u"SpeedButton2"_s);
        EXPECT_TRUE(user.ran());
        EXPECT_FALSE(user.leftOpen());
    }
    EXPECT_EQ(field(u"edtLogFile"_s), QDir(folder()).filePath(u"Sales_log.ldf"_s));

    // Qt's file dialog keeps its state in QtProject.conf; the program keeps none.
    EXPECT_EQ(everythingUnder(config_), configBefore_);
    EXPECT_EQ(everythingUnder(home_.path()), homeBefore_);
}

// The user's own Qt settings path is back after the dialog: the program changes nothing
// else that reads it.
TEST_F(RealDialog, TheSettingsPathIsTheUsersAgainAfterwards) {
    const QString before = QSettings(QSettings::UserScope, u"QtProject"_s).fileName();
    DialogScript user([](QFileDialog& dialog) { dialog.reject(); });
    click(u"SpeedButton1"_s);
    EXPECT_TRUE(user.ran());
    EXPECT_EQ(QSettings(QSettings::UserScope, u"QtProject"_s).fileName(), before);
    EXPECT_EQ(everythingUnder(config_), configBefore_);
}

} // namespace
} // namespace korvane
