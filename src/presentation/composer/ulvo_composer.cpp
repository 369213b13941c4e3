/*
 * Lays out and paints the message box at the foot of the chat and ties its widgets to two parts,
 * the overlays and the sending, which reach back through the ComposerHost base. New inputs arrive
 * whole through setInputs, which compares them with the old ones, acts on the differences and then
 * refreshes the widgets. The refresh methods derive what is shown from inputs_, flags_ and the
 * attach controller, and relayout comes after them because they can change the height. Key
 * handlers and the attach controller's signals are unhooked in the destructor before the parts go.
 */
#include "presentation/composer/ulvo_composer.h"

#include "data/services/voice_recorder.h"
#include "domain/text_bounds.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chat_send_port.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/composer/composer_rules.h"
#include "presentation/composer/ulvo_attach_bar.h"
#include "presentation/composer/ulvo_composer_controls.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/key_router.h"
#include "presentation/widgets/ulvo_snackbar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace morvex {

namespace {
// Added to both side paddings and to the wanted height. The glow is painted by the composer itself
// outside the box, so without this room it would be cut off at the widget's edge.
constexpr int kGlowRoom = 3; // around the box for the focus glow
// Height of the typing line. It is counted even while the line is empty, so the box does not jump
// when a label appears.
constexpr int kTypingStrip = 20;

TextStyle fieldStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.text, .height = 1.4, .size = 14});
}
} // namespace

UlvoComposer::UlvoComposer(ChatSendPort *port, UlvoAttachController *attach,
                           UlvoComposerInputs inputs, QWidget *parent)
    : UlvoComposer(port, attach, std::move(inputs), Options {}, parent)
{ }

// The overlays are built in the initializer list, before build() has made any widget, so their
// constructor gets a host whose ui_ is not filled yet. A recorder given in the options is moved
// into them; without one a VoiceRecorder is made here.
UlvoComposer::UlvoComposer(ChatSendPort *port, UlvoAttachController *attach,
                           UlvoComposerInputs inputs, Options options, QWidget *parent)
    : QWidget(parent), ComposerHost(this, port, std::move(inputs)),
      overlays_(std::make_unique<ComposerOverlays>(
          host(),
          options.recorder ? std::move(options.recorder) : std::make_unique<VoiceRecorder>(),
          std::move(options.smileyPicker)))
{
    attach_ = attach;
    setAttribute(Qt::WA_TranslucentBackground);
    build();
    // Built after build(), so the field and the buttons exist by the time the sending gets the
    // host. The calls below that use sending_ depend on this order.
    sending_ = std::make_unique<ComposerSending>(
        host(), options.scheduler ? *options.scheduler : Scheduler::system());

    registerKeys();
    bindAttach();
    qApp->installEventFilter(this);
    refreshContext();
    refreshHint();
    refreshTrayOrField();
    refreshButtons();
    ui_.typing->setLabel(inputs_.typingText);
    // No earlier inputs exist at this point, so nullopt takes the place of the old seed that
    // setInputs passes here.
    sending_->applyComposerSeed(std::nullopt);

    // Focus is settled one turn of the event loop later, after the caller has finished placing the
    // composer. With an edit, a reply or a seeded draft the field takes the focus; otherwise a
    // focus it got by itself is given up.
    QPointer<UlvoComposer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (self->inputs_.editing || self->inputs_.replyingTo || self->sending_->seeded())
            self->ui_.field->setFocus(Qt::OtherFocusReason);
        else if (self->ui_.field->hasFocus())
            self->ui_.field->clearFocus();
    });
}

// The hooks go before the parts they call. The application filter forwards to overlays_, and the
// attach callbacks and key handlers use sending_, so each is removed while both objects still
// exist. The members are destroyed after this body and the child widgets later still, in the
// QWidget base.
UlvoComposer::~UlvoComposer()
{
    qApp->removeEventFilter(this);
    overlays_->removePopups();
    unbindAttach();
    sending_->leaveTyping(inputs_.chatJid);
    unregisterKeys();
    sending_->stop();
    overlays_->disposeRecorder();
    tasks_.close();
}

