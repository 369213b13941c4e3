#include "presentation/composer/ulvo_composer_sending.h"

#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chat_send_port.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/composer/composer_edit.h"
#include "presentation/composer/composer_rules.h"
#include "presentation/theme/motion.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <QVariantAnimation>

namespace morvex {

namespace {
const QString kComposing = QStringLiteral("composing");
const QString kPaused = QStringLiteral("paused");
const QString kActive = QStringLiteral("active");
const QString kGone = QStringLiteral("gone");
} // namespace

ComposerSending::ComposerSending(ComposerHost &host, Scheduler &scheduler)
    : host_(host), pausedTimer_(scheduler, host.view_)
{
    pulseAnim_ = new QVariantAnimation(host_.view_);
    pulseAnim_->setStartValue(0.0);
    pulseAnim_->setEndValue(1.0);
    pulseAnim_->setEasingCurve(Motion::linear());
    pulseSteps_ = QObject::connect(pulseAnim_, &QVariantAnimation::valueChanged, host_.view_,
                                   [this](const QVariant &v) {
                                       pulse_ = v.toReal();
                                       host_.view_->update();
                                   });
    fieldEdits_ = QObject::connect(host_.ui_.field, &QPlainTextEdit::textChanged, host_.view_,
                                   [this] { onFieldEdited(); });
    host_.ui_.field->onKey = [this](QKeyEvent *e) { return onComposerKey(e); };
}

ComposerSending::~ComposerSending()
{
    QObject::disconnect(pulseSteps_);
    QObject::disconnect(fieldEdits_);
    host_.ui_.field->onKey = nullptr;
}

void ComposerSending::stop()
{
    pausedTimer_.cancel();
}

// --- Text ---------------------------------------------------------------------------------------

void ComposerSending::setFieldText(const QString &text)
{
    ComposerEdit *field = host_.ui_.field;
    host_.flags_.programmatic = true;
    if (field->toPlainText() != text)
        field->setPlainText(text);
    QTextCursor cur = field->textCursor();
    cur.movePosition(QTextCursor::End);
    field->setTextCursor(cur);
    host_.flags_.programmatic = false;
    host_.refreshSend();
    host_.relayout();
}

void ComposerSending::onFieldEdited()
{
    ComposerEdit *field = host_.ui_.field;
    host_.refreshSend();
    if (field->wantedHeight() != field->height())
        host_.relayout();
    if (host_.flags_.programmatic)
        return;
    if (!host_.inputs_.editing)
        sendTyping(field->toPlainText());
}

void ComposerSending::applyInsertion(const QString &text, int caret)
{
    ComposerEdit *field = host_.ui_.field;
    host_.flags_.programmatic = true;
    field->setPlainText(text);
    QTextCursor cur = field->textCursor();
    cur.setPosition(caret);
    field->setTextCursor(cur);
    host_.flags_.programmatic = false;
}

void ComposerSending::insertChar(const QString &text)
{
    ComposerEdit *field = host_.ui_.field;
    const QTextCursor cur = field->textCursor();
    const bool hasCaret = field->hasFocus() || cur.position() != 0 || cur.hasSelection();
    const TextInsertion ins = insertAt(field->toPlainText(), hasCaret ? cur.selectionStart() : -1,
                                       hasCaret ? cur.selectionEnd() : -1, text);
    applyInsertion(ins.text, ins.caret);
    field->setFocus(Qt::OtherFocusReason);
    host_.refreshSend();
    host_.relayout();
    if (!host_.inputs_.editing)
        sendTyping(ins.text);
}

void ComposerSending::insertMention()
{
    insertChar(QStringLiteral("@"));
}

void ComposerSending::insertSmileyToken(const QString &name)
{
    ComposerEdit *field = host_.ui_.field;
    const QString token = u':' + name + u':';
    const QTextCursor cur = field->textCursor();
    const TextInsertion ins =
        insertAt(field->toPlainText(), cur.selectionStart(), cur.selectionEnd(), token);
    applyInsertion(ins.text, ins.caret);
    host_.closeSmileyPicker();
    field->setFocus(Qt::OtherFocusReason);
    host_.refreshSend();
    host_.relayout();
    sendTyping(ins.text); // also while editing
}

// --- Chat states --------------------------------------------------------------------------------

void ComposerSending::sendTyping(const QString &text)
{
    ChatSendPort *port = host_.port_;
    if (!port)
        return;
    const std::optional<QString> jid = port->state().activeChatJid;
    if (!jid || jid->isEmpty() || host_.inputs_.isSelfChat)
        return;
    pausedTimer_.cancel();
    if (!text.isEmpty()) {
        QPointer<QWidget> self(host_.view_);
        const QString chat = *jid;
        pausedTimer_.start(kPausedAfter, [self, port, chat] {
            if (self && port)
                port->sendChatState(chat, kPaused);
        });
        port->sendChatState(*jid, kComposing);
    } else {
        port->sendChatState(*jid, kPaused);
    }
}

void ComposerSending::leaveTyping(const QString &jid)
{
    pausedTimer_.cancel();
    if (!jid.isEmpty() && host_.port_)
        host_.port_->sendChatState(jid, kGone);
}

void ComposerSending::switchChat(const QString &from, const QString &to)
{
    leaveTyping(from);
    // A text whose send failed while another chat was open comes back with its chat.
    setFieldText(unsentTexts_.take(to));
}

void ComposerSending::applyComposerSeed(const std::optional<QString> &previous)
{
    const std::optional<QString> &seed = host_.inputs_.composerSeed;
    if (!seed || seed->isEmpty() || seed == previous)
        return;
    if (host_.ui_.field->toPlainText().isEmpty()) {
        setFieldText(*seed);
        seeded_ = true;
        host_.ui_.field->setFocus(Qt::OtherFocusReason);
    }
    QPointer<QWidget> self(host_.view_);
    QTimer::singleShot(0, host_.view_, [self, this] {
        if (self && host_.inputs_.onSeedConsumed)
            host_.inputs_.onSeedConsumed();
    });
}

// --- Keys ---------------------------------------------------------------------------------------

bool ComposerSending::onComposerKey(QKeyEvent *event)
{
    if (host_.flags_.recording)
        return false;
    if (!ComposerEdit::isEnterKey(event) || (event->modifiers() & Qt::ShiftModifier))
        return false;
    if (host_.flags_.sending)
        return true; // a second Enter while sending neither sends nor breaks the line
    submit();
    return true;
}

bool ComposerSending::isForeignEditableFocused() const
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || focus == host_.ui_.field)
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

