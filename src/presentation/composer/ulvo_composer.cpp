#include "presentation/composer/ulvo_composer.h"

#include "data/services/voice_recorder.h"
#include "domain/text_bounds.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chat_send_port.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/composer/composer_rules.h"
#include "presentation/composer/ulvo_attach_bar.h"
#include "presentation/composer/ulvo_composer_controls.h"
#include "presentation/composer/ulvo_composer_popups.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/key_router.h"
#include "presentation/widgets/ulvo_snackbar.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace morvex {

namespace {
constexpr int kGlowRoom = 3; // around the box for the focus glow
constexpr int kTypingStrip = 20;

bool isEnterKey(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

TextStyle fieldStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.text, .height = 1.4, .size = 14});
}
} // namespace

// --- Field --------------------------------------------------------------------------------------

ComposerEdit::ComposerEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    setCursorWidth(1);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
}

int ComposerEdit::wantedHeight() const
{
    const QFontMetricsF fm(font());
    const qreal lines = std::max<qreal>(1, document()->size().height());
    const int h = int(std::ceil(lines * fm.lineSpacing() + 2 * document()->documentMargin())) + 8;
    return std::min(h, kMaxHeight);
}

QSize ComposerEdit::sizeHint() const
{
    return QSize(200, wantedHeight());
}

QSize ComposerEdit::minimumSizeHint() const
{
    return QSize(40, wantedHeight());
}

void ComposerEdit::keyPressEvent(QKeyEvent *event)
{
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    if (isEnterKey(event)) {
        // Shift+Enter (and Enter while sending) is a line break, never a paragraph of its own.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerEdit::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    emit focusChanged(true);
}

void ComposerEdit::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    emit focusChanged(false);
}

// --- Composer -----------------------------------------------------------------------------------

UlvoComposer::UlvoComposer(ChatSendPort *port, UlvoAttachController *attach,
                           UlvoComposerInputs inputs, QWidget *parent)
    : UlvoComposer(port, attach, std::move(inputs), Options {}, parent)
{ }

UlvoComposer::UlvoComposer(ChatSendPort *port, UlvoAttachController *attach,
                           UlvoComposerInputs inputs, Options options, QWidget *parent)
    : QWidget(parent), port_(port), attach_(attach), inputs_(std::move(inputs)),
      scheduler_(options.scheduler ? options.scheduler : &Scheduler::system()),
      recorder_(options.recorder ? std::move(options.recorder) : std::make_unique<VoiceRecorder>()),
      smileyPickerFactory_(std::move(options.smileyPicker)), pausedTimer_(*scheduler_, this)
{
    setAttribute(Qt::WA_TranslucentBackground);
    build();

    pulseAnim_ = new QVariantAnimation(this);
    pulseAnim_->setStartValue(0.0);
    pulseAnim_->setEndValue(1.0);
    pulseAnim_->setEasingCurve(Motion::linear());
    connect(pulseAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        pulse_ = v.toReal();
        update();
    });

    if (inputs_.escOverlays) {
        esc_ = std::make_unique<EscOverlayRegistration>(
            inputs_.escOverlays, [this] { return dismissComposerOverlay(); });
        esc_->open();
        if (auto *router = dynamic_cast<KeyRouter *>(inputs_.escOverlays)) {
            keyRouter_ = router;
            router->setTextKeyHandler(this, [this](QKeyEvent *e) { return onGlobalKey(e); });
        }
    }
    bindAttach();
    qApp->installEventFilter(this);
    refreshContext();
    refreshHint();
    refreshTrayOrField();
    refreshButtons();
    typing_->setLabel(inputs_.typingText);
    applyComposerSeed(std::nullopt);

    QPointer<UlvoComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (self->inputs_.editing || self->inputs_.replyingTo || self->seeded_)
            self->field_->setFocus(Qt::OtherFocusReason);
        else if (self->field_->hasFocus())
            self->field_->clearFocus();
    });
}