// Without a register in the inputs nothing is hooked up, and neither Esc nor keys typed elsewhere
// reach the composer by this way.
void UlvoComposer::registerKeys()
{
    if (!inputs_.escOverlays)
        return;
    esc_ = std::make_unique<EscOverlayRegistration>(inputs_.escOverlays,
                                                    [this] { return dismissComposerOverlay(); });
    esc_->open();
    // The register may or may not be a KeyRouter; only a router can also deliver text keys. It is
    // remembered in a QPointer, which turns null if the router is destroyed before the composer.
    if (auto *router = dynamic_cast<KeyRouter *>(inputs_.escOverlays)) {
        keyRouter_ = router;
        router->setTextKeyHandler(this, [this](QKeyEvent *e) { return onGlobalKey(e); });
    }
}

// Works from esc_ and keyRouter_, not from inputs_. When setInputs calls it, inputs_ already names
// the new register, while the handlers still sit in the old one.
void UlvoComposer::unregisterKeys()
{
    esc_.reset();
    if (auto *router = qobject_cast<KeyRouter *>(keyRouter_.data()))
        router->clearTextKeyHandler(this);
}

// Makes the widgets once. Inside the box a vertical layout stacks the context bar, the field's row
// and the button row; the box and the typing line themselves are in no layout and get their
// geometry from relayout.
void UlvoComposer::build()
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const AppLocalizations &t = AppLocalizations::of(this);

    ui_.box = new QWidget(this);
    ui_.box->setAttribute(Qt::WA_TranslucentBackground);
    ui_.boxLayout = new QVBoxLayout(ui_.box);
    ui_.boxLayout->setContentsMargins(6, 6, 6, 4);
    ui_.boxLayout->setSpacing(2);

    ui_.contextBar = new UlvoContextBar(ui_.box);
    ui_.contextBar->hide();
    ui_.boxLayout->addWidget(ui_.contextBar);

    ui_.fieldRow = new QWidget(ui_.box);
    ui_.fieldRowLayout = new QHBoxLayout(ui_.fieldRow);
    ui_.fieldRowLayout->setContentsMargins(4, 0, 0, 0);
    ui_.fieldRowLayout->setSpacing(6);
    ui_.field = new ComposerEdit(ui_.fieldRow);
    ui_.field->setFont(fieldStyle(c).font());
    QPalette pal = ui_.field->palette();
    pal.setColor(QPalette::Text, c.text);
    pal.setColor(QPalette::PlaceholderText, c.textMuted);
    // The base is transparent because the fill behind the text is painted by the composer's own
    // paintEvent.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, withAlpha(c.accent, 0.35));
    pal.setColor(QPalette::HighlightedText, c.text);
    ui_.field->setPalette(pal);
    ui_.field->setFixedHeight(ui_.field->wantedHeight());
    ui_.fieldRowLayout->addWidget(ui_.field, 1);
    ui_.boxLayout->addWidget(ui_.fieldRow);
    // The border and the glow belong to the composer, not to the field, so a change of focus has
    // to repaint the composer.
    connect(ui_.field, &ComposerEdit::focusChanged, this, [this] { update(); });

    ui_.buttonRow = new QWidget(ui_.box);
    ui_.buttonLayout = new QHBoxLayout(ui_.buttonRow);
    ui_.buttonLayout->setContentsMargins(0, 0, 0, 0);
    ui_.buttonLayout->setSpacing(2);
    ui_.plus = new UlvoComposerIconButton(
        QStringLiteral("plus"), t.composer_attach(), [this] { togglePlusMenu(); }, 32, 18,
        ui_.buttonRow);
    // The empty callback makes the lock a mere sign with a tooltip.
    ui_.lock = new UlvoComposerIconButton(QStringLiteral("lock"), t.composer_encrypted(), {}, 32,
                                          18, ui_.buttonRow);
    ui_.smiley = new UlvoComposerIconButton(
        QStringLiteral("smile"), t.composer_emoji(), [this] { toggleSmileyPicker(); }, 32, 18,
        ui_.buttonRow);
    ui_.mention = new UlvoComposerIconButton(
        QStringLiteral("at-sign"), t.composer_mention(), [this] { insertMention(); }, 32, 18,
        ui_.buttonRow);
    ui_.buttonLayout->addWidget(ui_.plus);
    ui_.buttonLayout->addWidget(ui_.lock);
    ui_.buttonLayout->addWidget(ui_.smiley);
    ui_.buttonLayout->addWidget(ui_.mention);
    ui_.buttonLayout->addStretch(1);
    // Starts as the plain 32 pixel button in the button row; applyHandset turns it into the orb
    // and moves it when the metrics call for it.
    ui_.send = new UlvoSendButton([this] { submit(); }, false, 32, ui_.buttonRow);
    ui_.send->setToolTip(t.composer_send());
    ui_.buttonLayout->addWidget(ui_.send);
    ui_.boxLayout->addWidget(ui_.buttonRow);

    ui_.typing = new UlvoComposerTyping(this);
}

