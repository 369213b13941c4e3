/*
 * Turns the chat state, the caller's inputs and the window's metrics into a plain
 * UlvoChatHeaderModel, and turns that model into visible widgets. State changes, new inputs,
 * resizes, shows and language changes all lead through onState() to apply(), which returns early
 * when the new model equals the one already applied. Callbacks can't be compared, so the model
 * records just whether they are set, and most buttons look them up in inputs_ when tapped. The
 * More button keeps its own open flag beside the popup it shows, because the popup appears one
 * event loop turn after the tap and can also be dismissed from outside.
 */
#include "presentation/chat/chrome/ulvo_chat_header.h"

#include "domain/status_catalogue.h"
#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/chat/chrome/ulvo_group_members.h"
#include "presentation/chat/chrome/ulvo_status_hint.h"
#include "presentation/chat/rows/ulvo_msg_avatar.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_context_menu.h"
#include "presentation/widgets/ulvo_icon_button.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace morvex {

// One line of text cut with an ellipsis, in a text style whose colour is read at paint time.
class ElidedText : public QWidget {
public:
    using ColorFn = QColor (*)(const UlvoColors &);

    ElidedText(TextStyle style, ColorFn color, QWidget *parent = nullptr)
        : QWidget(parent), style_(std::move(style)), color_(color)
    {
        // Mouse events pass through to the widget behind, so the text doesn't block hovering or
        // clicking there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void setText(const QString &text)
    {
        // An unchanged text returns early; a changed one needs a new layout as well as a repaint,
        // since sizeHint() is measured from it.
        if (text_ == text)
            return;
        text_ = text;
        updateGeometry();
        update();
    }
    QString text() const { return text_; }

    QSize sizeHint() const override
    {
        // The width wanted is that of the whole text, rounded up with one pixel to spare so that
        // rounding alone never causes an ellipsis: an advance of 80.2 gives 82.
        const QFontMetricsF fm(style_.font());
        return QSize(int(std::ceil(fm.horizontalAdvance(text_))) + 1,
                     int(std::ceil(style_.lineHeightPx())));
    }
    // Zero width lets a layout squeeze the text as far as it needs; the paint then elides it,
    // while the height stays fixed at one line.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(style_.font());
        p.setPen(color_(UlvoContext::ulvo(this)));
        const QFontMetricsF fm(style_.font());
        // The cut is worked out at each paint from the current width, so a resize leaves no stale
        // elided copy behind.
        const QString shown = fm.elidedText(text_, Qt::ElideRight, width());
        p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    TextStyle style_;
    ColorFn color_;
    QString text_;
};

namespace {

// A gap made of a widget instead of layout spacing, so that it can be hidden together with the
// neighbour it separates, as apply() does for the leading button and the x-status.
QWidget *fixedGap(int width, QWidget *parent)
{
    auto *gap = new QWidget(parent);
    gap->setFixedSize(width, 1);
    gap->setAttribute(Qt::WA_TransparentForMouseEvents);
    return gap;
}

std::optional<QString> trimmedOrNone(const std::optional<QString> &text)
{
    // Absent and blank text both come out as none, so callers have one case to test: "  away "
    // gives "away", "   " gives none.
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

} // namespace

ChatHeaderLeading chatHeaderLeading(const ScreenMetrics &m)
{
    // The wide handset case is worked out first because it is an exception to both rules below:
    // such a screen 850 wide gets no button, while another non-handset window of 850 gets the
    // close button. At exactly 1024 the button is gone.
    const bool handsetWide = isHandsetWideLayout(m);
    if (isHandsetLayout(m) && !handsetWide)
        return ChatHeaderLeading::back;
    if (m.width < 1024 && !handsetWide)
        return ChatHeaderLeading::close;
    return ChatHeaderLeading::none;
}

QString groupChatSubtitle(const QString &rest, const std::optional<QString> &subject)
{
    // A missing subject and a blank one are treated alike. With rest "12 msgs", the subject " Trip
    // " gives "Trip · 12 msgs".
    const QString s = subject ? subject->trimmed() : QString();
    if (s.isEmpty())
        return rest;
    return s + QStringLiteral(" · ") + rest;
}

UlvoChatHeaderModel chatHeaderModelFor(const ChatState &state, const UlvoChatHeaderInputs &inputs,
                                       const ScreenMetrics &screen, const QString &msgsSuffix)
{
    UlvoChatHeaderModel m;
    const std::optional<QString> &active = state.activeChatJid;
    // The own chat is decided before the group test, so at most one of the two flags is set. With
    // no active chat both stay false and the code below takes the one-to-one path with a null
    // conversation, which leaves the status fields and the subtitle empty.
    m.hasChat = active.has_value();
    m.ownChat = active && state.ownJid && *active == *state.ownJid;
    m.groupChat = active && !m.ownChat && isGroupChatJid(*active);
    SessionPtr conversation = active ? state.sessionFor(*active) : nullptr;

    m.shownTitle = m.groupChat ? QStringLiteral("# ") + inputs.title : inputs.title;
    // Taken from the bare title, without the "# " that a group's shown title carries.
    m.initial = initialOf(inputs.title);

    if (conversation) {
        m.statusText = trimmedOrNone(conversation->statusText);
        if (!m.ownChat && !m.groupChat) {
            // Presence gates just the picture. Birthday and description are copied for an offline
            // peer too, so showsXStatus() can be true without an id.
            if (conversation->isOnline) {
                if (const auto asset =
                        resolveXStatusAsset(conversation->statusText, conversation->xstatusId))
                    m.xstatusId = asset->id;
            }
            m.birthday = conversation->xstatusBirthday;
            m.xstatusDesc = conversation->xstatusDesc;
        }
    }

    if (m.ownChat) {
        m.subtitle = QString();
    } else if (m.groupChat) {
        // The number is the count of messages held in the state for the open chat, not a count of
        // members.
        const QString count = QString::number(state.activeMessages.size()) + msgsSuffix;
        m.subtitle = groupChatSubtitle(
            count, conversation ? conversation->groupSubject : std::optional<QString>());
    } else {
        m.subtitle = m.statusText.value_or(QString());
    }
    m.subtitlePlain = m.ownChat || m.groupChat;
    // The peer's name and statuses are drawn with their direction controls made visible.
    m.shownTitle = inertBidiText(m.shownTitle);
    // Converted after the subtitle was built from the raw status or subject, so each string goes
    // through the conversion once and a group's subject is covered as well.
    m.subtitle = inertBidiText(m.subtitle);
    if (m.statusText)
        m.statusText = inertBidiText(*m.statusText);
    if (m.xstatusDesc)
        m.xstatusDesc = inertBidiText(*m.xstatusDesc);

    // Whether a callback is set is what the model keeps; std::function offers no comparison of two
    // callables, and the model's operator== must stay usable for apply().
    m.nudge = bool(inputs.onNudge);
    m.members = m.groupChat;
    m.more = m.hasChat && !m.ownChat;
    m.encrypted = !m.ownChat && !m.groupChat && bool(inputs.onVerify);
    m.searchOpen = inputs.searchOpen;

    m.leading = chatHeaderLeading(screen);
    m.tapSize = UlvoLayout::touchTapSize(screen);
    const QMarginsF side = UlvoLayout::chatHeaderInsets(screen);
    // The sides come from the layout rules, while top and bottom are a constant 8.
    m.insets = QMarginsF(side.left(), 8, side.right(), 8);
    m.radius =
        UlvoLayout::phoneChatInsetPanels(screen) ? UlvoLayout::phoneChatPanelRadiusOf(screen) : 6;
    return m;
}

// --- UlvoChatHeader ------------------------------------------------------------------------------

UlvoChatHeader::UlvoChatHeader(ChatBloc *bloc, UlvoChatHeaderInputs inputs, Scheduler *scheduler,
                               QWidget *parent)
    : QWidget(parent), bloc_(bloc), scheduler_(scheduler), inputs_(std::move(inputs))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    row_->setSpacing(0);

