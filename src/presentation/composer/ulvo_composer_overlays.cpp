#include "presentation/composer/ulvo_composer.h"

#include "data/services/voice_recorder.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chat_send_port.h"
#include "presentation/composer/composer_rules.h"
#include "presentation/composer/ulvo_composer_popups.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/widgets/ulvo_icon_button.h"

#include <QGraphicsOpacityEffect>
#include <QTimer>

namespace morvex {

// The composer's overlays: the plus menu, the smiley picker, picking files to attach and the
// voice recording bar.

// --- Plus menu and attachments --------------------------------------------------------------

void UlvoComposer::togglePlusMenu()
{
    if (plusOpen_) {
        closePlusMenu();
        return;
    }
    plusOpen_ = true;
    smileyOpen_ = false;
    if (smileyPopup_)
        closeSmileyPicker();
    refreshButtons();
    QPointer<UlvoComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->plusOpen_)
            self->insertPlusOverlay();
    });
}

void UlvoComposer::insertPlusOverlay()
{
    removePlusOverlay();
    QPointer<UlvoComposer> self(this);
    auto after = [self](auto fn) {
        return [self, fn] {
            if (!self)
                return;
            self->closePlusMenu();
            fn(self.data());
        };
    };
    plusMenu_ = new ComposerPlusMenu(after([](UlvoComposer *c) { c->startRecording(); }),
                                     after([](UlvoComposer *c) { c->attach(true); }),
                                     after([](UlvoComposer *c) { c->attach(false); }), window());
    window()->installEventFilter(this);
    placePopups();
    plusMenu_->show();
    plusMenu_->raise();
}

void UlvoComposer::removePlusOverlay()
{
    if (plusMenu_) {
        plusMenu_->hide();
        plusMenu_->deleteLater();
        plusMenu_ = nullptr;
    }
}

void UlvoComposer::closePlusMenu()
{
    if (!plusOpen_ && !plusMenu_)
        return;
    removePlusOverlay();
    if (plusOpen_) {
        plusOpen_ = false;
        refreshButtons();
    }
}

void UlvoComposer::toggleSmileyPicker()
{
    if (smileyOpen_) {
        closeSmileyPicker();
        return;
    }
    if (!smileyPickerFactory_)
        return; // the picker comes with its own view
    closePlusMenu();
    smileyOpen_ = true;
    refreshButtons();
    QPointer<UlvoComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->smileyOpen_)
            return;
        if (self->smileyPopup_)
            delete self->smileyPopup_;
        self->smileyPopup_ = self->smileyPickerFactory_(
            [self](const QString &name) {
                if (self)
                    self->insertSmileyToken(name);
            },
            [self] {
                if (self)
                    self->closeSmileyPicker();
            },
            self->handset_, self->window());
        if (self->smileyPopup_) {
            self->smileyPopup_->setFixedWidth(self->box_->width());
            self->placePopups();
            self->smileyPopup_->show();
            self->smileyPopup_->raise();
        }
    });
}

void UlvoComposer::closeSmileyPicker()
{
    if (!smileyOpen_ && !smileyPopup_)
        return;
    if (smileyPopup_) {
        smileyPopup_->hide();
        smileyPopup_->deleteLater();
        smileyPopup_ = nullptr;
    }
    smileyOpen_ = false;
    refreshButtons();
}

void UlvoComposer::placePopups()
{
    QWidget *win = window();
    if (!win || win == this)
        return;
    if (plusMenu_) {
        const QPoint tl = plus_->mapTo(win, QPoint(0, 0));
        // The card's bottom-left corner 10 px above the button; the widget has shadow room.
        const QSize s = plusMenu_->sizeHint();
        plusMenu_->setGeometry(tl.x() - 10, tl.y() - 10 - (s.height() - 10), s.width(), s.height());
    }
    if (recBar_) {
        const QPoint marker = box_->mapTo(win, QPoint(0, 0));
        const QSize s = recBar_->sizeHint();
        recBar_->setGeometry(marker.x() + 16 - 10, marker.y() - 4 - (s.height() - 10), s.width(),
                             s.height());
    }
    if (smileyPopup_) {
        const QPoint tl = box_->mapTo(win, QPoint(0, 0));
        const int h = smileyPopup_->sizeHint().height();
        smileyPopup_->setGeometry(tl.x(), tl.y() - 4 - h, smileyPopup_->width(), h);
    }
}

void UlvoComposer::attach(bool imagesOnly)
{
    tasks_.spawn("[Composer] attach", attachTask(imagesOnly));
}

QCoro::Task<void> UlvoComposer::attachTask(bool imagesOnly)
{
    if (!port_ || !port_->state().activeChatJid)
        co_return;
    QList<FileHandle> files;
    if (imagesOnly) {
        files = co_await guarded(tasks_, pickAttachImages(window()));
    } else if (auto one =
                   co_await guarded(tasks_, AttachFilePicker::current().pickFile(window()))) {
        files.append(*one);
    }
    if (files.isEmpty() || !attach_)
        co_return;
    attach_->stage(files);
}

// --- Recording ----------------------------------------------------------------------------------

void UlvoComposer::startRecording()
{
    tasks_.spawn("[Composer] start recording", startRecordingTask());
}

QCoro::Task<void> UlvoComposer::startRecordingTask()
{
    if (recording_)
        co_return;
    const AppLocalizations &t = AppLocalizations::of(this);
    // On this platform there is no microphone permission to ask: a missing input device is
    // what stops a recording, and that is a failure to start, not a refusal.
    if (!recorder_->hasPermission()) {
        notify(t.composer_recordFailed());
        co_return;
    }
    bool started = false;
    try {
        co_await guarded(tasks_, recorder_->start());
        started = true;
    } catch (const std::exception &) {
        started = false;
    }
    if (!started) {
        notify(t.composer_recordFailed());
        co_return;
    }
    closePlusMenu();
    recording_ = true;
    field_->setEnabled(false);
    setBoxDimmed(true);
    refreshSend();
    update();
    QPointer<UlvoComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->recording_)
            self->insertRecOverlay();
    });
}

void UlvoComposer::insertRecOverlay()
{
    removeRecOverlay();
    QPointer<UlvoComposer> self(this);
    recBar_ = new ComposerRecordingBar(
        [self] {
            if (self)
                self->stopRecording();
        },
        [self] {
            if (self)
                self->cancelRecording();
        },
        window());
    window()->installEventFilter(this);
    placePopups();
    recBar_->show();
    recBar_->raise();
}

void UlvoComposer::setBoxDimmed(bool dimmed)
{
    if (!dimmed) {
        box_->setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(box_);
    effect->setOpacity(0.5);
    box_->setGraphicsEffect(effect);
}

void UlvoComposer::removeRecOverlay()
{
    if (recBar_) {
        recBar_->hide();
        recBar_->deleteLater();
        recBar_ = nullptr;
    }
}

void UlvoComposer::stopRecording()
{
    if (!recording_)
        return;
    removeRecOverlay();
    recording_ = false;
    field_->setEnabled(true);
    setBoxDimmed(false);
    refreshSend();
    update();
    try {
        const QString path = recorder_->stop();
        if (port_)
            port_->dispatch(SendVoiceMessage {path});
    } catch (const std::exception &e) {
        reportTaskFailure("[Composer] stop recording", QString::fromUtf8(e.what()));
    }
}

void UlvoComposer::cancelRecording()
{
    if (!recording_)
        return;
    recorder_->cancel();
    removeRecOverlay();
    recording_ = false;
    field_->setEnabled(true);
    setBoxDimmed(false);
    refreshSend();
    update();
}

} // namespace morvex
