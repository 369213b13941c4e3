/*
 * Runs the composer's popups, file picking and voice recording on state shared through the host.
 * Opening sets a flag at once and creates the popup at the next turn of the event loop, where the
 * flag is checked again, so a close in between cancels it. Closing drops the popup and clears the
 * flag. Recording starts in a task, locks the field while it lasts, and ends through stop, which
 * dispatches the voice message, or cancel, which discards it.
 */
#include "presentation/composer/ulvo_composer_overlays.h"

#include "data/services/voice_recorder.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chat_send_port.h"
#include "presentation/composer/composer_edit.h"
#include "presentation/composer/composer_rules.h"
#include "presentation/composer/ulvo_composer_popups.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/widgets/ulvo_icon_button.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QTimer>

namespace morvex {

namespace {
// Hides now but deletes later, because the call often comes from a handler of the popup itself,
// which must outlive that handler. Nulling the pointer makes the popup count as gone straight
// away.
template<typename Popup> void dropOverlayPopup(QPointer<Popup> &popup)
{
    if (popup) {
        popup->hide();
        popup->deleteLater();
        popup = nullptr;
    }
}
} // namespace

ComposerOverlays::ComposerOverlays(ComposerHost &host, std::unique_ptr<VoiceRecorder> recorder,
                                   SmileyPickerFactory smileyPicker)
    : host_(host), recorder_(std::move(recorder)), smileyPickerFactory_(std::move(smileyPicker))
{ }

// Defined here because destroying the unique_ptr needs the complete VoiceRecorder type, which the
// header only forward-declares.
ComposerOverlays::~ComposerOverlays() = default;

QWidget *ComposerOverlays::plusMenu() const
{
    return plusMenu_;
}

QWidget *ComposerOverlays::recordingBar() const
{
    return recBar_;
}

// The flag is passed as a member pointer so that its value is read when the timer fires. Toggling
// the plus menu twice within one turn leaves plusOpen false, and the queued insert does nothing.
void ComposerOverlays::insertLater(bool ComposerFlags::*flag, void (ComposerOverlays::*insert)())
{
    QPointer<QWidget> self(host_.view_);
    QTimer::singleShot(0, host_.view_, [self, this, flag, insert] {
        if (self && host_.flags_.*flag)
            (this->*insert)();
    });
}

void ComposerOverlays::showPopup(QWidget *popup)
{
    // Placed before it is shown, so that it does not appear at a wrong position first.
    placePopups();
    popup->show();
    popup->raise();
}

void ComposerOverlays::removePopups()
{
    dropOverlayPopup(plusMenu_);
    dropOverlayPopup(recBar_);
    if (smileyPopup_)
        delete smileyPopup_;
}

void ComposerOverlays::disposeRecorder()
{
    recorder_->dispose();
}

// --- Plus menu and attachments --------------------------------------------------------------

void ComposerOverlays::togglePlusMenu()
{
    if (host_.flags_.plusOpen) {
        closePlusMenu();
        return;
    }
    host_.flags_.plusOpen = true;
    // Clearing the flag also stops a picker that is queued but not yet created; closeSmileyPicker
    // below deals with one that exists.
    host_.flags_.smileyOpen = false;
    if (smileyPopup_)
        closeSmileyPicker();
    host_.refreshButtons();
    insertLater(&ComposerFlags::plusOpen, &ComposerOverlays::insertPlusOverlay);
}

void ComposerOverlays::insertPlusOverlay()
{
    // Open, close and open again within one turn queues two inserts that both find the flag set;
    // the second replaces the first's menu here.
    dropOverlayPopup(plusMenu_);
    QPointer<QWidget> self(host_.view_);
    // Wraps each menu action so that the menu closes before the action runs. The wrapper itself is
    // stored in the menu, and stays valid during fn() because the menu is only deleted later.
    auto after = [self, this](auto fn) {
        return [self, this, fn] {
            if (!self)
                return;
            closePlusMenu();
            fn();
        };
    };
    QWidget *win = host_.view_->window();
    plusMenu_ =
        new ComposerPlusMenu(after([this] { startRecording(); }), after([this] { attach(true); }),
                             after([this] { attach(false); }), win);
    // Lets the composer's filter see the window's moves and resizes, which placePopups must
    // follow. Installing the same filter again does not make it run twice.
    win->installEventFilter(host_.view_);
    showPopup(plusMenu_);
}

void ComposerOverlays::closePlusMenu()
{
    // Either one may be set alone: the flag before the queued insert has run, or the popup after
    // the flag was cleared.
    if (!host_.flags_.plusOpen && !plusMenu_)
        return;
    dropOverlayPopup(plusMenu_);
    if (host_.flags_.plusOpen) {
        host_.flags_.plusOpen = false;
        host_.refreshButtons();
    }
}

void ComposerOverlays::toggleSmileyPicker()
{
    if (host_.flags_.smileyOpen) {
        closeSmileyPicker();
        return;
    }
    if (!smileyPickerFactory_)
        return; // the picker comes with its own view
    closePlusMenu();
    host_.flags_.smileyOpen = true;
    host_.refreshButtons();
    QPointer<QWidget> self(host_.view_);
    QTimer::singleShot(0, host_.view_, [self, this] {
        if (!self || !host_.flags_.smileyOpen)
            return;
        if (smileyPopup_)
            delete smileyPopup_;
        smileyPopup_ = smileyPickerFactory_(
            [self, this](const QString &name) {
                if (self)
                    host_.insertSmileyToken(name);
            },
            [self, this] {
                if (self)
                    closeSmileyPicker();
            },
            host_.flags_.handset, host_.view_->window());
        if (smileyPopup_) {
            // The width is set before showPopup, since placePopups keeps the popup's current width
            // and computes only position and height.
            smileyPopup_->setFixedWidth(host_.ui_.box->width());
            showPopup(smileyPopup_);
        }
    });
}

void ComposerOverlays::closeSmileyPicker()
{
    if (!host_.flags_.smileyOpen && !smileyPopup_)
        return;
    dropOverlayPopup(smileyPopup_);
    host_.flags_.smileyOpen = false;
    host_.refreshButtons();
}

void ComposerOverlays::placePopups()
{
    QWidget *win = host_.view_->window();
    // The popups are children of the window, so there is nothing to place them over when the
    // composer is itself the window.
    if (!win || win == host_.view_)
        return;
    if (plusMenu_) {
        const QPoint tl = host_.ui_.plus->mapTo(win, QPoint(0, 0));
        // The card's bottom-left corner 10 px above the button; the widget has shadow room.
        const QSize s = plusMenu_->sizeHint();
        // With the button at (100, 700) and a menu 150 high, the widget goes to (90, 550) and ends
        // at 700. Its 10 px shadow margin puts the card's left edge at 100 and its bottom at 690.
        plusMenu_->setGeometry(tl.x() - 10, tl.y() - 10 - (s.height() - 10), s.width(), s.height());
    }
    if (recBar_) {
        const QPoint marker = host_.ui_.box->mapTo(win, QPoint(0, 0));
        const QSize s = recBar_->sizeHint();
        // The same shadow correction: for a box at (100, 700) and a bar 68 high, the top is 638
        // and the card ends at 696, 4 px above the box and 16 px in from its left.
        recBar_->setGeometry(marker.x() + 16 - 10, marker.y() - 4 - (s.height() - 10), s.width(),
                             s.height());
    }
    if (smileyPopup_) {
        const QPoint tl = host_.ui_.box->mapTo(win, QPoint(0, 0));
        const int h = smileyPopup_->sizeHint().height();
        smileyPopup_->setGeometry(tl.x(), tl.y() - 4 - h, smileyPopup_->width(), h);
    }
}

void ComposerOverlays::onWatchedEvent(QObject *watched, QEvent *event)
{
    // The type check guards the cast below, as a watched object need not be a widget.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *pressed = static_cast<QWidget *>(watched);
        closeOnPressOutside(pressed, plusMenu_, host_.ui_.plus, &ComposerOverlays::closePlusMenu);
        closeOnPressOutside(pressed, smileyPopup_, host_.ui_.smiley,
                            &ComposerOverlays::closeSmileyPicker);
    }
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        watched == host_.view_->window())
        placePopups();
}