    // Both leading buttons are created and stay in the row; apply() shows at most one of them.
    // Their handlers read inputs_ when tapped, so a callback replaced by setInputs() is used even
    // if the model didn't change.
    back_ = new UlvoComposerIconButton(
        QStringLiteral("chevron-left"), QString(),
        [this] {
            if (inputs_.onClose)
                inputs_.onClose();
        },
        44, 20, this);
    close_ = new UlvoComposerIconButton(
        QStringLiteral("x"), QString(),
        [this] {
            if (inputs_.onClose)
                inputs_.onClose();
        },
        32, 18, this);
    leadingGap_ = fixedGap(4, this);
    avatar_ = new UlvoMsgAvatar(QString(), false, false, false, 36, this);
    row_->addWidget(back_);
    row_->addWidget(close_);
    row_->addWidget(leadingGap_);
    row_->addWidget(avatar_, 0, Qt::AlignVCenter);
    row_->addWidget(fixedGap(12, this));

    column_ = new QWidget(this);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    titleRow_ = new QWidget(column_);
    titleLayout_ = new QHBoxLayout(titleRow_);
    titleLayout_->setContentsMargins(0, 0, 0, 0);
    titleLayout_->setSpacing(0);
    SansArgs titleArgs;
    titleArgs.size = 15;
    titleArgs.weight = 700;
    titleArgs.height = 1.3;
    title_ = new ElidedText(
        UlvoType::sansStyle(titleArgs), [](const UlvoColors &c) { return c.text; }, titleRow_);
    // Maximum keeps the title from growing past its text, so the x-status sits right behind it; in
    // a narrow header it can still shrink and be elided. The trailing stretch takes up the space
    // left over.
    title_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    titleLayout_->addWidget(title_, 1);
    xstatusGap_ = fixedGap(6, titleRow_);
    titleLayout_->addWidget(xstatusGap_);
    titleLayout_->addStretch(0);
    columnLayout_->addWidget(titleRow_);
    SansArgs subArgs;
    subArgs.size = 12;
    subArgs.height = 1.35;
    subtitle_ = new ElidedText(
        UlvoType::sansStyle(subArgs), [](const UlvoColors &c) { return c.textSecondary; }, column_);
    columnLayout_->addWidget(subtitle_);
    row_->addWidget(column_, 1, Qt::AlignVCenter);

