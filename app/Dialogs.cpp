// The message box, the error report and the handler guard. Boxes go to the recorder when one
// is installed (tests), otherwise they are shown modally.
#include "app/Dialogs.h"

#include "app/Application.h"
#include "app/WindowFit.h"
#include "connection/DbError.h"
#include "connection/ErrorDetails.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <algorithm>
#include <exception>
#include <utility>

namespace korvane {

namespace {

DetailedBoxRecorder& recorder() {
    static DetailedBoxRecorder r;
    return r;
}

OfferAnswerer& answerer() {
    static OfferAnswerer a;
    return a;
}

// The box's text as the user reads, selects and copies it, and as a screen reader reads it:
// exactly the text, with no break hints in it. A long path with no spaces wraps by layout
// instead: at a word boundary where the line has one, anywhere in a word where it has none.
// Qt's own box label wraps only at word boundaries (a path runs past its edge, cut off).
// QLabel sets its text document's wrap mode each time it lays the text out afresh, so the
// mode is set again after that, before any size is measured or the text painted.
class BoxText : public QLabel {
  public:
    BoxText(const QString& text, const QLabel& like, QWidget* parent) : QLabel(text, parent) {
        setObjectName(QStringLiteral("BoxText"));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(like.alignment());
        setContentsMargins(like.contentsMargins());
        setIndent(like.indent());
        setTextInteractionFlags(like.textInteractionFlags()); // selectable, as the style has it
    }

    int heightForWidth(int width) const override {
        wrapAnywhere();
        return QLabel::heightForWidth(width);
    }
    QSize sizeHint() const override {
        wrapAnywhere();
        return QLabel::sizeHint();
    }
    // As narrow as a comfortable line (or the text, when shorter), not one character: the box
    // takes its width from here.
    QSize minimumSizeHint() const override {
        wrapAnywhere();
        int natural = 0;
        for (const QString& line : text().split(u'\n'))
            natural = std::max(natural, fontMetrics().horizontalAdvance(line));
        const QMargins margins = contentsMargins();
        natural += margins.left() + margins.right() + std::max(indent(), 0) + 2 * margin() + 1;
        const int comfortable = fontMetrics().averageCharWidth() * 60;
        return {std::min(natural, comfortable), QLabel::minimumSizeHint().height()};
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        wrapAnywhere();
        QLabel::paintEvent(event);
    }

  private:
    void wrapAnywhere() const {
        (void)QLabel::heightForWidth(std::max(1, width())); // lays out afresh when it must
        for (QTextDocument* document : findChildren<QTextDocument*>()) {
            QTextOption option = document->defaultTextOption();
            if (option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
                option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                document->setDefaultTextOption(option);
            }
        }
    }
};

// A box that grows once on the screen (its details shown) stays on its screen: Qt widens and
// lengthens it where it stands, past the screen's edge when it stood near one. Its first
// sizes, before it is first painted, are Qt's to place.
class StayOnScreen : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QWidget*>(watched);
        if (!box)
            return false;
        if (event->type() == QEvent::Paint)
            painted_ = true;
        if (event->type() == QEvent::Resize && painted_ && box->isVisible() && box->screen()) {
            const QRect frame = box->frameGeometry();
            const QPoint inside = keepInside(frame, box->screen()->availableGeometry());
            if (inside != frame.topLeft())
                box->move(box->pos() + (inside - frame.topLeft()));
        }
        return false;
    }

  private:
    bool painted_ = false;
};

// Qt's box as this program shows it: the text in a BoxText in place of Qt's label (which
// keeps the same text, hidden: the box's own text, as its accessible description reads it),
// and the details, when given, with room to read them. Qt lays the box out afresh when its
// parts or its style change, with its own label; the BoxText takes the label's place again
// each time, before the box is sized.
class Box : public QMessageBox {
  public:
    Box(Icon icon, const QString& text, const QString& details)
        : QMessageBox(icon, applicationTitle(), text, QMessageBox::Ok, QApplication::activeWindow()) {
        // Over the active window when there is one; when the main window is hidden in the
        // tray the box stands alone and must not end the application when it closes.
        setAttribute(Qt::WA_QuitOnClose, false);
        if (!details.isEmpty()) {
            installEventFilter(new StayOnScreen(this));
            setDetailedText(details); // the "Show Details..." button
            giveDetailsRoom();
        }
        openBoxes().append(this);
    }
    ~Box() override { openBoxes().removeAll(this); }