UlvoComposer::~UlvoComposer()
{
    qApp->removeEventFilter(this);
    removePlusOverlay();
    removeRecOverlay();
    if (smileyPopup_)
        delete smileyPopup_;
    unbindAttach();
    leaveTyping(inputs_.chatJid);
    if (esc_)
        esc_->close();
    if (auto *router = qobject_cast<KeyRouter *>(keyRouter_.data()))
        router->clearTextKeyHandler(this);
    pausedTimer_.cancel();
    recorder_->dispose();
    tasks_.close();
}

void UlvoComposer::build()
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const AppLocalizations &t = AppLocalizations::of(this);

    box_ = new QWidget(this);
    box_->setAttribute(Qt::WA_TranslucentBackground);
    boxLayout_ = new QVBoxLayout(box_);
    boxLayout_->setContentsMargins(6, 6, 6, 4);
    boxLayout_->setSpacing(2);

    contextBar_ = new UlvoContextBar(box_);
    contextBar_->hide();
    boxLayout_->addWidget(contextBar_);

    fieldRow_ = new QWidget(box_);
    fieldRowLayout_ = new QHBoxLayout(fieldRow_);
    fieldRowLayout_->setContentsMargins(4, 0, 0, 0);
    fieldRowLayout_->setSpacing(6);
    field_ = new ComposerEdit(fieldRow_);
    field_->setFont(fieldStyle(c).font());
    QPalette pal = field_->palette();
    pal.setColor(QPalette::Text, c.text);
    pal.setColor(QPalette::PlaceholderText, c.textMuted);
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, withAlpha(c.accent, 0.35));
    pal.setColor(QPalette::HighlightedText, c.text);
    field_->setPalette(pal);
    field_->setFixedHeight(field_->wantedHeight());
    field_->onKey = [this](QKeyEvent *e) { return onComposerKey(e); };
    fieldRowLayout_->addWidget(field_, 1);
    boxLayout_->addWidget(fieldRow_);
    connect(field_, &QPlainTextEdit::textChanged, this, &UlvoComposer::onFieldEdited);
    connect(field_, &ComposerEdit::focusChanged, this, [this] { update(); });

    buttonRow_ = new QWidget(box_);
    buttonLayout_ = new QHBoxLayout(buttonRow_);
    buttonLayout_->setContentsMargins(0, 0, 0, 0);
    buttonLayout_->setSpacing(2);
    plus_ = new UlvoComposerIconButton(
        QStringLiteral("plus"), t.composer_attach(), [this] { togglePlusMenu(); }, 32, 18,
        buttonRow_);
    lock_ = new UlvoComposerIconButton(QStringLiteral("lock"), t.composer_encrypted(), {}, 32, 18,
                                       buttonRow_);
    smiley_ = new UlvoComposerIconButton(
        QStringLiteral("smile"), t.composer_emoji(), [this] { toggleSmileyPicker(); }, 32, 18,
        buttonRow_);
    mention_ = new UlvoComposerIconButton(
        QStringLiteral("at-sign"), t.composer_mention(), [this] { insertMention(); }, 32, 18,
        buttonRow_);
    buttonLayout_->addWidget(plus_);
    buttonLayout_->addWidget(lock_);
    buttonLayout_->addWidget(smiley_);
    buttonLayout_->addWidget(mention_);
    buttonLayout_->addStretch(1);
    send_ = new UlvoSendButton([this] { submit(); }, false, 32, buttonRow_);
    send_->setToolTip(t.composer_send());
    buttonLayout_->addWidget(send_);
    boxLayout_->addWidget(buttonRow_);

    typing_ = new UlvoComposerTyping(this);
}

bool UlvoComposer::fieldFocused() const
{
    return field_->hasFocus() || (attach_ && attach_->captionFocused());
}

QWidget *UlvoComposer::plusMenu() const
{
    return plusMenu_;
}

QWidget *UlvoComposer::recordingBar() const
{
    return recBar_;
}

