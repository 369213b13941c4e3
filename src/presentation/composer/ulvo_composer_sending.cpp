#include "presentation/composer/ulvo_composer.h"

#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chat_send_port.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/composer/composer_rules.h"
#include "presentation/composer/ulvo_composer_popups.h"
#include "presentation/theme/motion.h"
#include "presentation/widgets/ulvo_icon_button.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>

namespace morvex {

// What the composer does with what is typed: the text, the chat states it sends, its keys and
// sending the message with the staged files.

namespace {
const QString kComposing = QStringLiteral("composing");
const QString kPaused = QStringLiteral("paused");
const QString kActive = QStringLiteral("active");
const QString kGone = QStringLiteral("gone");

bool isEnterKeyEvent(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
} // namespace

// --- Text ---------------------------------------------------------------------------------------

void UlvoComposer::setFieldText(const QString &text)
{
    programmatic_ = true;
    if (field_->toPlainText() != text)
        field_->setPlainText(text);
    QTextCursor cur = field_->textCursor();
    cur.movePosition(QTextCursor::End);
    field_->setTextCursor(cur);
    programmatic_ = false;
    refreshSend();
    relayout();
}

void UlvoComposer::onFieldEdited()
{
    refreshSend();
    if (field_->wantedHeight() != field_->height())
        relayout();
    if (programmatic_)
        return;
    if (!inputs_.editing)
        sendTyping(field_->toPlainText());
}

void UlvoComposer::insertChar(const QString &text)
{
    QTextCursor cur = field_->textCursor();
    const bool hasCaret = field_->hasFocus() || cur.position() != 0 || cur.hasSelection();
    const TextInsertion ins = insertAt(field_->toPlainText(), hasCaret ? cur.selectionStart() : -1,
                                       hasCaret ? cur.selectionEnd() : -1, text);
    programmatic_ = true;
    field_->setPlainText(ins.text);
    cur = field_->textCursor();
    cur.setPosition(ins.caret);
    field_->setTextCursor(cur);
    programmatic_ = false;
    field_->setFocus(Qt::OtherFocusReason);
    refreshSend();
    relayout();
    if (!inputs_.editing)
        sendTyping(ins.text);
}

void UlvoComposer::insertMention()
{
    insertChar(QStringLiteral("@"));
}

void UlvoComposer::insertSmileyToken(const QString &name)
{
    const QString token = u':' + name + u':';
    QTextCursor cur = field_->textCursor();
    const TextInsertion ins =
        insertAt(field_->toPlainText(), cur.selectionStart(), cur.selectionEnd(), token);
    programmatic_ = true;
    field_->setPlainText(ins.text);
    cur = field_->textCursor();
    cur.setPosition(ins.caret);
    field_->setTextCursor(cur);
    programmatic_ = false;
    closeSmileyPicker();
    field_->setFocus(Qt::OtherFocusReason);
    refreshSend();
    relayout();
    sendTyping(ins.text); // also while editing
}

// --- Chat states --------------------------------------------------------------------------------

void UlvoComposer::sendTyping(const QString &text)
{
    if (!port_)
        return;
    const std::optional<QString> jid = port_->state().activeChatJid;
    if (!jid || jid->isEmpty() || inputs_.isSelfChat)
        return;
    pausedTimer_.cancel();
    if (!text.isEmpty()) {
        QPointer<UlvoComposer> self(this);
        const QString chat = *jid;
        pausedTimer_.start(kPausedAfter, [self, chat] {
            if (self && self->port_)
                self->port_->sendChatState(chat, kPaused);
        });
        port_->sendChatState(*jid, kComposing);
    } else {
        port_->sendChatState(*jid, kPaused);
    }
}

void UlvoComposer::leaveTyping(const QString &jid)
{
    pausedTimer_.cancel();
    if (!jid.isEmpty() && port_)
        port_->sendChatState(jid, kGone);
}

void UlvoComposer::applyComposerSeed(const std::optional<QString> &previous)
{
    const std::optional<QString> &seed = inputs_.composerSeed;
    if (!seed || seed->isEmpty() || seed == previous)
        return;
    if (field_->toPlainText().isEmpty()) {
        setFieldText(*seed);
        seeded_ = true;
        field_->setFocus(Qt::OtherFocusReason);
    }
    QPointer<UlvoComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->inputs_.onSeedConsumed)
            self->inputs_.onSeedConsumed();
    });
}

// --- Keys ---------------------------------------------------------------------------------------

bool UlvoComposer::onComposerKey(QKeyEvent *event)
{
    if (recording_)
        return false;
    if (!isEnterKeyEvent(event) || (event->modifiers() & Qt::ShiftModifier))
        return false;
    if (sending_)
        return true; // a second Enter while sending neither sends nor breaks the line
    submit();
    return true;
}

bool UlvoComposer::isForeignEditableFocused() const
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || focus == field_)
        return false;
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        if (qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) ||
            qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
            w->property("morvexEditable").toBool())
            return true;
        if (auto *combo = qobject_cast<QComboBox *>(w); combo && combo->isEditable())
            return true;
    }
    return false;
}