    nudge_ = new UlvoComposerIconButton(
        QStringLiteral("bell-ring"), QString(),
        [this] {
            if (inputs_.onNudge)
                inputs_.onNudge();
        },
        32, 18, this);
    members_ = new UlvoComposerIconButton(
        QStringLiteral("users"), QString(), [this] { openMembers(); }, 32, 18, this);
    search_ = new UlvoComposerIconButton(
        QStringLiteral("search"), QString(),
        [this] {
            if (inputs_.onSearch)
                inputs_.onSearch();
        },
        32, 18, this);
    // Starts without encryption or a verify handler; the refresh() at the end of the constructor
    // hands over the real values.
    more_ = new UlvoMoreChatMenu([this] { deleteConversation(); }, false, {}, 32, scheduler_, this);
    for (QWidget *w : {static_cast<QWidget *>(nudge_), static_cast<QWidget *>(members_),
                       static_cast<QWidget *>(search_), static_cast<QWidget *>(more_)})
        row_->addWidget(w, 0, Qt::AlignVCenter);

    // The nudge button stores its colour, so it has to be given the new one, while the frame reads
    // its colours at paint time and needs just a repaint.
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
        nudge_->setColor(UlvoContext::ulvo(this).heading);
        update();
    });
    if (bloc_)
        connect(bloc_, &ChatBloc::stateChanged, this,
                [this](const ChatState &state, const ChatState &) { onState(state); });
    // Must stay last, since apply() uses every widget created above without null checks.
    refresh();
}

UlvoChatHeader::~UlvoChatHeader() = default;

void UlvoChatHeader::setInputs(const UlvoChatHeaderInputs &inputs)
{
    // Stored even when the resulting model is equal, because the button handlers read their
    // callbacks from here.
    inputs_ = inputs;
    refresh();
}

QWidget *UlvoChatHeader::leadingButton() const
{
    switch (model_.leading) {
    case ChatHeaderLeading::back:
        return back_;
    case ChatHeaderLeading::close:
        return close_;
    case ChatHeaderLeading::none:
        break;
    }
    return nullptr;
}