bool ComposerSending::onGlobalKey(QKeyEvent *event)
{
    const auto &attach = host_.attach_;
    GlobalKeyFacts facts;
    facts.mounted = host_.view_->isVisible() && !host_.inputs_.chatJid.isEmpty() &&
        !(attach && attach->hasPending());
    facts.recording = host_.flags_.recording;
    facts.keyDownOrRepeat = event->type() == QEvent::KeyPress;
    facts.fieldFocused = host_.ui_.field->hasFocus();
    facts.routeCurrent = QApplication::activeModalWidget() == nullptr &&
        QApplication::activePopupWidget() == nullptr && host_.view_->window()->isActiveWindow();
    facts.foreignEditableFocused = isForeignEditableFocused();
    facts.modifiers = event->modifiers();
    facts.text = event->text();
    if (!acceptGlobalKey(facts))
        return false;
    insertChar(event->text());
    return true;
}

bool ComposerSending::dismissComposerOverlay()
{
    ChatSendPort *port = host_.port_;
    ComposerEscFlags flags;
    flags.mounted = host_.view_->isVisible();
    flags.staged = host_.attach_ && host_.attach_->hasPending();
    flags.plusOpen = host_.flags_.plusOpen;
    flags.smileyOpen = host_.flags_.smileyOpen;
    flags.recording = host_.flags_.recording;
    flags.editing = port && port->state().editingMessage;
    flags.replying = port && port->state().replyingTo;
    switch (composerEscAction(flags)) {
    case ComposerEscAction::None:
        return false;
    case ComposerEscAction::CancelStaging:
        host_.attach_->cancel();
        break;
    case ComposerEscAction::ClosePlusMenu:
        host_.closePlusMenu();
        break;
    case ComposerEscAction::CloseSmileyPicker:
        host_.closeSmileyPicker();
        break;
    case ComposerEscAction::CancelRecording:
        host_.cancelRecording();
        break;
    case ComposerEscAction::EndEdit:
        port->dispatch(CancelReply {});
        setFieldText(QString());
        break;
    case ComposerEscAction::EndReply:
        port->dispatch(CancelReply {});
        break;
    }
    return true;
}

