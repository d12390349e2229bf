// The GUI tests' fixture: window, box recorder, and the small user actions.
#include "FormFixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

namespace korvane {

void PrintTo(const RecordedBox& box, std::ostream* os) {
    *os << (box.kind == BoxKind::Error ? "error report" : "message") << " titled \""
        << box.title.toStdString() << "\": \"" << box.text.toStdString() << '"';
}

RecordedBox messageBox(const QString& text) {
    return {BoxKind::Message, QStringLiteral("Korvane"), text, {}};
}
RecordedBox errorReport(const QString& text) {
    return {BoxKind::Error, QStringLiteral("Korvane"), text, {}};
}

QString artifactsDir() {
    // The GUI tests are built in <build>/tests/gui.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../artifacts"));
}

void FormFixture::SetUp() {
    setDetailedBoxRecorder(
        [this](BoxKind kind, const QString& title, const QString& text, const QString& details) {
            boxes.push_back({kind, title, text, details});
        });
    setOfferAnswerer([this](const QString& offer, const QString& action) {
        offers.push_back({offer, action});
        return acceptOffers;
    });
    form_ = std::make_unique<TForm1>();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
}

void FormFixture::TearDown() {
    form_.reset();
    setDetailedBoxRecorder({});
    setOfferAnswerer({});
}

void FormFixture::click(const QString& name) {
    click(find<QWidget>(name));
}

void FormFixture::click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton);
}

void FormFixture::type(const QString& fieldName, const QString& text) {
    auto* field = find<QLineEdit>(fieldName);
    ASSERT_NE(field, nullptr);
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
    // keyClicks drops what has no key (some non-Latin text); the field must hold it all.
    if (field->text() != text)
        field->setText(text);
}

std::vector<bool> FormFixture::buttonStates() {
    std::vector<bool> states;
    for (const char* name : {"Button1", "Button2", "Button3", "Button4", "Button5"})
        states.push_back(find<QAbstractButton>(QString::fromLatin1(name))->isEnabled());
    return states;
}

} // namespace korvane
