// The message box, the application-wide error report, and the one guard every wired handler
// runs inside (Qt forbids exceptions through its event loop). Every box can carry details
// shown behind "Show Details...". Tests install a recorder instead of showing modal boxes.
#pragma once

#include <QString>
#include <functional>

class QObject;
class QWidget;

namespace korvane {

enum class BoxKind { Message, Error };

// Modal box with one OK button, titled with the application title; details, when given,
// behind "Show Details...".
void ShowMessage(const QString& text, const QString& details = {});

// The error report: the text with the full-stop rule applied, error icon, one OK button,
// and the details behind "Show Details...".
void ShowErrorReport(const QString& text, const QString& details = {});

// The error report offering one further action beside OK: the text with the full-stop rule,
// the offer's words under it (what the action does and what it costs), the details behind
// "Show Details...". OK is the default and the Escape button, so Enter never takes the
// action by accident. True only when the user chose the action's button.
bool ShowErrorOffer(const QString& text, const QString& details, const QString& offer, const QString& action);

// Closes every box still open as its OK (or Escape) would: each box's caller goes on with
// that answer. The main window's close calls it, so that no box outlives the window.
void closeOpenBoxes();

// A full stop is added when the last character's code is above U+002E (so letters gain one;
// '.', ')', ' ' do not). Pure.
QString withTrailingFullStop(const QString& text);

// Runs a handler; any exception that leaves it is shown by the error report (a data-access
// failure with its records and hint as details) and the program goes on.
void runGuarded(const std::function<void()>& handler);

// Test seam: when set, boxes are handed to the recorder instead of being shown.
using BoxRecorder = std::function<void(BoxKind kind, const QString& title, const QString& text)>;
void setBoxRecorder(BoxRecorder recorder);
// The same, with the details the box offers behind "Show Details...".
using DetailedBoxRecorder =
    std::function<void(BoxKind kind, const QString& title, const QString& text, const QString& details)>;
void setDetailedBoxRecorder(DetailedBoxRecorder recorder);
// With a recorder installed, an offer is recorded as an error report and this answers it
// (true: the action). Without an answerer the offer is declined, as OK does.
using OfferAnswerer = std::function<bool(const QString& offer, const QString& action)>;
void setOfferAnswerer(OfferAnswerer answerer);

} // namespace korvane