// The popup's own button is left out because its click toggles: closing on the press would make
// the click that follows open the popup again. The popup is compared separately, since
// isAncestorOf is false for the widget itself.
void ComposerOverlays::closeOnPressOutside(QWidget *pressed, QWidget *popup,
                                           UlvoComposerIconButton *button,
                                           void (ComposerOverlays::*close)())
{
    // The press still reaches what it lands on.
    if (!popup || pressed->window() != host_.view_->window() || popup->isAncestorOf(pressed) ||
        pressed == popup || pressed == button)
        return;
    QPointer<QWidget> self(host_.view_);
    QTimer::singleShot(0, host_.view_, [self, this, close] {
        if (self)
            (this->*close)();
    });
}

void ComposerOverlays::attach(bool imagesOnly)
{
    host_.tasks_.spawn("[Composer] attach", attachTask(imagesOnly));
}

QCoro::Task<void> ComposerOverlays::attachTask(bool imagesOnly)
{
    if (!host_.port_ || !host_.port_->state().activeChatJid)
        co_return;
    QList<FileHandle> files;
    if (imagesOnly) {
        files = co_await guarded(host_.tasks_, pickAttachImages(host_.view_->window()));
    } else if (auto one = co_await guarded(
                   host_.tasks_, AttachFilePicker::current().pickFile(host_.view_->window()))) {
        files.append(*one);
    }
    // Nothing chosen ends here. The controller is checked after the wait because it may have been
    // destroyed while the picker was open.
    if (files.isEmpty() || !host_.attach_)
        co_return;
    host_.attach_->stage(files);
}

