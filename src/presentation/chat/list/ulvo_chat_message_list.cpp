/*
 * Connects the backend's chat state to the parts of the list. Each new state is compared with the
 * previous one; the tracker analyses message changes, and the outcome decides whether the rows are
 * rebuilt or only refreshed before they are laid out. Work that needs the new extents, such as
 * jumps and exit clocks, waits in afterLayout(). Scroll input goes to the scroll part, and
 * onOffsetChanged() tells the controller, the scrollbar and paging about a new offset. inputsFor()
 * gathers what one row shows and the actions it can trigger.
 */
#include "presentation/chat/list/ulvo_chat_message_list.h"

#include "domain/jid_helpers.h"
#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/ulvo_raw_scrollbar.h"
#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"
#include "presentation/chat/list/ulvo_when_visible.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace morvex {

namespace {

// The rows keep what folding read from a burst's older pictures (their veil, their files or
// URLs); a change of those that keeps the window's ids asks for the rows to be folded anew.
bool burstPartsChanged(const QList<MessagePtr> &before, const QList<MessagePtr> &now)
{
    // Messages are compared position by position, so lists of different length are not compared at
    // all.
    if (before.size() != now.size())
        return false;
    for (qsizetype i = 0; i < now.size(); ++i) {
        const MessagePtr &a = before[i];
        const MessagePtr &b = now[i];
        // The same pointer on both sides is the same message, so only replaced messages reach the
        // field checks. Null entries are skipped because those checks dereference both sides.
        if (a == b || !a || !b)
            continue;
        if (a->deliveryStatus == b->deliveryStatus && a->attachmentUrl == b->attachmentUrl)
            continue;
        // Both versions are asked, so a message that joins or leaves a burst through this very
        // change counts too.
        if (isImageBurstPart(*a) || isImageBurstPart(*b))
            return true;
    }
    return false;
}

} // namespace

QWidget *UlvoMessageRowFactory::create(const MessageListRowInputs &inputs, QWidget *parent)
{
    auto *row = new UlvoMessageRow(context_, parent);
    row->setInputs(inputs);
    return row;
}

void UlvoMessageRowFactory::update(QWidget *row, const MessageListRowInputs &inputs)
{
    // The cast is unchecked: the row must be one that create() made.
    static_cast<UlvoMessageRow *>(row)->setInputs(inputs);
}

namespace {

// The rows' surface. It is opaque (it paints the frame's fill and the backdrop behind the rows),
// so that a scroll moves its pixels instead of painting every row again.
class ListCanvas : public QWidget {
public:
    explicit ListCanvas(QWidget *parent) : QWidget(parent)
    {
        // Qt does not clear the area of such a widget before a paint, so paintEvent() has to fill
        // the whole exposed rectangle itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // May be empty. It paints over the plain fill, and child widgets of the canvas are drawn on
    // top of it.
    std::function<void(QPainter &, QWidget *)> backdrop;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        p.fillRect(e->rect(), UlvoContext::ulvo(this).surface);
        if (backdrop)
            backdrop(p, this);
        // Pictures handed to this frame start after it.
        UlvoImageDecodeGate::frameDrawn();
    }
};

} // namespace