bool UlvoComposer::onGlobalKey(QKeyEvent *event)
{
    GlobalKeyFacts facts;
    facts.mounted =
        isVisible() && !inputs_.chatJid.isEmpty() && !(attach_ && attach_->hasPending());
    facts.recording = recording_;
    facts.keyDownOrRepeat = event->type() == QEvent::KeyPress;
    facts.fieldFocused = field_->hasFocus();
    facts.routeCurrent = QApplication::activeModalWidget() == nullptr &&
        QApplication::activePopupWidget() == nullptr && window()->isActiveWindow();
    facts.foreignEditableFocused = isForeignEditableFocused();
    facts.modifiers = event->modifiers();
    facts.text = event->text();
    if (!acceptGlobalKey(facts))
        return false;
    insertChar(event->text());
    return true;
}

bool UlvoComposer::dismissComposerOverlay()
{
    ComposerEscFlags flags;
    flags.mounted = isVisible();
    flags.staged = attach_ && attach_->hasPending();
    flags.plusOpen = plusOpen_;
    flags.smileyOpen = smileyOpen_;
    flags.recording = recording_;
    flags.editing = port_ && port_->state().editingMessage;
    flags.replying = port_ && port_->state().replyingTo;
    switch (composerEscAction(flags)) {
    case ComposerEscAction::None:
        return false;
    case ComposerEscAction::CancelStaging:
        attach_->cancel();
        break;
    case ComposerEscAction::ClosePlusMenu:
        closePlusMenu();
        break;
    case ComposerEscAction::CloseSmileyPicker:
        closeSmileyPicker();
        break;
    case ComposerEscAction::CancelRecording:
        cancelRecording();
        break;
    case ComposerEscAction::EndEdit:
        port_->dispatch(CancelReply {});
        setFieldText(QString());
        break;
    case ComposerEscAction::EndReply:
        port_->dispatch(CancelReply {});
        break;
    }
    return true;
}

bool UlvoComposer::eventFilter(QObject *watched, QEvent *event)
{
    // A press outside the open menu closes it and still reaches what it lands on.
    if (event->type() == QEvent::MouseButtonPress && plusMenu_ && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (w->window() == window() && !plusMenu_->isAncestorOf(w) && w != plusMenu_ &&
            w != plus_) {
            QPointer<UlvoComposer> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->closePlusMenu();
            });
        }
    }
    if (event->type() == QEvent::MouseButtonPress && smileyPopup_ && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (w->window() == window() && !smileyPopup_->isAncestorOf(w) && w != smileyPopup_ &&
            w != smiley_) {
            QPointer<UlvoComposer> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->closeSmileyPicker();
            });
        }
    }
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && watched == window())
        placePopups();
    return false;
}

// --- Sending ------------------------------------------------------------------------------------

void UlvoComposer::runPulse()
{
    pulseAnim_->stop();
    const int ms = Motion::duration(kPulseMs);
    if (ms == 0) {
        pulse_ = 1;
        update();
        return;
    }
    pulse_ = 0;
    pulseAnim_->setDuration(ms);
    pulseAnim_->start();
}

void UlvoComposer::submit()
{
    if (sending_)
        return;
    if (attach_ && attach_->hasPending()) {
        tasks_.spawn("[Composer] send files", sendPendingAttach());
        return;
    }
    tasks_.spawn("[Composer] submit", submitMessage(field_->toPlainText()));
}

QCoro::Task<void> UlvoComposer::sendPendingAttach()
{
    if (!attach_ || !port_)
        co_return;
    runPulse();
    co_await guarded(tasks_, attach_->send(*port_));
}

QCoro::Task<void> UlvoComposer::submitMessage(QString raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty() || sending_ || !port_) {
        emit submitFinished();
        co_return;
    }
    QPointer<UlvoComposer> self(this);
    sending_ = true;
    refreshSend();
    runPulse();
    const QString chat = inputs_.chatJid;
    const ChatState &state = port_->state();
    if (state.activeChatJid)
        port_->sendChatState(*state.activeChatJid, kActive);
    if (state.editingMessage) {
        port_->dispatch(EditMessage {raw});
        setFieldText(QString());
        sending_ = false;
        refreshSend();
        emit submitFinished();
        co_return;
    }
    const MessagePtr reply = state.replyingTo;
    SendHandoff *handoff = SendHandoffScope::maybeOf(this);
    if (!handoff) {
        setFieldText(QString());
    } else {
        handoff->begin([self, chat] {
            if (self && self->inputs_.chatJid == chat)
                self->setFieldText(QString());
        });
    }
    const std::optional<QString> replyId = reply ? reply->stanzaId : std::nullopt;
    bool failed = false;
    try {
        co_await guarded(tasks_, port_->submitMessage(text, replyId));
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed) {
        if (SendHandoff *h = SendHandoffScope::maybeOf(this))
            h->end();
        // The text belongs to the chat it was written for, which may no longer be open.
        if (inputs_.chatJid == chat)
            setFieldText(raw);
        else
            unsentTexts_.insert(chat, raw);
    }
    sending_ = false;
    refreshSend();
    emit submitFinished();
}

} // namespace morvex