void UlvoComposer::applyHandset()
{
    const ScreenMetrics m = ScreenMetrics::of(this);
    const bool handset = UlvoLayout::phoneChatInsetPanels(m);
    const int tap = int(UlvoLayout::touchTapSize(m));
    for (UlvoComposerIconButton *b : {plus_, lock_, smiley_, mention_})
        b->setFixedSize(tap, tap);
    if (handset != handset_ || send_->isOrb() != handset) {
        handset_ = handset;
        if (handset) {
            buttonLayout_->removeWidget(send_);
            send_->setParent(fieldRow_);
            send_->setOrb(true, int(UlvoLayout::phoneSendSizeOf(m)));
            fieldRowLayout_->addWidget(send_, 0, Qt::AlignBottom);
        } else {
            fieldRowLayout_->removeWidget(send_);
            send_->setParent(buttonRow_);
            send_->setOrb(false, 32);
            buttonLayout_->addWidget(send_);
        }
        send_->show();
    }
    refreshButtons();
}

void UlvoComposer::showEvent(QShowEvent *)
{
    if (!firstShown_) {
        firstShown_ = true;
        applyHandset();
        relayout();
    }
}

int UlvoComposer::wantedHeight() const
{
    const QMarginsF pad = UlvoLayout::composerFootPadding(ScreenMetrics::of(this));
    const qreal below = UlvoLayout::composerBelowTyping(ScreenMetrics::of(this));
    return int(std::ceil(pad.top() + kGlowRoom + box_->layout()->sizeHint().height() +
                         kTypingStrip + below));
}

void UlvoComposer::relayout()
{
    const ScreenMetrics m = ScreenMetrics::of(this);
    const QMarginsF pad = UlvoLayout::composerFootPadding(m);
    const qreal below = UlvoLayout::composerBelowTyping(m);
    field_->setFixedHeight(field_->wantedHeight());
    const int boxH = box_->layout()->sizeHint().height();
    const int left = int(pad.left()) + kGlowRoom;
    const int right = int(pad.right()) + kGlowRoom;
    const int typingTop = height() - int(below) - kTypingStrip;
    const int boxTop = typingTop - boxH;
    box_->setGeometry(left, boxTop, std::max(0, width() - left - right), boxH);
    typing_->setGeometry(left + 4, typingTop, std::max(0, width() - left - right - 4),
                         kTypingStrip);
    const int wanted = wantedHeight();
    if (wanted != lastWanted_) {
        lastWanted_ = wanted;
        updateGeometry();
        emit wantedHeightChanged();
    }
    placePopups();
    update();
}

void UlvoComposer::resizeEvent(QResizeEvent *)
{
    applyHandset();
    relayout();
}

void UlvoComposer::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    const ScreenMetrics m = ScreenMetrics::of(this);
    const qreal radius = UlvoLayout::composerCornerRadius(m);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(box_->geometry());
    const ComposerGlow glow = composerGlow(fieldFocused(), pulse_);
    if (recording_)
        p.setOpacity(0.5);
    UlvoBoxDecoration d;
    d.fill = c.fieldFill;
    d.borderColor = glow.lit ? c.accent : c.fieldBorder;
    d.borderWidth = 1;
    d.radius = radius;
    if (handset_)
        d.shadows.append(
            UlvoShadow {QColor(0, 0, 0, qRound(255 * (dark ? 0.38 : 0.10))), QPointF(0, 4), 18, 0});
    if (glow.lit && glow.alpha > 0)
        d.shadows.append(
            UlvoShadow {withAlpha(c.accent, glow.alpha), QPointF(0, 0), 0, glow.spread});
    UlvoPaint::paintBox(p, box, d);
}

// --- Inputs -------------------------------------------------------------------------------------

