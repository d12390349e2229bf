// korvane-bench-floor-window: the floor of the start-up and memory figures. A plain Qt
// program that builds the same window as Korvane: the same components with their design
// values (geometry, captions, font, the grid's two columns, the presets menu, the icon on the
// window and in the tray), and nothing else: no data-access layer, no handlers, no event
// wiring, the icon decoded once. What Korvane takes beyond this is its own cost.
//   --empty          one empty window of Korvane's size instead (the earlier floor, kept for
//                    reference: it draws no widget and no text)
//   --quit-on-show   report the first paint (see FirstShow.h) and end
#include "FirstShow.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolButton>
#include <cstring>

namespace {

// The grid's model before any connect: no rows, the two column titles.
class EmptyList : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& = {}) const override { return 0; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        return section == 0 ? QStringLiteral("Name") : QStringLiteral("File Name");
    }
};

// The design's face: Tahoma at 11 pixels, else the first installed sans face of similar
// width. The cheapest way Qt offers to get the same face (naming the families instead makes
// fontconfig look up fallbacks for each missing one).
QFont designFont() {
    const QStringList installed = QFontDatabase::families();
    QString family = QStringLiteral("Tahoma");
    for (const char* candidate :
         {"Tahoma", "DejaVu Sans Condensed", "Liberation Sans", "Arial", "DejaVu Sans"}) {
        if (installed.contains(QLatin1String(candidate), Qt::CaseInsensitive)) {
            family = QLatin1String(candidate);
            break;
        }
    }
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

template <typename W> W* at(W* w, QRect geometry) {
    w->setGeometry(geometry);
    return w;
}

QLabel* label(QWidget* parent, QPoint at, const char* caption) {
    auto* l = new QLabel(QString::fromLatin1(caption), parent);
    l->move(at);
    l->adjustSize();
    return l;
}

QLineEdit* edit(QWidget* parent, QRect geometry, const QString& text = {}) {
    auto* e = at(new QLineEdit(text, parent), geometry);
    return e;
}

QPushButton* button(QWidget* parent, QRect geometry, const char* caption, bool enabled) {
    auto* b = at(new QPushButton(QString::fromLatin1(caption), parent), geometry);
    b->setEnabled(enabled);
    b->setAutoDefault(false);
    return b;
}

QToolButton* speedButton(QWidget* parent, QRect geometry) {
    auto* b = at(new QToolButton(parent), geometry);
    b->setText(QStringLiteral("..."));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The same window as Korvane's, built the plain way.
void buildWindow(QWidget& window) {
    window.setWindowTitle(QStringLiteral("Korvane"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/korvane/korvane-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/korvane/korvane-32.png"), QSize(32, 32));
    window.setWindowIcon(icon);
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window.setFixedSize(785, 525);
    window.setFont(designFont());
    window.setBackgroundRole(QPalette::Base);
    window.setAutoFillBackground(true);

    auto* panel = at(new QFrame(&window), {0, 0, 785, 57});
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    panel->setBackgroundRole(QPalette::Button);
    panel->setAutoFillBackground(true);
    label(panel, {16, 16}, "Server Name:");
    edit(panel, {88, 16, 153, 21}, QStringLiteral("."));
    label(panel, {256, 16}, "User Name:");
    edit(panel, {318, 16, 107, 21});
    label(panel, {440, 16}, "Password:");
    edit(panel, {496, 16, 107, 21})->setEchoMode(QLineEdit::Password);
    QPushButton* connect = button(panel, {609, 16, 75, 25}, "Connect", true);
    button(panel, {690, 16, 75, 25}, "Disconnect", false);

    auto* attachGroup = at(new QGroupBox(QStringLiteral("Attach Database"), &window), {8, 63, 769, 111});
    label(attachGroup, {16, 32}, "Database File:");
    edit(attachGroup, {91, 32, 339, 21});
    speedButton(attachGroup, {436, 31, 23, 22});
    label(attachGroup, {477, 32}, "Database Name:");
    edit(attachGroup, {563, 32, 194, 21});
    label(attachGroup, {16, 72}, "Log File:");
    edit(attachGroup, {91, 72, 339, 21});
    speedButton(attachGroup, {436, 71, 23, 22});
    QPushButton* select = button(attachGroup, {563, 72, 68, 25}, "Select", true);
    button(attachGroup, {682, 72, 75, 25}, "Attach", false);

    auto* detachGroup = at(new QGroupBox(QStringLiteral("Detach Database"), &window), {8, 180, 769, 337});
    auto* grid = at(new QTableView(detachGroup), {16, 24, 741, 265});
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setTabKeyNavigation(true);
    grid->setWordWrap(false);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->verticalHeader()->setMinimumWidth(12);
    grid->verticalHeader()->setHighlightSections(false);
    grid->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    grid->setModel(new EmptyList(grid));
    grid->setColumnWidth(0, 300);
    grid->setColumnWidth(1, 400);
    button(detachGroup, {601, 295, 75, 25}, "Refresh", false);
    button(detachGroup, {682, 295, 75, 25}, "Detach", false);
    QLabel* contact = label(detachGroup, {16, 304}, "Connect Us: korvane@example.org");
    QPalette silver = contact->palette();
    silver.setColor(QPalette::WindowText, QColor(0xC0, 0xC0, 0xC0));
    silver.setColor(QPalette::Text, QColor(0xC0, 0xC0, 0xC0));
    contact->setPalette(silver);

    // The presets menu on "Select" and on the tray icon; the icon shown.
    auto* menu = new QMenu(&window);
    menu->addAction(QStringLiteral("\u0641\u0639\u0644\u064A"));
    menu->addAction(QStringLiteral("\u0686\u0643\u0020\u0648\u0020\u0628\u0627\u0646\u0643"));
    select->setMenu(menu);
    auto* tray = new QSystemTrayIcon(icon, &window);
    tray->setToolTip(QStringLiteral("Korvane"));
    tray->setContextMenu(menu);
    tray->show();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    connect->setFocus();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    bool empty = false;
    bool quitOnShow = false;
    for (int i = 1; i < argc; ++i) {
        empty = empty || std::strcmp(argv[i], "--empty") == 0;
        quitOnShow = quitOnShow || std::strcmp(argv[i], "--quit-on-show") == 0;
    }
    QWidget window;
    if (empty) {
        window.setFixedSize(785, 525);
        window.setWindowTitle(QStringLiteral("floor"));
    } else {
        buildWindow(window);
    }
    if (quitOnShow)
        new korvane::bench::FirstShowProbe(&window);
    window.show();
    return QApplication::exec();
}