// The caption in the tray counts as the field, so the box stays lit when files are staged and the
// focus moves there.
bool UlvoComposer::fieldFocused() const
{
    return ui_.field->hasFocus() || (attach_ && attach_->captionFocused());
}

QWidget *UlvoComposer::plusMenu() const
{
    return overlays_->plusMenu();
}

QWidget *UlvoComposer::recordingBar() const
{
    return overlays_->recordingBar();
}

qreal UlvoComposer::pulseValue() const
{
    return sending_->pulseValue();
}

VoiceRecorder *UlvoComposer::recorder() const
{
    return overlays_->recorder();
}

// Fits the buttons to the current screen metrics. The four icon buttons are resized on each call,
// but the send button changes its parent and shape only when the mode changes or when the button
// and the flag disagree.
void UlvoComposer::applyHandset()
{
    const ScreenMetrics m = ScreenMetrics::of(this);
    const bool handset = UlvoLayout::phoneChatInsetPanels(m);
    const int tap = int(UlvoLayout::touchTapSize(m));
    for (UlvoComposerIconButton *b : {ui_.plus, ui_.lock, ui_.smiley, ui_.mention})
        b->setFixedSize(tap, tap);
    if (handset != flags_.handset || ui_.send->isOrb() != handset) {
        flags_.handset = handset;
        if (handset) {
            ui_.buttonLayout->removeWidget(ui_.send);
            ui_.send->setParent(ui_.fieldRow);
            ui_.send->setOrb(true, int(UlvoLayout::phoneSendSizeOf(m)));
            ui_.fieldRowLayout->addWidget(ui_.send, 0, Qt::AlignBottom);
        } else {
            ui_.fieldRowLayout->removeWidget(ui_.send);
            ui_.send->setParent(ui_.buttonRow);
            ui_.send->setOrb(false, 32);
            ui_.buttonLayout->addWidget(ui_.send);
        }
        // Qt hides a widget when its parent is changed, so it must be shown again after either
        // branch.
        ui_.send->show();
    }
    // The handset branch puts the orb beside the field without asking about staged files;
    // refreshButtons then moves it back to the button row if there are some.
    refreshButtons();
}

// Only the first showing needs this; later changes of size come through resizeEvent.
void UlvoComposer::showEvent(QShowEvent *)
{
    if (!firstShown_) {
        firstShown_ = true;
        applyHandset();
        relayout();
    }
}

// Adds up the same pieces that relayout stacks from the bottom. With a top padding of 8, a box of
// 90 and 10 below the typing line it is 8 + 3 + 90 + 20 + 10 = 131.
int UlvoComposer::wantedHeight() const
{
    const QMarginsF pad = UlvoLayout::composerFootPadding(ScreenMetrics::of(this));
    const qreal below = UlvoLayout::composerBelowTyping(ScreenMetrics::of(this));
    return int(std::ceil(pad.top() + kGlowRoom + ui_.box->layout()->sizeHint().height() +
                         kTypingStrip + below));
}