QString UlvoChatHeader::shownSubtitle() const
{
    // Visibility is asked relative to the header, so the answer is right even while the header
    // itself isn't on screen.
    return subtitle_->isVisibleTo(this) ? subtitle_->text() : QString();
}

void UlvoChatHeader::onState(const ChatState &state)
{
    // The metrics and the translated suffix are looked up anew for each state, so the model always
    // reflects the current window and language.
    apply(chatHeaderModelFor(state, inputs_, ScreenMetrics::of(this),
                             AppLocalizations::of(this).chromeMsgsSuffix()));
}

void UlvoChatHeader::refresh()
{
    if (bloc_)
        onState(bloc_->state());
    else
        onState(ChatState {});
}

void UlvoChatHeader::apply(const UlvoChatHeaderModel &next)
{
    // applied_ is tested as well because the very first model may equal the default one, and the
    // widgets would then never be set up.
    if (applied_ && next == model_)
        return;
    // Kept so that the costlier parts below, the x-status and the subtitle's hint, are touched
    // only when their own fields differ.
    const UlvoChatHeaderModel prev = model_;
    const bool first = !applied_;
    model_ = next;
    applied_ = true;
    ++rebuilds_;
    const AppLocalizations &t = AppLocalizations::of(this);

    row_->setContentsMargins(int(std::lround(next.insets.left())), int(next.insets.top()),
                             int(std::lround(next.insets.right())), int(next.insets.bottom()));
    back_->setVisible(next.leading == ChatHeaderLeading::back);
    close_->setVisible(next.leading == ChatHeaderLeading::close);
    close_->setToolTip(t.chromeCloseChat());
    leadingGap_->setVisible(next.leading != ChatHeaderLeading::none);

    avatar_->setInitial(next.initial);
    avatar_->setFlags(false, next.ownChat, next.groupChat);
    title_->setText(next.shownTitle);

    // The x-status widget takes its content when it is created, so a change to any of these fields
    // replaces it whole.
    if (first || prev.xstatusId != next.xstatusId || prev.birthday != next.birthday ||
        prev.statusText != next.statusText || prev.xstatusDesc != next.xstatusDesc ||
        prev.ownChat != next.ownChat || prev.groupChat != next.groupChat) {
        if (xstatus_) {
            titleLayout_->removeWidget(xstatus_);
            delete xstatus_;
            xstatus_ = nullptr;
        }
        const bool show = !next.ownChat && !next.groupChat && next.showsXStatus();
        if (show) {
            xstatus_ = ulvoXStatusInline(xStatusAssetById(next.xstatusId), next.birthday,
                                         next.statusText, this, next.xstatusDesc, titleRow_);
            // Index 2 lies behind the title (0) and the gap (1) and before the stretch, which
            // keeps the picture next to the title. Adding items to this row in the constructor
            // means changing this index.
            titleLayout_->insertWidget(2, xstatus_, 0, Qt::AlignVCenter);
        }
        xstatusGap_->setVisible(show);
    }

    if (first || prev.subtitlePlain != next.subtitlePlain || prev.subtitle != next.subtitle) {
        // The status text of a one-to-one chat explains itself on hover; the plain subtitle of
        // own and group chats does not.
        if (next.subtitlePlain) {
            if (subtitleHint_) {
                // Brought back to the column first: a widget deletes its children, so a subtitle
                // still inside the hint would be deleted with it. setParent() also hides the
                // widget; the setVisible() below shows it again.
                subtitle_->setParent(column_);
                columnLayout_->removeWidget(subtitleHint_);
                delete subtitleHint_;
                subtitleHint_ = nullptr;
                columnLayout_->addWidget(subtitle_);
            }
        } else if (!subtitleHint_) {
            columnLayout_->removeWidget(subtitle_);
            subtitleHint_ = new UlvoStatusHint({next.subtitle, next.subtitle, std::nullopt},
                                               subtitle_, column_);
            subtitleHint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            columnLayout_->addWidget(subtitleHint_);
        } else {
            subtitleHint_->setText({next.subtitle, next.subtitle, std::nullopt});
        }
        subtitle_->setText(next.subtitle);
        // An empty subtitle takes no room, so the title is centred in the row by itself. The hint
        // around it is hidden by the same rule.
        subtitle_->setVisible(!next.subtitle.isEmpty());
        subtitle_->setMinimumWidth(0);
        if (subtitleHint_)
            subtitleHint_->setVisible(!next.subtitle.isEmpty());
    }

    // The size is a qreal and is rounded to whole pixels, so 31.6 gives 32. The leading buttons
    // keep the sizes from the constructor, and the More button gets its size through setTapSize().
    const int tap = int(std::lround(next.tapSize));
    for (UlvoComposerIconButton *b : {nudge_, members_, search_})
        b->setFixedSize(tap, tap);
    nudge_->setToolTip(t.chromeNudge());
    nudge_->setColor(UlvoContext::ulvo(this).heading);
    nudge_->setVisible(next.nudge);
    members_->setToolTip(t.chromeMembers());
    members_->setVisible(next.members);
    search_->setToolTip(t.chromeSearch());
    search_->setActive(false);
    search_->setColor(next.searchOpen ? std::optional<QColor>(UlvoContext::ulvo(this).accent)
                                      : std::nullopt);
    more_->setVisible(next.more);
    more_->setTapSize(next.tapSize);
    // The verify handler goes along only with the encrypted flag; otherwise the menu receives an
    // empty function.
    more_->setInputs([this] { deleteConversation(); }, next.encrypted,
                     next.encrypted ? inputs_.onVerify : std::function<void()>());
    // Keeps a menu from staying up when the chat it acts on is gone or has become the own chat.
    if (!next.more)
        more_->close();

    updateGeometry();
    update();
}

