// The window at the scale factors users run (1, 1.25, 1.5, 2): drawn at the screen's full
// resolution, at its design size where the screen holds it, and never larger than a screen
// too small for it (then resizable, the list taking or giving up the room, the entry fields
// the width, every control inside). A scale factor is fixed when the application starts, so
// each case runs this program again with QT_SCALE_FACTOR and an offscreen screen of the
// case's size; screenshots of each are kept in the build folder's artifacts/.
#include "FormFixture.h"
#include "RowLabel.h"
#include "app/WindowFit.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <iostream>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

constexpr QSize kDesign(785, 525);

// ---- the fit, as a pure rule ----

struct FitCase {
    const char* label;
    QSize current;
    QRect available;
    QMargins frame;
    WindowFit expected;
};
std::ostream& operator<<(std::ostream& os, const FitCase& c) {
    return os << c.label;
}

const QSize kSmallest(785, 350);
const QMargins kFrame(4, 30, 4, 4);

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, DesignSizeWhereItFitsOtherwiseBoundedAndResizable) {
    const FitCase& c = GetParam();
    EXPECT_EQ(fitWindow(kDesign, kSmallest, c.current, c.available, c.frame), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Fit,
    ::testing::Values(
        FitCase{
            "fits_1920x1080", kDesign, QRect(0, 0, 1920, 1080), kFrame, {kDesign, kDesign, kDesign, false}},
        FitCase{"fits_exactly", kDesign, QRect(0, 0, 793, 559), kFrame, {kDesign, kDesign, kDesign, false}},
        // 1280 x 800 at 1.5: 853 x 533 logical, less the frame.
        FitCase{"one_pixel_short",
                kDesign,
                QRect(0, 0, 793, 558),
                kFrame,
                {QSize(785, 524), kSmallest, QSize(785, 524), true}},
        FitCase{"1280x800_at_1.5",
                kDesign,
                QRect(0, 0, 853, 533),
                kFrame,
                {QSize(785, 499), kSmallest, QSize(845, 499), true}},
        FitCase{"taskbar_offset",
                kDesign,
                QRect(0, 40, 853, 493),
                kFrame,
                {QSize(785, 459), kSmallest, QSize(845, 459), true}},
        // 1280 x 800 at 2: 640 x 400; even the smallest layout is cut to the screen.
        FitCase{"1280x800_at_2",
                kDesign,
                QRect(0, 0, 640, 400),
                kFrame,
                {QSize(632, 366), QSize(632, 350), QSize(632, 366), true}},
        // A window the user already resized keeps its size while it fits.
        FitCase{"user_size_kept",
                QSize(800, 420),
                QRect(0, 0, 853, 533),
                kFrame,
                {QSize(800, 420), kSmallest, QSize(845, 499), true}}),
    [](const auto& p) {
        std::string name = p.param.label;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(KeepInside, MovesAFrameBackOntoTheAvailableArea) {
    const QRect available(0, 0, 853, 533);
    EXPECT_EQ(keepInside(QRect(10, 10, 400, 300), available), QPoint(10, 10));
    EXPECT_EQ(keepInside(QRect(600, 400, 400, 300), available), QPoint(453, 233));
    EXPECT_EQ(keepInside(QRect(-20, -5, 400, 300), available), QPoint(0, 0));
    EXPECT_EQ(keepInside(QRect(50, 50, 900, 600), available), QPoint(0, 0)); // too big: top-left wins
}

// ---- the window itself, one process per scale factor ----

struct ScaleCase {
    const char* label;
    double scale;
    QSize screen; // device pixels
    bool designFits;
};
std::ostream& operator<<(std::ostream& os, const ScaleCase& c) {
    return os << c.label;
}

const ScaleCase kScales[] = {
    {"scale_1", 1.0, QSize(3840, 2160), true},
    {"scale_1_25", 1.25, QSize(3840, 2160), true},
    {"scale_1_5", 1.5, QSize(3840, 2160), true},
    {"scale_2", 2.0, QSize(3840, 2160), true},
    {"scale_1_at_1280x800", 1.0, QSize(1280, 800), true},
    {"scale_1_5_at_1280x800", 1.5, QSize(1280, 800), false},
    {"scale_2_at_1280x800", 2.0, QSize(1280, 800), false},
};

// Runs in the child: the case comes from the environment.
class ScaledChild : public FormFixture {
  protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("KORVANE_SCALE_CASE"))
            GTEST_SKIP() << "runs only as the child of a ScaledWindow case";
        FormFixture::SetUp();
    }
};

TEST_F(ScaledChild, WindowAtThisScale) {
    const QString label = qEnvironmentVariable("KORVANE_SCALE_CASE");
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    const bool designFits = qEnvironmentVariable("KORVANE_DESIGN_FITS") == u"1"_s;
    ASSERT_GT(scale, 0.0);
    QScreen* screen = form().screen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    std::cout << label.toStdString() << ": screen " << screen->geometry().width() << 'x'
              << screen->geometry().height() << " logical, window " << form().width() << 'x'
              << form().height() << ", frame " << form().frameGeometry().width() << 'x'
              << form().frameGeometry().height() << std::endl;

    // Sharp: the window is painted at the screen's full resolution, not enlarged.
    EXPECT_DOUBLE_EQ(form().devicePixelRatioF(), scale);
    EXPECT_DOUBLE_EQ(form().windowHandle()->devicePixelRatio(), scale);
    const QPixmap shot = form().grab();
    EXPECT_DOUBLE_EQ(shot.devicePixelRatio(), scale);
    EXPECT_EQ(shot.size(),
              QSize(int(std::round(form().width() * scale)), int(std::round(form().height() * scale))));
    // The icon has an image at least as large as a 16-pixel icon needs at this scale.
    int largest = 0;
    for (const QSize& s : form().windowIcon().availableSizes())
        largest = std::max(largest, s.width());
    EXPECT_GE(largest, int(std::ceil(16 * scale)));

    QDir().mkpath(artifactsDir());
    const QString path = artifactsDir() + u"/window-"_s + label + u".png"_s;
    EXPECT_TRUE(shot.save(path));
    std::cout << "artifact: " << path.toStdString() << std::endl;

    // Never larger than the screen's available area, frame included.
    EXPECT_TRUE(available.contains(form().frameGeometry()))
        << "frame " << form().frameGeometry().x() << ',' << form().frameGeometry().y() << ' '
        << form().frameGeometry().width() << 'x' << form().frameGeometry().height();

    auto* grid = find<QTableView>(u"DBGrid1"_s);
    if (designFits) {
        EXPECT_EQ(form().size(), kDesign);
        EXPECT_EQ(form().minimumSize(), kDesign);
        EXPECT_EQ(form().maximumSize(), kDesign);
        EXPECT_EQ(grid->size(), QSize(741, 265));
        return;
    }
    // Too small a screen: resizable, and the list gives up the room. Every control is wholly
    // inside the window and inside the area that holds it, and overlaps none of its
    // neighbours, however narrow the screen makes the window.
    EXPECT_LT(form().minimumSize().height(), form().maximumSize().height());
    EXPECT_LT(grid->height(), 265);
    const auto everyControlIsInside = [&](const char* when) {
        SCOPED_TRACE(when);
        const char* const names[] = {
            "Panel1",    "Label1",          "edtServerName", "Label2",        "edtUserName",
            "Label3",    "edtPassword",     "Button1",       "Button2",       "GroupBox1",
            "Label4",    "edtDatabaseFile", "SpeedButton1",  "Label5",        "edtDatabaseName",
            "Label6",    "edtLogFile",      "SpeedButton2",  "RzMenuButton1", "Button3",
            "GroupBox2", "DBGrid1",         "Button5",       "Button4",       "Label7"};
        QList<QWidget*> controls;
        for (const char* name : names)
            controls << find<QWidget>(QString::fromLatin1(name));
        for (QWidget* w : controls) {
            const QRect inForm(w->mapTo(&form(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(form().rect().contains(inForm)) << w->objectName().toStdString() << " cut off";
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                << w->objectName().toStdString() << " outside its area";
            EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
            for (QWidget* other : controls) {
                if (other != w && other->parentWidget() == w->parentWidget()) {
                    EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                        << w->objectName().toStdString() << " overlaps " << other->objectName().toStdString();
                }
            }
        }
        // The entry fields still show a few characters.
        for (const char* name : {"edtServerName", "edtUserName", "edtPassword", "edtDatabaseFile"})
            EXPECT_GE(find<QWidget>(QString::fromLatin1(name))->width(), 50) << name;
    };
    everyControlIsInside("as fitted");
    // Resized between its bounds, the list alone takes or gives up the height; the buttons
    // below it keep their place at the group's bottom.
    for (const int height : {form().minimumHeight(), form().maximumHeight()}) {
        form().resize(form().width(), height);
        EXPECT_EQ(form().height(), height);
        EXPECT_EQ(grid->height(), height - (kDesign.height() - 265));
        EXPECT_EQ(find<QWidget>(u"Button4"_s)->y() + 42, find<QWidget>(u"GroupBox2"_s)->height());
        EXPECT_EQ(find<QWidget>(u"GroupBox1"_s)->y(), 63); // the upper areas do not move
    }
    // At the smallest size the user can make it, too.
    form().resize(form().minimumSize());
    everyControlIsInside("at the smallest size");
}

class ScaledWindow : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaledWindow, IsSharpAndFitsItsScreen) {
    if (qEnvironmentVariableIsSet("KORVANE_SCALE_CASE"))
        GTEST_SKIP() << "already the child";
    const ScaleCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An offscreen screen of the case's size, with window frames as a desktop has them.
    const QString config = dir.filePath(u"screen.json"_s);
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "test", "x": 0, "y": 0,
        "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(c.screen.width())
                   .arg(c.screen.height())
                   .toUtf8());
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_SCALE_FACTOR"_s, QString::number(c.scale));
    env.insert(u"KORVANE_SCALE_CASE"_s, QString::fromLatin1(c.label));
    env.insert(u"KORVANE_DESIGN_FITS"_s, c.designFits ? u"1"_s : u"0"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_filter=ScaledChild.*"_s, u"-platform"_s, u"offscreen:configfile="_s + config});
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QString output = QString::fromUtf8(child.readAll());
    std::cout << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test"_s)) << "the child ran no test";
}

INSTANTIATE_TEST_SUITE_P(Factors, ScaledWindow, ::testing::ValuesIn(kScales), test::RowLabel());

} // namespace
} // namespace korvane