// Places the box and the typing line upwards from the bottom edge. At a height of 131 with 10
// below and a box of 90, the typing line starts at 101 and the box at 11, which is the top padding
// of 8 plus the glow room.
void UlvoComposer::relayout()
{
    const ScreenMetrics m = ScreenMetrics::of(this);
    const QMarginsF pad = UlvoLayout::composerFootPadding(m);
    const qreal below = UlvoLayout::composerBelowTyping(m);
    // The field's height must be fixed before the box's size hint is read, or the box would be
    // measured with the height of the earlier text.
    ui_.field->setFixedHeight(ui_.field->wantedHeight());
    const int boxH = ui_.box->layout()->sizeHint().height();
    const int left = int(pad.left()) + kGlowRoom;
    const int right = int(pad.right()) + kGlowRoom;
    const int typingTop = height() - int(below) - kTypingStrip;
    const int boxTop = typingTop - boxH;
    ui_.box->setGeometry(left, boxTop, std::max(0, width() - left - right), boxH);
    ui_.typing->setGeometry(left + 4, typingTop, std::max(0, width() - left - right - 4),
                            kTypingStrip);
    const int wanted = wantedHeight();
    // Signals only a real change. The owner may answer by resizing the composer, which leads back
    // here through resizeEvent, and the comparison ends that round.
    if (wanted != lastWanted_) {
        lastWanted_ = wanted;
        updateGeometry();
        emit wantedHeightChanged();
    }
    overlays_->placePopups();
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
    const QRectF box = QRectF(ui_.box->geometry());
    const ComposerGlow glow = composerGlow(fieldFocused(), sending_->pulseValue());
    // Dims the painted box only; the child widgets draw themselves and keep their own opacity.
    if (flags_.recording)
        p.setOpacity(0.5);
    UlvoBoxDecoration d;
    d.fill = c.fieldFill;
    d.borderColor = glow.lit ? c.accent : c.fieldBorder;
    d.borderWidth = 1;
    d.radius = radius;
    // The drop shadow is for handsets. In the dark theme its alpha is 255 * 0.38, rounded to 97.
    if (flags_.handset)
        d.shadows.append(
            UlvoShadow {QColor(0, 0, 0, qRound(255 * (dark ? 0.38 : 0.10))), QPointF(0, 4), 18, 0});
    // The accent border needs only glow.lit, while the ring around it also needs some alpha, so
    // the border can stay lit with no ring drawn.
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
        sending_->switchChat(old.chatJid, inputs_.chatJid);
        if (ui_.field->hasFocus())
            ui_.field->clearFocus();
        closePlusMenu();
        if (attach_)
            attach_->cancel();
    }
    // 2. The Esc register (the attach controller is swapped with setAttachController).
    if (old.escOverlays != inputs_.escOverlays) {
        unregisterKeys();
        registerKeys();
    }
    // 3. A new message to edit: its text goes into the field.
    if (inputs_.editing && (!old.editing || old.editing->localId != inputs_.editing->localId)) {
        sending_->setFieldText(inputs_.editing->body);
        askFocus = true;
    }
    // 4. A new message to answer.
    const QString oldReply = old.replyingTo ? old.replyingTo->localId : QString();
    // A reply that merely persists through a rebuild does not pull the focus back to the field.
    if (inputs_.replyingTo && inputs_.replyingTo->localId != oldReply)
        askFocus = true;
    // 5. A draft handed over.
    sending_->applyComposerSeed(old.composerSeed);
    // 6.
    if (askFocus)
        ui_.field->setFocus(Qt::OtherFocusReason);

    ui_.typing->setLabel(inputs_.typingText);
    refreshContext();
    refreshHint();
    refreshButtons();
    refreshSend();
    // Last, since the context bar and the field's new text both change the box's height.
    relayout();
}

void UlvoComposer::setAttachController(UlvoAttachController *attach)
{
    // Setting the same controller again must not drop and renew its connections.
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
    // The controller gets two callbacks in place of the field: one empties it through the sending,
    // the other reads its text. Both hold a bare this, so unbindComposer has to run before the
    // composer goes.
    attach_->bindComposer([this] { sending_->setFieldText(QString()); },
                          [this] { return ui_.field->toPlainText(); });
    connect(attach_, &UlvoAttachController::changed, this, &UlvoComposer::onAttachChanged);
    connect(attach_, &UlvoAttachController::captionFocusChanged, this, [this] { update(); });
    connect(attach_, &UlvoAttachController::sendIncomplete, this, &UlvoComposer::onSendIncomplete);
}