void UlvoChatHeader::openMembers()
{
    if (!bloc_)
        return;
    const ChatState &s = bloc_->state();
    showUlvoGroupMembersSheet(this, s.activeMessages, s.ownJid, inputs_.title);
}

void UlvoChatHeader::deleteConversation()
{
    // The JID is read when the menu entry is chosen, so the chat that is active at that moment is
    // the one named.
    if (bloc_)
        bloc_->dispatch(DeleteConversation {bloc_->state().activeChatJid});
}

QSize UlvoChatHeader::sizeHint() const
{
    // The layout's height counts once it exceeds kMinHeight: 46 becomes 52, 60 stays 60.
    QSize s = QWidget::sizeHint();
    s.setHeight(std::max(s.height(), kMinHeight));
    return s;
}

QSize UlvoChatHeader::minimumSizeHint() const
{
    QSize s = QWidget::minimumSizeHint();
    s.setHeight(std::max(s.height(), kMinHeight));
    return s;
}

void UlvoChatHeader::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1 px pen on pixel centres, so the border is sharp and isn't
    // cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.surfaceAlt);
    p.drawRoundedRect(box, model_.radius, model_.radius);
}

void UlvoChatHeader::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // The leading button and paddings follow the window's width.
    refresh();
}

void UlvoChatHeader::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    refresh();
}

void UlvoChatHeader::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        // Tooltips aren't part of the model, so an equal model would leave them in the old
        // language. Clearing the flag forces a full apply.
        applied_ = false;
        refresh();
    }
}

// --- UlvoMoreChatMenu
// ------------------------------------------------------------------------------