void UlvoComposer::setInputs(UlvoComposerInputs next)
{
    const UlvoComposerInputs old = inputs_;
    inputs_ = std::move(next);
    bool askFocus = false;
    // 1. Another chat.
    if (old.chatJid != inputs_.chatJid) {
        leaveTyping(old.chatJid);
        // A text whose send failed while another chat was open comes back with its chat.
        setFieldText(unsentTexts_.take(inputs_.chatJid));
        if (field_->hasFocus())
            field_->clearFocus();
        closePlusMenu();
        if (attach_)
            attach_->cancel();
    }
    // 2. The Esc register (the attach controller is swapped with setAttachController).
    if (old.escOverlays != inputs_.escOverlays) {
        if (esc_)
            esc_->close();
        esc_.reset();
        if (auto *router = qobject_cast<KeyRouter *>(keyRouter_.data()))
            router->clearTextKeyHandler(this);
        if (inputs_.escOverlays) {
            esc_ = std::make_unique<EscOverlayRegistration>(
                inputs_.escOverlays, [this] { return dismissComposerOverlay(); });
            esc_->open();
            if (auto *router = dynamic_cast<KeyRouter *>(inputs_.escOverlays)) {
                keyRouter_ = router;
                router->setTextKeyHandler(this, [this](QKeyEvent *e) { return onGlobalKey(e); });
            }
        }
    }
    // 3. A new message to edit: its text goes into the field.
    if (inputs_.editing && (!old.editing || old.editing->localId != inputs_.editing->localId)) {
        setFieldText(inputs_.editing->body);
        askFocus = true;
    }
    // 4. A new message to answer.
    const QString oldReply = old.replyingTo ? old.replyingTo->localId : QString();
    if (inputs_.replyingTo && inputs_.replyingTo->localId != oldReply)
        askFocus = true;
    // 5. A draft handed over.
    applyComposerSeed(old.composerSeed);
    // 6.
    if (askFocus)
        field_->setFocus(Qt::OtherFocusReason);

    typing_->setLabel(inputs_.typingText);
    refreshContext();
    refreshHint();
    refreshButtons();
    refreshSend();
    relayout();
}

void UlvoComposer::setAttachController(UlvoAttachController *attach)
{
    if (attach_ == attach)
        return;
    unbindAttach();
    attach_ = attach;
    bindAttach();
    refreshTrayOrField();
}

void UlvoComposer::bindAttach()
{
    if (!attach_)
        return;
    attach_->bindComposer([this] { setFieldText(QString()); },
                          [this] { return field_->toPlainText(); });
    connect(attach_, &UlvoAttachController::changed, this, &UlvoComposer::onAttachChanged);
    connect(attach_, &UlvoAttachController::captionFocusChanged, this, [this] { update(); });
    connect(attach_, &UlvoAttachController::sendIncomplete, this, &UlvoComposer::onSendIncomplete);
}

void UlvoComposer::unbindAttach()
{
    if (!attach_)
        return;
    disconnect(attach_, nullptr, this, nullptr);
    attach_->unbindComposer();
}

void UlvoComposer::onAttachChanged()
{
    refreshTrayOrField();
    refreshButtons();
    refreshSend();
    relayout();
}

void UlvoComposer::onSendIncomplete(const AttachSendResult &result)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    QStringList parts;
    if (!result.unreadable.isEmpty())
        parts << t.composer_attachUnreadable() + result.unreadable.join(QStringLiteral(", "));
    if (!result.tooLarge.isEmpty())
        parts << t.composer_attachTooLarge() + result.tooLarge.join(QStringLiteral(", "));
    if (!parts.isEmpty())
        notify(parts.join(QStringLiteral("\n")));
}

void UlvoComposer::notify(const QString &text)
{
    UlvoSnackbar::show(this, text);
}

void UlvoComposer::refreshContext()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    QPointer<UlvoComposer> self(this);
    auto cancel = [self] {
        if (self && self->port_)
            self->port_->dispatch(CancelReply {});
    };
    if (inputs_.editing) {
        contextBar_->setContent(t.composer_editingMessage(), inputs_.editing->body, cancel);
        contextBar_->show();
    } else if (inputs_.replyingTo) {
        contextBar_->setContent(replyLabel(t, inputs_.peerName, inputs_.replyingTo->isOutgoing),
                                inputs_.replyingTo->body, cancel);
        contextBar_->show();
    } else {
        contextBar_->hide();
    }
}