void UlvoComposer::unbindAttach()
{
    if (!attach_)
        return;
    // Drops all connections from the controller to this object at once, including the lambda,
    // which was connected with this as its context.
    disconnect(attach_, nullptr, this, nullptr);
    attach_->unbindComposer();
}

// The tray is swapped first and the layout done last, because the tray's presence decides where
// the send button sits and how high the box is.
void UlvoComposer::onAttachChanged()
{
    refreshTrayOrField();
    refreshButtons();
    refreshSend();
    relayout();
}

// Puts each kind of failure on its own line with the names joined by commas. If both lists are
// empty, no message is shown.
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
    // The bar keeps this callback, so it holds a guarded pointer. Closing an edit and closing a
    // reply dispatch the same event.
    auto cancel = [self] {
        if (self && self->port_)
            self->port_->dispatch(CancelReply {});
    };
    // An edit takes precedence: if a reply is set as well, only the edit is shown.
    if (inputs_.editing) {
        ui_.contextBar->setContent(t.composer_editingMessage(), inputs_.editing->body, cancel);
        ui_.contextBar->show();
    } else if (inputs_.replyingTo) {
        ui_.contextBar->setContent(replyLabel(t, inputs_.peerName, inputs_.replyingTo->isOutgoing),
                                   inputs_.replyingTo->body, cancel);
        ui_.contextBar->show();
    } else {
        ui_.contextBar->hide();
    }
}

