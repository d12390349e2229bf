// The message box, the application-wide error report, and the one guard every wired handler
// runs inside (Qt forbids exceptions through its event loop). Tests install a recorder
// instead of showing modal boxes.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace korvane {

enum class BoxKind { Message, Error };

// Modal box with one OK button, titled with the application title.
void ShowMessage(const QString& text);

// The error report: the text with the full-stop rule applied, error icon, one OK button.
void ShowErrorReport(const QString& text);

// A full stop is added when the last character's code is above U+002E (so letters gain one;
// '.', ')', ' ' do not). Pure.
QString withTrailingFullStop(const QString& text);

// Runs a handler; any exception that leaves it is shown by the error report and the
// program goes on.
void runGuarded(const std::function<void()>& handler);

// Test seam: when set, boxes are handed to the recorder instead of being shown.
using BoxRecorder = std::function<void(BoxKind kind, const QString& title, const QString& text)>;
void setBoxRecorder(BoxRecorder recorder);

} // namespace korvane
