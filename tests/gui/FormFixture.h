// The shared fixture of the GUI tests: a fresh main window, shown offscreen, with message
// boxes and error reports recorded instead of shown.
#pragma once

#include "app/Dialogs.h"
#include "app/Unit1.h"

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

namespace korvane {

struct RecordedBox {
    BoxKind kind;
    QString title;
    QString text;
    // What the box offers behind "Show Details...". Not compared: a test that expects a box
    // names its kind and text, and checks the details on their own.
    QString details{};
    bool operator==(const RecordedBox& o) const {
        return kind == o.kind && title == o.title && text == o.text;
    }
};
void PrintTo(const RecordedBox& box, std::ostream* os);

// A message box ("title" is always the application title).
RecordedBox messageBox(const QString& text);
RecordedBox errorReport(const QString& text);

// Where the tests keep their screenshots: <build>/artifacts, beside the end-to-end tests'.
QString artifactsDir();

class FormFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    TForm1& form() { return *form_; }

    // A component of the window by its objectName; fails the test when missing.
    template <typename T> T* find(const QString& name) {
        T* found = form_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << "no component named " << name.toStdString();
        return found;
    }

    // Left click on a widget, as the user does it (disabled widgets ignore it).
    void click(const QString& name);
    void click(QWidget* widget);
    // Replaces a field's text as if typed.
    void type(const QString& fieldName, const QString& text);

    // The enabled state of Connect, Disconnect, Attach, Detach, Refresh, in that order.
    std::vector<bool> buttonStates();
    static std::vector<bool> connectedState() { return {false, true, true, true, true}; }
    static std::vector<bool> disconnectedState() { return {true, false, false, false, false}; }

    std::vector<RecordedBox> boxes;
    // Each error report that offered an action (recorded in `boxes` too): the offer's words
    // and the action's caption. The action is chosen when acceptOffers is set, else declined
    // as OK does.
    struct RecordedOffer {
        QString offer;
        QString action;
    };
    std::vector<RecordedOffer> offers;
    bool acceptOffers = false;

  private:
    std::unique_ptr<TForm1> form_;
};

} // namespace korvane