UlvoChatMessageList::UlvoChatMessageList(MessageListBackend *backend,
                                         MessageListScrollController *scroll,
                                         std::shared_ptr<MessageListRowFactory> factory,
                                         QWidget *parent, Scheduler *scheduler)
    : QWidget(parent), MessageListHost(this, backend, scroll, std::move(factory), scheduler),
      window_(*this), layout_(*this), scrolling_(*this), paging_(*this), marks_(*this),
      jumps_(*this)
{
    // Made first, because the frame source, the scrollbar, the jump button and the notice below
    // are all handed this widget.
    viewport_ = new ListCanvas(this);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    viewport_->installEventFilter(this);
    // Pictures of the rows wait for the list's visibility gate.
    UlvoCachedImageView::setGateFactory([](QWidget *w, qreal margin, std::function<void()> cb) {
        return new UlvoWhenVisible(w, margin, std::move(cb));
    });
    // Lets the gate ask for a repaint of the canvas, whose paintEvent() reports back through
    // frameDrawn(). The QPointer covers a call that comes after the canvas is gone.
    UlvoImageDecodeGate::setFrameSource(viewport_, [canvas = QPointer<QWidget>(viewport_)] {
        if (canvas)
            canvas->update();
    });

    // A drag sets absolute offsets and lays out at once. The begin and end hooks hold the scroll
    // open in between, so resting the pointer during a drag does not end it.
    scrollbar_ =
        new UlvoRawScrollbar(this,
                             UlvoRawScrollbar::Hooks {[this] { scrolling_.beginUserScroll(); },
                                                      [this](double o) {
                                                          scrolling_.stopAnimation();
                                                          setOffsetInternal(o, true);
                                                          layout_.relayout();
                                                      },
                                                      [this] { scrolling_.endUserScroll(); }},
                             viewport_);
    // The overlays live on the canvas, so that nothing overlaps it and a scroll can move its
    // pixels; each scroll puts them back in place.
    jumpButton_ = new UlvoScrollToBottomButton(
        scroll, [this] { jumps_.jumpToLatest(); }, viewport_);
    marks_.makeNotice(viewport_);

    if (scroll_)
        scroll_->setPort(this);
    if (backend_) {
        connect(backend_, &MessageListBackend::stateChanged, this,
                &UlvoChatMessageList::onStateChanged);
        connect(backend_, &MessageListBackend::messageDeleteFailed, this,
                [this](const QString &localId) { marks_.onDeleteFailed(localId); });
        state_ = backend_->state();
    }
    // After the first frame the list takes the holder's current state as a chat switch.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // This runs from the event loop with the list as context, so it is dropped if the list
            // is deleted first. The state is read again below because it may have moved on since
            // the constructor took it.
            firstRunDone_ = true;
            if (backend_)
                state_ = backend_->state();
            onMessages(state_);
            // The switch asked for the rebuild that follows; the next state needs none of its own.
            rebuildWanted_ = false;
            window_.rebuildRows();
            layout_.relayout();
        },
        Qt::QueuedConnection);
}

UlvoChatMessageList::~UlvoChatMessageList()
{
    UlvoImageDecodeGate::clearFrameSource(viewport_);
    marks_.stop();
    paging_.cancel();
    jumps_.cancel();
    // Another list may have attached itself to the same controller meanwhile; its port must stay.
    if (scroll_ && scroll_->port() == this)
        scroll_->setPort(nullptr);
    // Whatever a scroll in progress holds is released.
    UlvoImageDecodeGate::resume();
    SmileyClock::instance().resume();
    if (backend_)
        backend_->setListScrolling(false);
    tasks_.close();
    // The rows go while the list's parts still exist. Left to the QWidget base, child widgets
    // would be deleted only after these members are destroyed.
    for (auto &row : live_)
        delete row.widget;
    live_.clear();
}

void UlvoChatMessageList::setBackdrop(std::function<void(QPainter &, QWidget *)> painter,
                                      QList<QRect> fixedRects)
{
    // The cast relies on the constructor having made viewport_ as a ListCanvas.
    static_cast<ListCanvas *>(viewport_)->backdrop = std::move(painter);
    backdropRects_ = std::move(fixedRects);
    viewport_->update();
}

bool UlvoChatMessageList::isUserScrolling() const
{
    return scrolling_.isUserScrolling();
}

void UlvoChatMessageList::jumpTo(double offset)
{
    scrolling_.jumpTo(offset);
}

void UlvoChatMessageList::animateTo(double offset, int durationMs, const QEasingCurve &curve)
{
    scrolling_.animateTo(offset, durationMs, curve);
}

void UlvoChatMessageList::afterLayout(std::function<void()> fn)
{
    layout_.afterLayout(std::move(fn));
}

void UlvoChatMessageList::userScrollBy(double dy)
{
    scrolling_.userScrollBy(dy);
}

void UlvoChatMessageList::beginUserScroll()
{
    scrolling_.beginUserScroll();
}

void UlvoChatMessageList::endUserScroll()
{
    scrolling_.endUserScroll();
}

void UlvoChatMessageList::wheelEvent(QWheelEvent *event)
{
    scrolling_.wheel(event);
}

QMarginsF UlvoChatMessageList::padding() const
{
    return UlvoLayout::msgListPadding(ScreenMetrics::of(this));
}

// Until the list has a width and a height, wheel steps are ignored and animateTo() turns into a
// plain jump.
bool UlvoChatMessageList::hasPosition() const
{
    return lastWidth_ > 0 && height() > 0;
}

// Rows of 2000 px with 10 px of padding at each end in a list 600 px high give 1420. Content
// shorter than the list gives 0, so there is nothing to scroll.
double UlvoChatMessageList::maxOffset() const
{
    const QMarginsF pad = padding();
    return std::max(0.0, double(extents_.total()) + pad.top() + pad.bottom() - height());
}