void UlvoComposer::changeEvent(QEvent *e)
{
    // The hint, the context bar and the buttons' tooltips are the language's.
    if (e->type() == QEvent::LanguageChange) {
        const AppLocalizations &t = AppLocalizations::of(this);
        const std::pair<UlvoComposerIconButton *, QString> buttons[] = {
            {ui_.plus, t.composer_attach()},
            {ui_.lock, t.composer_encrypted()},
            {ui_.smiley, t.composer_emoji()},
            {ui_.mention, t.composer_mention()}};
        // The send button is not in the table because its tooltip also depends on whether a
        // message is being edited; refreshSend below sets it.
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

// The name is passed through inertBidiText here because the field draws its placeholder itself,
// whereas the context bar does this to its own texts in setContent.
void UlvoComposer::refreshHint()
{
    ui_.field->setPlaceholderText(composerHint(AppLocalizations::of(this), inputs_.isSelfChat,
                                               bool(inputs_.editing), bool(inputs_.replyingTo),
                                               inertBidiText(inputs_.peerName)));
}

void UlvoComposer::refreshSend()
{
    const bool staged = attach_ && attach_->hasPending();
    ui_.send->setSendEnabled(
        composerSendEnabled(flags_.sending, flags_.recording, staged, ui_.field->toPlainText()));
    ui_.send->setEdit(bool(inputs_.editing));
    ui_.send->setToolTip(inputs_.editing ? AppLocalizations::of(this).composer_saveEdit()
                                         : AppLocalizations::of(this).composer_send());
}

// Creates the tray when the first file is staged and removes it when none are left; while files
// stay staged the existing tray is kept. The callbacks go through a guarded pointer to the
// composer.
void UlvoComposer::refreshTrayOrField()
{
    const bool staged = attach_ && attach_->hasPending();
    if (staged && !ui_.attachBar) {
        QPointer<UlvoComposer> self(this);
        ui_.attachBar = new UlvoAttachBar(
            attach_,
            [self] {
                if (self && self->attach_)
                    self->attach_->cancel();
            },
            [self] {
                if (self)
                    self->sending_->sendStagedFiles();
            },
            ui_.box);
        // Inserted at the index of the field's row. With the context bar at 0 and the row at 1,
        // the tray becomes 1 and the row moves to 2.
        ui_.boxLayout->insertWidget(ui_.boxLayout->indexOf(ui_.fieldRow), ui_.attachBar);
        ui_.attachBar->show();
    } else if (!staged && ui_.attachBar) {
        // Read before the flag is cleared on the next lines, otherwise the focus would never
        // return to the field.
        const bool hadFocus = attach_ && attach_->captionFocused();
        if (attach_)
            attach_->setCaptionFocused(false);
        ui_.attachBar->hide();
        // Deleted later, because this can run inside a callback started by the tray's own cancel
        // button. The pointer is cleared at once, so the next staged file gets a new tray.
        ui_.attachBar->deleteLater();
        ui_.attachBar = nullptr;
        if (hadFocus)
            ui_.field->setFocus(Qt::OtherFocusReason);
    }
    // The field's row stays for the handset send button; only the field goes.
    ui_.field->setVisible(!staged);
    ui_.fieldRow->setVisible(!staged || flags_.handset);
    refreshSend();
}

// Visibility and the active look follow from inputs_ and flags_. On handsets it also keeps the
// send button in the right row; the parent check makes repeated calls leave it in place.
void UlvoComposer::refreshButtons()
{
    ui_.lock->setVisible(inputs_.showSecureAndMention && !inputs_.isSelfChat);
    ui_.mention->setVisible(inputs_.showSecureAndMention);
    // No picker plugged in: no smiley button that opens nothing.
    ui_.smiley->setVisible(overlays_->hasSmileyPicker());
    ui_.plus->setActive(flags_.plusOpen);
    ui_.smiley->setActive(flags_.smileyOpen);
    const bool staged = attach_ && attach_->hasPending();
    // On handsets the send button sits in the field's row; with files staged there is no field.
    if (flags_.handset && staged && ui_.send->parentWidget() != ui_.buttonRow) {
        ui_.fieldRowLayout->removeWidget(ui_.send);
        ui_.send->setParent(ui_.buttonRow);
        ui_.buttonLayout->addWidget(ui_.send);
        ui_.send->show();
    } else if (flags_.handset && !staged && ui_.send->parentWidget() != ui_.fieldRow) {
        ui_.buttonLayout->removeWidget(ui_.send);
        ui_.send->setParent(ui_.fieldRow);
        ui_.fieldRowLayout->addWidget(ui_.send, 0, Qt::AlignBottom);
        ui_.send->show();
    }
}

void UlvoComposer::submitEnded()
{
    emit submitFinished();
}

// --- The parts' calls ---------------------------------------------------------------------------

bool UlvoComposer::eventFilter(QObject *watched, QEvent *event)
{
    overlays_->onWatchedEvent(watched, event);
    return false;
}

bool UlvoComposer::dismissComposerOverlay()
{
    return sending_->dismissComposerOverlay();
}

bool UlvoComposer::onGlobalKey(QKeyEvent *event)
{
    return sending_->onGlobalKey(event);
}

void UlvoComposer::togglePlusMenu()
{
    overlays_->togglePlusMenu();
}

void UlvoComposer::toggleSmileyPicker()
{
    overlays_->toggleSmileyPicker();
}

void UlvoComposer::closePlusMenu()
{
    // Called through the ComposerHost interface too, so a part that knows only the host can close
    // a popup owned by the overlays.
    overlays_->closePlusMenu();
}

void UlvoComposer::closeSmileyPicker()
{
    overlays_->closeSmileyPicker();
}

void UlvoComposer::attach(bool imagesOnly)
{
    overlays_->attach(imagesOnly);
}

void UlvoComposer::startRecording()
{
    overlays_->startRecording();
}

void UlvoComposer::stopRecording()
{
    overlays_->stopRecording();
}

void UlvoComposer::cancelRecording()
{
    overlays_->cancelRecording();
}

void UlvoComposer::insertSmileyToken(const QString &name)
{
    // The reverse path: a token chosen in the overlays can reach the field through the host,
    // without the overlays knowing the sending.
    sending_->insertSmileyToken(name);
}

void UlvoComposer::insertMention()
{
    sending_->insertMention();
}

void UlvoComposer::submit()
{
    sending_->submit();
}

} // namespace morvex