void UlvoComposer::changeEvent(QEvent *e)
{
    // The hint, the context bar and the buttons' tooltips are the language's.
    if (e->type() == QEvent::LanguageChange) {
        const AppLocalizations &t = AppLocalizations::of(this);
        const std::pair<UlvoComposerIconButton *, QString> buttons[] = {
            {plus_, t.composer_attach()},
            {lock_, t.composer_encrypted()},
            {smiley_, t.composer_emoji()},
            {mention_, t.composer_mention()}};
        for (const auto &[button, text] : buttons) {
            button->setToolTip(text);
            button->setAccessibleName(text);
        }
        refreshContext();
        refreshHint();
        refreshSend();
    }
    QWidget::changeEvent(e);
}

void UlvoComposer::refreshHint()
{
    field_->setPlaceholderText(composerHint(AppLocalizations::of(this), inputs_.isSelfChat,
                                            bool(inputs_.editing), bool(inputs_.replyingTo),
                                            inertBidiText(inputs_.peerName)));
}

void UlvoComposer::refreshSend()
{
    const bool staged = attach_ && attach_->hasPending();
    send_->setSendEnabled(composerSendEnabled(sending_, recording_, staged, field_->toPlainText()));
    send_->setEdit(bool(inputs_.editing));
    send_->setToolTip(inputs_.editing ? AppLocalizations::of(this).composer_saveEdit()
                                      : AppLocalizations::of(this).composer_send());
}

void UlvoComposer::refreshTrayOrField()
{
    const bool staged = attach_ && attach_->hasPending();
    if (staged && !attachBar_) {
        QPointer<UlvoComposer> self(this);
        attachBar_ = new UlvoAttachBar(
            attach_,
            [self] {
                if (self && self->attach_)
                    self->attach_->cancel();
            },
            [self] {
                if (self)
                    self->tasks_.spawn("[Composer] send files", self->sendPendingAttach());
            },
            box_);
        boxLayout_->insertWidget(boxLayout_->indexOf(fieldRow_), attachBar_);
        attachBar_->show();
    } else if (!staged && attachBar_) {
        const bool hadFocus = attach_ && attach_->captionFocused();
        if (attach_)
            attach_->setCaptionFocused(false);
        attachBar_->hide();
        attachBar_->deleteLater();
        attachBar_ = nullptr;
        if (hadFocus)
            field_->setFocus(Qt::OtherFocusReason);
    }
    // The field's row stays for the handset send button; only the field goes.
    field_->setVisible(!staged);
    fieldRow_->setVisible(!staged || handset_);
    refreshSend();
}

void UlvoComposer::refreshButtons()
{
    lock_->setVisible(inputs_.showSecureAndMention && !inputs_.isSelfChat);
    mention_->setVisible(inputs_.showSecureAndMention);
    // No picker plugged in: no smiley button that opens nothing.
    smiley_->setVisible(bool(smileyPickerFactory_));
    plus_->setActive(plusOpen_);
    smiley_->setActive(smileyOpen_);
    const bool staged = attach_ && attach_->hasPending();
    // On handsets the send button sits in the field's row; with files staged there is no field.
    if (handset_ && staged && send_->parentWidget() != buttonRow_) {
        fieldRowLayout_->removeWidget(send_);
        send_->setParent(buttonRow_);
        buttonLayout_->addWidget(send_);
        send_->show();
    } else if (handset_ && !staged && send_->parentWidget() != fieldRow_) {
        buttonLayout_->removeWidget(send_);
        send_->setParent(fieldRow_);
        fieldRowLayout_->addWidget(send_, 0, Qt::AlignBottom);
        send_->show();
    }
}

} // namespace morvex