int UlvoChatMessageList::rowIndexOf(const QString &localId) const
{
    if (MessagePtr m = currentMessage(localId))
        return window_.rowOf(localId, m->timestamp);
    // A message that has left the state can still have a row while it animates away; its clone
    // then supplies the timestamp for the search.
    if (MessagePtr c = tracker_.exitClones.value(localId))
        return window_.rowOf(localId, c->timestamp);
    return -1;
}

QWidget *UlvoChatMessageList::scrollViewport() const
{
    return viewport_;
}

std::optional<int> UlvoChatMessageList::rowTop(const QString &localId) const
{
    auto it = live_.constFind(localId);
    if (it == live_.cend())
        return std::nullopt;
    return it->widget->geometry().top();
}

QWidget *UlvoChatMessageList::rowWidget(const QString &localId) const
{
    auto it = live_.constFind(localId);
    return it == live_.cend() ? nullptr : it->widget;
}

void UlvoChatMessageList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The canvas covers the whole list, so positions on the canvas equal positions in the list, as
    // rowTop() promises.
    viewport_->setGeometry(rect());
    layout_.relayout();
}

bool UlvoChatMessageList::eventFilter(QObject *watched, QEvent *event)
{
    // The event does not say which row asked, so all live rows are marked. The layout is scheduled
    // rather than run here, inside event delivery.
    if (watched == viewport_ && event->type() == QEvent::LayoutRequest) {
        // A row's height changed (or a row appeared): measure the rows again.
        for (auto &row : live_)
            row.dirty = true;
        layout_.scheduleLayout();
    }
    return QWidget::eventFilter(watched, event);
}

void UlvoChatMessageList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        // New texts or fonts can change the height of any row, so no measured height can be kept.
        for (auto &row : live_)
            row.dirty = true;
        update();
        layout_.scheduleLayout();
    }
}

void UlvoChatMessageList::paintEvent(QPaintEvent *)
{
    if (!rows_.isEmpty())
        return;
    QPainter p(this);
    SansArgs a;
    a.size = 13;
    a.color = UlvoContext::ulvo(this).textMuted;
    UlvoText::paint(p, QRectF(rect()), AppLocalizations::of(this).chatList_noMessagesYet(),
                    UlvoType::sansStyle(a), Qt::AlignCenter);
}

// Takes each reported offset to those who depend on it: the controller, the scrollbar and the
// paging of older messages.
void UlvoChatMessageList::onOffsetChanged()
{
    notifiedOffset_ = offset_;
    if (scroll_)
        scroll_->onScroll();
    // The decode gate and the smiley clock are shared by the whole program, and a list being
    // destroyed resumes both. A running scroll therefore asks for the pause again with each offset
    // change.
    if (scrolling_.isUserScrolling()) {
        UlvoImageDecodeGate::setPaused(true);
        SmileyClock::instance().pause();
        if (backend_)
            backend_->setListScrolling(true);
    }
    scrollbar_->sync();
    paging_.maybeLoadOlder();
}

void UlvoChatMessageList::onStateChanged(const ChatState &state, const ChatState &previous)
{
    // Two questions are asked of a change: whether the set of rows or their dividers may differ
    // (build), and whether the tracker has messages to look at (messages). A new contentEpoch
    // alone runs onMessages() and normally just refreshes the built rows; a new ownJid alone
    // rebuilds them without onMessages().
    const bool build = state.activeChatJid != previous.activeChatJid ||
        state.messagesEpoch != previous.messagesEpoch ||
        state.unreadBannerCount != previous.unreadBannerCount || state.ownJid != previous.ownJid;
    const bool messages = state.activeChatJid != previous.activeChatJid ||
        state.messagesEpoch != previous.messagesEpoch ||
        state.contentEpoch != previous.contentEpoch ||
        state.scrollToEpoch != previous.scrollToEpoch;
    const bool titleInputs = state.sessions != previous.sessions;
    // Stored before anything below runs, because currentMessage() and inputsFor() read state_ and
    // not the argument.
    state_ = state;
    // The worker folds the window it was given; any change to it is folded here, whole.
    if (window_.headOnly() && messages)
        rebuildWanted_ = true;
    // Until the queued first run, the rows only keep up with the state. The tracker sees nothing
    // yet, so that run can take the whole state as a chat switch.
    if (!firstRunDone_) {
        if (build)
            window_.rebuildRows();
        return;
    }
    bool marks = false;
    if (messages) {
        const int before = layout_.layoutPasses();
        onMessages(state);
        marks =
            layout_.layoutPasses() == before; // onMessages asks for a rebuild through rows_ marks
        // Needed only without build, which folds the rows anew anyway.
        if (!build && burstPartsChanged(previous.activeMessages, state.activeMessages))
            rebuildWanted_ = true;
    }
    if (build || rebuildWanted_) {
        // Cleared before the rebuild, so that a request raised during it is kept for the next
        // state.
        rebuildWanted_ = false;
        window_.rebuildRows();
    } else if (messages || titleInputs || marks) {
        window_.refreshBuiltRows();
    }
    // Brings the new extents that the callbacks queued by onMessages() wait for.
    layout_.relayout();
}