    static QList<QPointer<Box>>& openBoxes() {
        static QList<QPointer<Box>> boxes;
        return boxes;
    }

  protected:
    // Ctrl+C with nothing selected (the focus on a button) copies the box's text exactly, and
    // the offer's words under it; Qt does so only on Windows. A selection in the text or the
    // details is copied by the widget that holds it.
    void keyPressEvent(QKeyEvent* event) override {
        const auto* details = findChild<QTextEdit*>();
        if (event->matches(QKeySequence::Copy) &&
            !(details && details->isVisible() && details->textCursor().hasSelection())) {
            QString copied = text();
            if (!informativeText().isEmpty())
                copied += u'\n' + informativeText();
            QGuiApplication::clipboard()->setText(copied);
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void showEvent(QShowEvent* event) override {
        placeText();
        QMessageBox::showEvent(event); // sizes the box
    }
    void changeEvent(QEvent* event) override {
        QMessageBox::changeEvent(event);
        if (placeText() && isVisible())
            setText(text()); // sizes the box again, with the BoxText in place
    }

  private:
    // True when the BoxText had to take the label's place (again).
    bool placeText() {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label || !layout() || layout()->indexOf(label) < 0)
            return false;
        if (!text_)
            text_ = new BoxText(text(), *label, this);
        text_->setText(text());
        QLayoutItem* old = layout()->replaceWidget(label, text_);
        delete old;
        label->hide();
        text_->show();
        return true;
    }

    // Qt gives the details a fixed 100 pixels and the box's width: a few lines. Here: a dozen
    // lines and a line of 80 characters, within half the screen's height and its width less
    // the box's margins.
    void giveDetailsRoom() {
        auto* view = findChild<QTextEdit*>();
        if (!view)
            return;
        const QFontMetrics metrics = view->fontMetrics();
        const QRect screen =
            (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->availableGeometry();
        view->setFixedHeight(
            std::min(metrics.lineSpacing() * 12 + 2 * view->frameWidth() + 8, screen.height() / 2));
        view->setMinimumWidth(std::min(metrics.averageCharWidth() * 80, screen.width() - 64));
    }

    QPointer<BoxText> text_;
};

void showBox(BoxKind kind, const QString& text, const QString& details) {
    const QString title = applicationTitle();
    if (recorder()) {
        recorder()(kind, title, text, details);
        return;
    }
    Box box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, text, details);
    box.exec();
}

} // namespace

void closeOpenBoxes() {
    for (const QPointer<Box>& box : Box::openBoxes())
        if (box && box->isVisible())
            box->done(QMessageBox::Ok); // as OK: an offer declined, its action not taken
}

void ShowMessage(const QString& text, const QString& details) {
    showBox(BoxKind::Message, text, details);
}

void ShowErrorReport(const QString& text, const QString& details) {
    showBox(BoxKind::Error, withTrailingFullStop(text), details);
}

bool ShowErrorOffer(const QString& text, const QString& details, const QString& offer,
                    const QString& action) {
    const QString title = applicationTitle();
    const QString shown = withTrailingFullStop(text);
    if (recorder()) {
        recorder()(BoxKind::Error, title, shown, details);
        return answerer() && answerer()(offer, action);
    }
    Box box(QMessageBox::Critical, shown, details);
    box.setInformativeText(offer);
    QPushButton* const chosen = box.addButton(action, QMessageBox::DestructiveRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == chosen;
}

QString withTrailingFullStop(const QString& text) {
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

void runGuarded(const std::function<void()>& handler) {
    // Qt lets no exception cross its event loop, so every wired handler runs in here and an
    // escaping exception ends only that handler.
    try {
        handler();
    } catch (const DbError& e) {
        ShowErrorReport(e.message(), errorDetails(e.records()));
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("An unexpected failure ended the action"));
    }
}

void setBoxRecorder(BoxRecorder r) {
    if (!r) {
        recorder() = {};
        return;
    }
    recorder() = [r = std::move(r)](BoxKind kind, const QString& title, const QString& text, const QString&) {
        r(kind, title, text);
    };
}

void setDetailedBoxRecorder(DetailedBoxRecorder r) {
    recorder() = std::move(r);
}

void setOfferAnswerer(OfferAnswerer a) {
    answerer() = std::move(a);
}

} // namespace korvane