// --- Recording ----------------------------------------------------------------------------------

void ComposerOverlays::startRecording()
{
    host_.tasks_.spawn("[Composer] start recording", startRecordingTask());
}

QCoro::Task<void> ComposerOverlays::startRecordingTask()
{
    if (host_.flags_.recording)
        co_return;
    const AppLocalizations &t = AppLocalizations::of(host_.view_);
    // On this platform there is no microphone permission to ask: a missing input device is
    // what stops a recording, and that is a failure to start, not a refusal.
    if (!recorder_->hasPermission()) {
        host_.notify(t.composer_recordFailed());
        co_return;
    }
    // A failed start leaves the flags, the field and the box untouched, so the notice is all that
    // has to be done.
    bool started = false;
    try {
        co_await guarded(host_.tasks_, recorder_->start());
        started = true;
    } catch (const std::exception &) {
        started = false;
    }
    if (!started) {
        host_.notify(t.composer_recordFailed());
        co_return;
    }
    closePlusMenu();
    // From here on endRecording must undo each step: the flag, the disabled field, the dimming and
    // the bar.
    host_.flags_.recording = true;
    host_.ui_.field->setEnabled(false);
    setBoxDimmed(true);
    host_.refreshSend();
    host_.view_->update();
    insertLater(&ComposerFlags::recording, &ComposerOverlays::insertRecOverlay);
}

void ComposerOverlays::insertRecOverlay()
{
    dropOverlayPopup(recBar_);
    QPointer<QWidget> self(host_.view_);
    QWidget *win = host_.view_->window();
    recBar_ = new ComposerRecordingBar(
        [self, this] {
            if (self)
                stopRecording();
        },
        [self, this] {
            if (self)
                cancelRecording();
        },
        win);
    win->installEventFilter(host_.view_);
    showPopup(recBar_);
}

void ComposerOverlays::setBoxDimmed(bool dimmed)
{
    QWidget *box = host_.ui_.box;
    if (!dimmed) {
        // The box owns its effect, so setting null deletes it and restores full opacity.
        box->setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(box);
    effect->setOpacity(0.5);
    box->setGraphicsEffect(effect);
}

void ComposerOverlays::endRecording()
{
    dropOverlayPopup(recBar_);
    host_.flags_.recording = false;
    host_.ui_.field->setEnabled(true);
    setBoxDimmed(false);
    host_.refreshSend();
    host_.view_->update();
}

void ComposerOverlays::stopRecording()
{
    if (!host_.flags_.recording)
        return;
    // The interface is restored first, so an exception from stop() still leaves the field usable;
    // in that case no message is dispatched and the failure is reported.
    endRecording();
    try {
        const QString path = recorder_->stop();
        if (host_.port_)
            host_.port_->dispatch(SendVoiceMessage {path});
    } catch (const std::exception &e) {
        reportTaskFailure("[Composer] stop recording", QString::fromUtf8(e.what()));
    }
}

void ComposerOverlays::cancelRecording()
{
    // Makes the call harmless when nothing is being recorded.
    if (!host_.flags_.recording)
        return;
    recorder_->cancel();
    endRecording();
}

} // namespace morvex