MessagePtr UlvoChatMessageList::currentMessage(const QString &localId) const
{
    const MessagePtr m = messageIndex()->find(localId);
    if (!m || m->localId == localId)
        return m;
    // A stanza id that equals another message's local id: look the local id up plainly.
    for (const MessagePtr &x : state_.activeMessages)
        if (x->localId == localId)
            return x;
    return nullptr;
}

std::shared_ptr<const MessageIdIndex> UlvoChatMessageList::messageIndex() const
{
    return MessageIdIndex::of(state_.activeMessages);
}

// A message that is gone, retracted or from a chat other than the active one is not live. With no
// active chat set, being in the window is enough.
bool UlvoChatMessageList::messageStillLive(const QString &localId) const
{
    const MessagePtr m = currentMessage(localId);
    if (!m || m->isRetracted)
        return false;
    return !state_.activeChatJid || m->chatJid == *state_.activeChatJid;
}

void UlvoChatMessageList::onMessages(const ChatState &state)
{
    const MessageListTracker::Analysis a = tracker_.analyze(state);
    // A switch resets everything the code below would compare against, so none of the same-chat
    // handling runs for it.
    if (a.chatSwitch) {
        chatSwitch(state, a);
        return;
    }
    if (a.scrollRequest) {
        // Noted so that later states that still carry this epoch are not taken for a new request.
        tracker_.handledScrollEpoch = a.scrollToEpoch;
        if (scroll_) {
            // The list is about to go elsewhere. Were it still counted as resting at the bottom,
            // following the newest message would work against the jump.
            scroll_->setAtBottom(false);
            scroll_->setHistoryAnchored(backend_ && backend_->detachedWindow());
        }
    } else if (scroll_) {
        scroll_->onMessagesChanged(a.arrivals, a.newestChanged);
        // The rows are not rebuilt yet, so both values still describe the list before the older
        // page came in, which is what the controller needs as its old extents.
        if (a.pagination && hasPosition())
            scroll_->compensatePaginationInsert(maxOffset(), offset());
    }
    // Comes after the controller was told of the change, so atBottom() is up to date. Without a
    // controller the list counts as resting at the bottom.
    const MessageListTracker::Outcome out =
        tracker_.applySameChat(a, scroll_ ? scroll_->atBottom() : true, Motion::reduced(),
                               [this](const QString &id) { return marks_.exitArmed(id); });
    // The callbacks below run later and may outlive the list, so each checks this pointer first. A
    // staged exit gets its clock only after the layout, since the rows have not been rebuilt for
    // it yet.
    QPointer<UlvoChatMessageList> self(this);
    for (const QString &id : out.staged)
        layout_.afterLayout([self, id] {
            if (self)
                self->marks_.startExitClock(id);
        });
    for (const QString &id : out.finished) {
        marks_.dropExitClock(id);
    }
    // Whether the list rests at the bottom is decided now, before the finished rows disappear; the
    // return to the bottom waits until their space is gone from the extents.
    if (!out.finished.isEmpty() && scroll_ && scroll_->atBottom())
        layout_.afterLayout([self] {
            if (self && self->scroll_)
                self->scroll_->scrollToBottom();
        });
    if (out.enteringChanged && tracker_.enteringId)
        marks_.armEnterTimer(*tracker_.enteringId);
    if (out.editFlashChanged && out.editFlashCandidate)
        marks_.armEditFlashTimer(*out.editFlashCandidate);
    // Rows that start or finish leaving change how the list is built even when the state's epochs
    // alone would ask only for a refresh.
    if (!out.staged.isEmpty() || !out.finished.isEmpty())
        rebuildWanted_ = true;
    if (a.scrollRequest) {
        marks_.armSpotlight(a.scrollToLocalId);
        // Copied because the analysis is a local that no longer exists when the callback runs.
        const QString id = a.scrollToLocalId;
        layout_.afterLayout([self, id] {
            if (self)
                self->jumps_.scrollToLocalId(id);
        });
    }
    layout_.afterLayout([self] {
        if (self)
            self->paging_.fillViewportIfNeeded();
    });
}