UlvoMoreChatMenu::UlvoMoreChatMenu(std::function<void()> onDelete, bool encrypted,
                                   std::function<void()> onVerify, qreal tapSize,
                                   Scheduler *scheduler, QWidget *parent)
    : QWidget(parent), onDelete_(std::move(onDelete)), encrypted_(encrypted),
      onVerify_(std::move(onVerify)), scheduler_(scheduler)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new UlvoComposerIconButton(QStringLiteral("more-vertical"),
                                         AppLocalizations::of(this).chromeMore(), {},
                                         int(std::lround(tapSize)), 18, this);
    layout->addWidget(button_);
    // A tap reaches toggle() unless the press behind it has just closed the menu; that one tap is
    // dropped and the flag is used up.
    button_->setOnTap([this] {
        if (swallowTap_) {
            swallowTap_ = false;
            return;
        }
        toggle();
    });
    button_->installEventFilter(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

UlvoMoreChatMenu::~UlvoMoreChatMenu()
{
    // Done in the destructor's body, while the members and the button still exist for a dismissal
    // callback that may run from here.
    removeOverlay();
}

void UlvoMoreChatMenu::setInputs(std::function<void()> onDelete, bool encrypted,
                                 std::function<void()> onVerify)
{
    // These are read when the menu's content is built in insertOverlay(), so a menu already on
    // screen keeps the values it was built with.
    onDelete_ = std::move(onDelete);
    encrypted_ = encrypted;
    onVerify_ = std::move(onVerify);
}

void UlvoMoreChatMenu::setTapSize(qreal tapSize)
{
    const int tap = int(std::lround(tapSize));
    button_->setFixedSize(tap, tap);
    // Set again here so that the header's forced apply after a language change also renews this
    // tooltip.
    button_->setToolTip(AppLocalizations::of(this).chromeMore());
}

QWidget *UlvoMoreChatMenu::menu() const
{
    return entry_.data();
}

void UlvoMoreChatMenu::toggle()
{
    if (open_) {
        close();
        return;
    }
    // Marked open before the popup exists. A second toggle in the same turn therefore closes it,
    // and the timer's test of open_ finds nothing left to show.
    open_ = true;
    button_->setActive(true);
    // One turn later, so that the press that opened it is over before the menu watches presses.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && open_)
            insertOverlay();
    });
}

void UlvoMoreChatMenu::insertOverlay()
{
    removeOverlay();
    LinkedPopupOptions options;
    const int width = kLinkedPopupWidth;
    // Lines up the right edges of popup and button, with the popup kMenuGap below: a button 32
    // high gives y = 32 + 6 = 38.
    options.offset = QPoint(button_->width() - width, button_->height() + kMenuGap);
    options.scheduler = scheduler_;
    options.onDismiss = [this, guard = QPointer<UlvoMoreChatMenu>(this)] {
        if (!guard)
            return;
        entry_ = nullptr;
        if (open_) {
            open_ = false;
            button_->setActive(false);
            // An outside press is seen by the window before the widget under it: when that
            // widget is the button, the same press must not open the menu again.
            closedByThisPress_ = true;
            // Lasts one event loop turn, so a later press on the button opens the menu as usual.
            QTimer::singleShot(0, this, [this] { closedByThisPress_ = false; });
        }
    };
    entry_ = showUlvoLinkedPopup(
        button_,
        [this](QWidget *parent, const LinkedPopupClose &closeFn) -> QWidget * {
            UlvoChatActionMenuInputs in;
            in.encrypted = encrypted_;
            in.onVerify = onVerify_;
            in.onDelete = onDelete_;
            in.onClose = closeFn;
            return new UlvoChatActionMenu(std::move(in), scheduler_, parent);
        },
        options);
}

void UlvoMoreChatMenu::removeOverlay()
{
    // Another control's popup may be the active one by now, so the dismissal happens only if the
    // active popup is this menu's own.
    if (entry_ && activeLinkedPopup() == entry_.data())
        dismissActiveLinkedPopup();
    entry_ = nullptr;
}

void UlvoMoreChatMenu::close()
{
    // Both are tested because open_ is already true, with no popup yet, during the turn between
    // toggle() and insertOverlay().
    if (!open_ && !entry_)
        return;
    removeOverlay();
    open_ = false;
    button_->setActive(false);
}

bool UlvoMoreChatMenu::eventFilter(QObject *watched, QEvent *event)
{
    // The press that just closed the menu from outside landed on the button: its tap must not
    // open the menu again.
    if (watched == button_ && event->type() == QEvent::MouseButtonPress)
        swallowTap_ = closedByThisPress_;
    // swallowTap_ is a copy because closedByThisPress_ is cleared by its timer, which can fire
    // before the button is released. Each press overwrites it, so a press that never became a tap
    // leaves nothing behind. The event itself goes on to the button.
    return QWidget::eventFilter(watched, event);
}

void UlvoMoreChatMenu::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    // Also cancels an opening that is still waiting for its timer.
    close();
}

} // namespace morvex