// --- Sending ------------------------------------------------------------------------------------

void ComposerSending::runPulse()
{
    pulseAnim_->stop();
    const int ms = Motion::duration(kPulseMs);
    if (ms == 0) {
        pulse_ = 1;
        host_.view_->update();
        return;
    }
    pulse_ = 0;
    pulseAnim_->setDuration(ms);
    pulseAnim_->start();
}

void ComposerSending::submit()
{
    if (host_.flags_.sending)
        return;
    if (host_.attach_ && host_.attach_->hasPending()) {
        sendStagedFiles();
        return;
    }
    host_.tasks_.spawn("[Composer] submit", submitMessage(host_.ui_.field->toPlainText()));
}

void ComposerSending::sendStagedFiles()
{
    host_.tasks_.spawn("[Composer] send files", sendPendingAttach());
}

QCoro::Task<void> ComposerSending::sendPendingAttach()
{
    if (!host_.attach_ || !host_.port_)
        co_return;
    runPulse();
    co_await guarded(host_.tasks_, host_.attach_->send(*host_.port_));
}

QCoro::Task<void> ComposerSending::submitMessage(QString raw)
{
    ChatSendPort *port = host_.port_;
    const QString text = raw.trimmed();
    if (text.isEmpty() || host_.flags_.sending || !port) {
        host_.submitEnded();
        co_return;
    }
    QPointer<QWidget> self(host_.view_);
    host_.flags_.sending = true;
    host_.refreshSend();
    runPulse();
    const QString chat = host_.inputs_.chatJid;
    const ChatState &state = port->state();
    if (state.activeChatJid)
        port->sendChatState(*state.activeChatJid, kActive);
    if (state.editingMessage) {
        port->dispatch(EditMessage {raw});
        setFieldText(QString());
        host_.flags_.sending = false;
        host_.refreshSend();
        host_.submitEnded();
        co_return;
    }
    const MessagePtr reply = state.replyingTo;
    SendHandoff *handoff = SendHandoffScope::maybeOf(host_.view_);
    if (!handoff) {
        setFieldText(QString());
    } else {
        handoff->begin([self, this, chat] {
            if (self && host_.inputs_.chatJid == chat)
                setFieldText(QString());
        });
    }
    const std::optional<QString> replyId = reply ? reply->stanzaId : std::nullopt;
    bool failed = false;
    try {
        co_await guarded(host_.tasks_, port->submitMessage(text, replyId));
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed) {
        if (SendHandoff *h = SendHandoffScope::maybeOf(host_.view_))
            h->end();
        // The text belongs to the chat it was written for, which may no longer be open.
        if (host_.inputs_.chatJid == chat)
            setFieldText(raw);
        else
            unsentTexts_.insert(chat, raw);
    }
    host_.flags_.sending = false;
    host_.refreshSend();
    host_.submitEnded();
}

} // namespace morvex