void UlvoChatMessageList::chatSwitch(const ChatState &state, const MessageListTracker::Analysis &a)
{
    // Timers and jumps of the old chat go first; fired later, they would act on rows that are no
    // longer there.
    marks_.cancelTimers();
    jumps_.cancel();
    if (scroll_)
        scroll_->setHistoryAnchoredFlag(false);
    tracker_.applyChatSwitch(state, a);
    marks_.releaseExitClocks();
    // A new chat starts at its newest end.
    scrolling_.stopAnimation();
    // Set after the animation has stopped, since a further tick would bring back an offset that
    // belongs to the old chat.
    offset_ = 0;
    rebuildWanted_ = true;
    window_.openNext();
    if (a.betweenChats && onActiveChatSwitch_)
        onActiveChatSwitch_();
    QPointer<UlvoChatMessageList> self(this);
    // Both steps need the extents of the new chat's rows, which do not exist before the layout.
    layout_.afterLayout([self] {
        if (!self)
            return;
        if (self->scroll_)
            self->scroll_->scrollToBottom();
        self->paging_.fillViewportIfNeeded();
    });
}

MessageListRowInputs UlvoChatMessageList::inputsFor(int index) const
{
    const MessageListRow &row = rows_[index];
    MessageListRowInputs in;
    in.exiting = row.exiting;
    if (row.exiting) {
        // A leaving row shows the message it was built with, because the state may no longer hold
        // it.
        in.message = row.item.message;
    } else if (row.item.message && row.item.message->localId == row.localId &&
               window_.madeOf(state_.activeMessages)) {
        // No lookup: deep in a long chat it compares thousands of ids, for every row made there.
        in.message = row.item.message;
    } else {
        // The state has moved on since the rows were built. Its version of the message wins, and
        // the row's own copy serves when the state has none.
        const MessagePtr current = currentMessage(row.localId);
        in.message = current ? current : row.item.message;
    }
    in.albumUrls = row.item.albumUrls;
    in.burstPending = row.item.burstPending;
    in.chatTitle = displayNameFor(state_, state_.activeChatJid);
    in.isGroup = isGroupChatJid(state_.activeChatJid.value_or(QString()));
    in.ownInitial = initialOf(state_.ownJid ? localpart(*state_.ownJid) : QStringLiteral("you"));
    // A row that is leaving takes no entrance, edit flash or spotlight, even if the tracker still
    // names its id.
    in.enter = !row.exiting && tracker_.enteringId == row.localId;
    if (QVariantAnimation *exit = marks_.exitAnimation(row.localId))
        in.exitAnimation = exit;
    in.editFlash = !row.exiting && tracker_.editFlashId == row.localId;
    in.spotlight = !row.exiting && tracker_.spotlightId == row.localId;
    in.showDayDivider = row.dayDivider;
    in.showNewDivider = row.newDivider;
    in.groupStart = row.flags.groupStart;
    in.grouped = row.flags.grouped;
    in.isNewest = row.flags.isNewest;

    // The const_cast lets the actions change the list later, and the QPointer makes them do
    // nothing once it is gone. Each action keeps m, so it applies to the message version these
    // inputs were made with until the row gets new ones.
    QPointer<UlvoChatMessageList> self(const_cast<UlvoChatMessageList *>(this));
    const MessagePtr m = in.message;
    auto send = [self](ChatEvent e) {
        if (self && self->backend_)
            self->backend_->dispatch(std::move(e));
    };
    in.onReply = [send, m] { send(ReplyMessage {m}); };
    // Checked when the inputs are made, so a later setForwardAvailable() reaches a row only with
    // its next inputs.
    if (forwardAvailable_) {
        in.onForward = [self, m] {
            if (self)
                emit self->forwardRequested(m);
        };
    }
    in.onEdit = [send, m] { send(StartEdit {m}); };
    in.onDelete = [self, m] {
        if (self)
            self->marks_.deleteMessage(m);
    };
    in.onRetry = [send, m] { send(RetryMessage {m}); };
    in.onBlockResize = [self](qreal growth, bool) {
        // Growth below the visible area is already absorbed by the list's own anchoring when it
        // measures the row; the controller only brings a list at the bottom back down.
        if (self && self->scroll_)
            self->scroll_->onBlockResize(growth, false);
    };
    in.messageIndex = messageIndex();
    if (onOpenMedia_) {
        in.onOpenMedia = [self](const QStringList &urls, int i) {
            // Tested again at the tap, since the viewer can be taken away after these inputs were
            // made.
            if (self && self->onOpenMedia_)
                self->onOpenMedia_(urls, i);
        };
    }
    return in;
}

} // namespace morvex
