#include "presentation/chat/list/ulvo_chat_message_list.h"

#include "domain/jid_helpers.h"
#include "presentation/chat/list/chat_row_extent.h"
#include "presentation/chat/list/message_id_index.h"
#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/rows/message_predicates.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/list/ulvo_raw_scrollbar.h"
#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace morvex {

bool sameRowInputs(const MessageListRowInputs &a0, const MessageListRowInputs &o)
{
    const MessageListRowInputs &self = a0;
    auto sameMessage = [](const MessagePtr &a, const MessagePtr &b) {
        if (a == b)
            return true;
        if (!a || !b)
            return false;
        return a->localId == b->localId && a->body == b->body &&
            a->deliveryStatus == b->deliveryStatus && a->isEdited == b->isEdited &&
            a->isRetracted == b->isRetracted && a->attachmentUrl == b->attachmentUrl;
    };
    return sameMessage(self.message, o.message) && self.albumUrls == o.albumUrls &&
        self.chatTitle == o.chatTitle && self.isGroup == o.isGroup &&
        self.ownInitial == o.ownInitial && self.enter == o.enter && self.exiting == o.exiting &&
        self.exitAnimation == o.exitAnimation && self.editFlash == o.editFlash &&
        self.spotlight == o.spotlight && self.showDayDivider == o.showDayDivider &&
        self.showNewDivider == o.showNewDivider && self.groupStart == o.groupStart &&
        self.grouped == o.grouped && self.isNewest == o.isNewest &&
        self.messageIndex == o.messageIndex;
}

QWidget *UlvoMessageRowFactory::create(const MessageListRowInputs &inputs, QWidget *parent)
{
    auto *row = new UlvoMessageRow(context_, parent);
    row->setInputs(inputs);
    return row;
}

void UlvoMessageRowFactory::update(QWidget *row, const MessageListRowInputs &inputs)
{
    static_cast<UlvoMessageRow *>(row)->setInputs(inputs);
}

namespace {

// A short notice over the bottom of the list (a delete that failed).
class NoticePill : public QWidget {
public:
    explicit NoticePill(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }
    void setText(const QString &t)
    {
        text_ = t;
        const qreal w = UlvoText::lineWidth(t, style()) + 28;
        resize(int(std::ceil(w)), 30);
        update();
    }
    static TextStyle style()
    {
        SansArgs a;
        a.size = 12.5;
        a.weight = 600;
        return UlvoType::sansStyle(a);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.panel);
        p.drawRoundedRect(r, 15, 15);
        UlvoText::paint(p, r, text_, style().withColor(c.danger), Qt::AlignCenter);
    }

private:
    QString text_;
};

// The rows' surface. It is opaque (it paints the frame's fill and the backdrop behind the rows),
// so that a scroll moves its pixels instead of painting every row again.
class ListCanvas : public QWidget {
public:
    explicit ListCanvas(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    std::function<void(QPainter &, QWidget *)> backdrop;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        p.fillRect(e->rect(), UlvoContext::ulvo(this).surface);
        if (backdrop)
            backdrop(p, this);
    }
};

double clampOffset(double v, double max)
{
    return std::clamp(v, 0.0, std::max(0.0, max));
}

} // namespace

UlvoChatMessageList::UlvoChatMessageList(MessageListBackend *backend,
                                         MessageListScrollController *scroll,
                                         std::shared_ptr<MessageListRowFactory> factory,
                                         QWidget *parent, Scheduler *scheduler)
    : QWidget(parent), backend_(backend), scroll_(scroll), factory_(std::move(factory)),
      scheduler_(scheduler ? scheduler : &Scheduler::system()), viewport_(new ListCanvas(this)),
      enterTimer_(*scheduler_, this), editTimer_(*scheduler_, this),
      spotlightTimer_(*scheduler_, this), olderTimer_(*scheduler_, this),
      noticeTimer_(*scheduler_, this)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    viewport_->installEventFilter(this);

    scrollbar_ = new UlvoRawScrollbar(this,
                                      UlvoRawScrollbar::Hooks {[this] { beginUserScroll(); },
                                                               [this](double o) {
                                                                   stopAnimation();
                                                                   setOffsetInternal(o, true);
                                                                   relayout();
                                                               },
                                                               [this] { endUserScroll(); }},
                                      viewport_);
    // The overlays live on the canvas, so that nothing overlaps it and a scroll can move its
    // pixels; each scroll puts them back in place.
    jumpButton_ = new UlvoScrollToBottomButton(
        scroll, [this] { jumpToLatest(); }, viewport_);
    auto *notice = new NoticePill(viewport_);
    notice->setObjectName(QStringLiteral("listNotice"));

    burstEnd_.setSingleShot(true);
    burstEnd_.setInterval(wheelBurstEndMs);
    connect(&burstEnd_, &QTimer::timeout, this, [this] {
        if (!animating_ && scrollHolds_ == 0)
            scrollEnded();
    });
    continueTimer_.setSingleShot(true);
    continueTimer_.setInterval(0);
    connect(&continueTimer_, &QTimer::timeout, this, [this] { relayout(); });
    refineTimer_.setSingleShot(true);
    refineTimer_.setInterval(0);
    connect(&refineTimer_, &QTimer::timeout, this, [this] { refineEstimates(); });
    animTick_.setInterval(8);
    animTick_.setTimerType(Qt::PreciseTimer);
    connect(&animTick_, &QTimer::timeout, this, &UlvoChatMessageList::tickAnimation);

    if (scroll_)
        scroll_->setPort(this);
    if (backend_) {
        connect(backend_, &MessageListBackend::stateChanged, this,
                &UlvoChatMessageList::onStateChanged);
        connect(backend_, &MessageListBackend::messageDeleteFailed, this,
                &UlvoChatMessageList::onDeleteFailed);
        state_ = backend_->state();
    }
    // After the first frame the list takes the holder's current state as a chat switch.
    QMetaObject::invokeMethod(
        this,
        [this] {
            firstRunDone_ = true;
            if (backend_)
                state_ = backend_->state();
            onMessages(state_);
            // The switch asked for the rebuild that follows; the next state needs none of its own.
            rebuildWanted_ = false;
            rebuildRows();
            relayout();
        },
        Qt::QueuedConnection);
}

UlvoChatMessageList::~UlvoChatMessageList()
{
    enterTimer_.cancel();
    editTimer_.cancel();
    spotlightTimer_.cancel();
    olderTimer_.cancel();
    noticeTimer_.cancel();
    ++jumpGeneration_;
    for (auto it = exitClocks_.begin(); it != exitClocks_.end(); ++it) {
        it->anim->disconnect(this);
        delete it->anim;
    }
    exitClocks_.clear();
    if (scroll_ && scroll_->port() == this)
        scroll_->setPort(nullptr);
    // Whatever a scroll in progress holds is released.
    UlvoImageDecodeGate::resume();
    SmileyClock::instance().resume();
    if (backend_)
        backend_->setListScrolling(false);
    tasks_.close();
    for (auto &row : live_)
        delete row.widget;
    live_.clear();
}

// ---- State -------------------------------------------------------------------------------------

void UlvoChatMessageList::onStateChanged(const ChatState &state, const ChatState &previous)
{
    const bool build = state.activeChatJid != previous.activeChatJid ||
        state.messagesEpoch != previous.messagesEpoch ||
        state.unreadBannerCount != previous.unreadBannerCount || state.ownJid != previous.ownJid;
    const bool messages = state.activeChatJid != previous.activeChatJid ||
        state.messagesEpoch != previous.messagesEpoch ||
        state.contentEpoch != previous.contentEpoch ||
        state.scrollToEpoch != previous.scrollToEpoch;
    const bool titleInputs = state.sessions != previous.sessions;
    state_ = state;
    if (!firstRunDone_) {
        if (build)
            rebuildRows();
        return;
    }
    bool marks = false;
    if (messages) {
        const int before = layoutPasses_;
        onMessages(state);
        marks = layoutPasses_ == before; // onMessages asks for a rebuild through rows_ marks
    }
    if (build || rebuildWanted_) {
        rebuildWanted_ = false;
        rebuildRows();
    } else if (messages || titleInputs || marks) {
        refreshBuiltRows();
    }
    relayout();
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
    if (a.chatSwitch) {
        chatSwitch(state, a);
        return;
    }
    if (a.scrollRequest) {
        tracker_.handledScrollEpoch = a.scrollToEpoch;
        if (scroll_) {
            scroll_->setAtBottom(false);
            scroll_->setHistoryAnchored(backend_ && backend_->detachedWindow());
        }
    } else if (scroll_) {
        scroll_->onMessagesChanged(a.arrivals, a.newestChanged);
        if (a.pagination && hasPosition())
            scroll_->compensatePaginationInsert(maxOffset(), offset());
    }
    const MessageListTracker::Outcome out = tracker_.applySameChat(
        a, scroll_ ? scroll_->atBottom() : true, Motion::reduced(), [this](const QString &id) {
            auto it = exitClocks_.constFind(id);
            return it != exitClocks_.cend() && it->anim->state() == QAbstractAnimation::Stopped &&
                it->armed;
        });
    QPointer<UlvoChatMessageList> self(this);
    for (const QString &id : out.staged)
        afterLayout([self, id] {
            if (self)
                self->startExitClock(id);
        });
    for (const QString &id : out.finished) {
        if (auto it = exitClocks_.find(id); it != exitClocks_.end()) {
            it->anim->disconnect(this);
            it->anim->deleteLater();
            exitClocks_.erase(it);
        }
    }
    if (!out.finished.isEmpty() && scroll_ && scroll_->atBottom())
        afterLayout([self] {
            if (self && self->scroll_)
                self->scroll_->scrollToBottom();
        });
    if (out.enteringChanged && tracker_.enteringId)
        armEnterTimer(*tracker_.enteringId);
    if (out.editFlashChanged && out.editFlashCandidate)
        armEditFlashTimer(*out.editFlashCandidate);
    if (!out.staged.isEmpty() || !out.finished.isEmpty())
        rebuildWanted_ = true;
    if (a.scrollRequest) {
        armSpotlight(a.scrollToLocalId);
        const QString id = a.scrollToLocalId;
        afterLayout([self, id] {
            if (self)
                self->scrollToLocalId(id);
        });
    }
    afterLayout([self] {
        if (self)
            self->fillViewportIfNeeded();
    });
}

void UlvoChatMessageList::chatSwitch(const ChatState &state, const MessageListTracker::Analysis &a)
{
    spotlightTimer_.cancel();
    enterTimer_.cancel();
    editTimer_.cancel();
    ++jumpGeneration_;
    jumpActive_ = false;
    if (scroll_)
        scroll_->setHistoryAnchoredFlag(false);
    tracker_.applyChatSwitch(state, a);
    releaseExitClocks();
    // A new chat starts at its newest end.
    stopAnimation();
    offset_ = 0;
    rebuildWanted_ = true;
    if (a.betweenChats && onActiveChatSwitch_)
        onActiveChatSwitch_();
    QPointer<UlvoChatMessageList> self(this);
    afterLayout([self] {
        if (!self)
            return;
        if (self->scroll_)
            self->scroll_->scrollToBottom();
        self->fillViewportIfNeeded();
    });
}

void UlvoChatMessageList::rebuildRows()
{
    // The row at the viewport's bottom edge keeps its top where it is.
    MessagePtr anchor;
    double anchorGap = 0;
    const QMarginsF pad = padding();
    if (hasPosition() && !rows_.isEmpty()) {
        const int a = extents_.rowAt(std::int64_t(std::floor(offset_ - pad.bottom())));
        if (a < rows_.size()) {
            anchor = rows_[a].item.message;
            anchorGap = double(extents_.prefix(a + 1)) + pad.bottom() - offset_;
        }
    }
    const bool stick = stickNow();

    const QList<MessagePtr> live = MessageListTracker::liveMessages(state_);
    built_ = tracker_.buildRows(live, state_.unreadBannerCount, days_);
    rows_ = built_.rows;
    keepFirst_ = keepLast_ = -1; // indices changed; a running jump finds its rows again

    std::vector<int> heights;
    heights.reserve(size_t(rows_.size()));
    provisional_.clear();
    estimateClock_.start();
    for (int i = 0; i < rows_.size(); ++i)
        heights.push_back(rowHeightFor(rows_[i], i, true));
    extents_.reset(std::move(heights));
    refinedUpTo_ = 0;

    // Rows that are no longer rows go; the others learn their new index.
    for (auto it = live_.begin(); it != live_.end();) {
        const int idx = rowOfMessage(it->rowMessage);
        if (idx < 0 || rows_[idx].localId != it.key()) {
            delete it->widget;
            it = live_.erase(it);
        } else {
            it->index = idx;
            ++it;
        }
    }

    if (stick) {
        offset_ = 0;
    } else if (anchor) {
        const int idx = rowOfMessage(anchor);
        if (idx >= 0)
            shiftOffsetBy(double(extents_.prefix(idx + 1)) + pad.bottom() - anchorGap - offset_);
    }
    offset_ = clampOffset(offset_, maxOffset());
    refreshBuiltRows();
    if (!provisional_.empty())
        scheduleRefine();
}

void UlvoChatMessageList::refreshBuiltRows()
{
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        MessageListRowInputs in = inputsFor(it->index);
        if (sameRowInputs(in, it->inputs))
            continue;
        it->inputs = in;
        factory_->update(it->widget, in);
        it->dirty = true;
    }
}

MessageListRowInputs UlvoChatMessageList::inputsFor(int index) const
{
    const MessageListRow &row = rows_[index];
    MessageListRowInputs in;
    in.exiting = row.exiting;
    if (row.exiting) {
        in.message = row.item.message;
    } else {
        const MessagePtr current = currentMessage(row.localId);
        in.message = current ? current : row.item.message;
    }
    in.albumUrls = row.item.albumUrls;
    in.chatTitle = displayNameFor(state_, state_.activeChatJid);
    in.isGroup = isGroupChatJid(state_.activeChatJid.value_or(QString()));
    in.ownInitial = initialOf(state_.ownJid ? localpart(*state_.ownJid) : QStringLiteral("you"));
    in.enter = !row.exiting && tracker_.enteringId == row.localId;
    if (auto it = exitClocks_.constFind(row.localId); it != exitClocks_.cend())
        in.exitAnimation = it->anim;
    in.editFlash = !row.exiting && tracker_.editFlashId == row.localId;
    in.spotlight = !row.exiting && tracker_.spotlightId == row.localId;
    in.showDayDivider = row.dayDivider;
    in.showNewDivider = row.newDivider;
    in.groupStart = row.flags.groupStart;
    in.grouped = row.flags.grouped;
    in.isNewest = row.flags.isNewest;

    QPointer<UlvoChatMessageList> self(const_cast<UlvoChatMessageList *>(this));
    const MessagePtr m = in.message;
    auto send = [self](ChatEvent e) {
        if (self && self->backend_)
            self->backend_->dispatch(std::move(e));
    };
    in.onReply = [send, m] { send(ReplyMessage {m}); };
    if (forwardAvailable_) {
        in.onForward = [self, m] {
            if (self)
                emit self->forwardRequested(m);
        };
    }
    in.onEdit = [send, m] { send(StartEdit {m}); };
    in.onDelete = [self, m] {
        if (self)
            self->deleteMessage(m);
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
            if (self && self->onOpenMedia_)
                self->onOpenMedia_(urls, i);
        };
    }
    return in;
}

// ---- Layout ------------------------------------------------------------------------------------

QMarginsF UlvoChatMessageList::padding() const
{
    return UlvoLayout::msgListPadding(ScreenMetrics::of(this));
}

int UlvoChatMessageList::contentWidth() const
{
    const QMarginsF pad = padding();
    return std::max(0, int(std::floor(width() - pad.left() - pad.right())));
}

bool UlvoChatMessageList::hasPosition() const
{
    return lastWidth_ > 0 && height() > 0;
}

double UlvoChatMessageList::maxOffset() const
{
    const QMarginsF pad = padding();
    return std::max(0.0, double(extents_.total()) + pad.top() + pad.bottom() - height());
}

bool UlvoChatMessageList::isUserScrolling() const
{
    return userScrolling_;
}

bool UlvoChatMessageList::stickNow() const
{
    StickBottomScrollPhysics physics;
    physics.stickToBottom = [this] { return !scroll_ || scroll_->atBottom(); };
    const bool moving = animating_;
    return physics.adjustPositionForNewDimensions(offset_, 0, isUserScrolling(), moving ? 1.0 : 0.0)
        .has_value();
}

void UlvoChatMessageList::cacheHeight(const MessageListRow &row, int listWidth, int height,
                                      bool measured)
{
    if (heightCache_.size() > 2 * rows_.size() + 1000) {
        // Drop the heights of messages that left the window.
        for (auto it = heightCache_.begin(); it != heightCache_.end();)
            it = it->message.use_count() <= 1 ? heightCache_.erase(it) : std::next(it);
    }
    heightCache_.insert(
        row.item.message.get(),
        CachedHeight {row.item.message, layoutKey(row, listWidth), height, measured});
}

int UlvoChatMessageList::rowOfMessage(const MessagePtr &m) const
{
    return m ? built_.rowOf(m->localId, m->timestamp) : -1;
}

int UlvoChatMessageList::rowIndexOf(const QString &localId) const
{
    if (MessagePtr m = currentMessage(localId))
        return built_.rowOf(localId, m->timestamp);
    if (MessagePtr c = tracker_.exitClones.value(localId))
        return built_.rowOf(localId, c->timestamp);
    return -1;
}

size_t UlvoChatMessageList::layoutKey(const MessageListRow &row, int width) const
{
    // The holder hands out the same message object while its content stays the same, so the
    // object stands for its content here.
    return qHashMulti(0, width, row.flags.groupStart, row.flags.grouped, row.dayDivider,
                      row.newDivider, row.exiting, row.item.albumUrls.size(),
                      quintptr(row.item.message.get()));
}

int UlvoChatMessageList::rowHeightFor(const MessageListRow &row, int index, bool allowEstimate)
{
    const int listWidth = std::max(1, width());
    const size_t key = layoutKey(row, listWidth);
    auto it = heightCache_.find(row.item.message.get());
    if (it != heightCache_.end() && it->key == key)
        return it->height;
    // Estimating every row of a very long window at once would stall the first frame: beyond a
    // few milliseconds the rest take a placeholder and are estimated while the list is idle.
    if (allowEstimate && estimateClock_.isValid() && estimateClock_.elapsed() > estimateBudgetMs) {
        provisional_.push_back(index);
        return it != heightCache_.end() ? it->height : int(std::lround(meanEstimate_));
    }
    const ChatMessage &m = *row.item.message;
    const int h = estimateChatRowExtent(row.flags.groupStart, row.flags.grouped, row.item.albumUrls,
                                        m, row.dayDivider, listWidth);
    meanEstimate_ += (h - meanEstimate_) / std::min(++estimateCount_, 500.0);
    cacheHeight(row, listWidth, h, false);
    return h;
}

void UlvoChatMessageList::scheduleRefine()
{
    if (!refineTimer_.isActive())
        refineTimer_.start();
}

void UlvoChatMessageList::refineEstimates()
{
    if (provisional_.empty())
        return;
    if (userScrolling_) {
        // Scrolling has the frame budget; the estimates wait for its end.
        refineAfterScroll_ = true;
        return;
    }
    const QMarginsF pad = padding();
    std::optional<int> anchor;
    double anchorGap = 0;
    if (hasPosition() && !rows_.isEmpty()) {
        const int a = extents_.rowAt(std::int64_t(std::floor(offset_ - pad.bottom())));
        if (a < rows_.size()) {
            anchor = a;
            anchorGap = double(extents_.prefix(a + 1)) + pad.bottom() - offset_;
        }
    }
    const bool stick = stickNow();
    QElapsedTimer clock;
    clock.start();
    const int listWidth = std::max(1, width());
    size_t done = 0;
    while (done < provisional_.size() && clock.elapsed() < refineSliceMs) {
        const int i = provisional_[done++];
        if (i >= rows_.size() || live_.contains(rows_[i].localId))
            continue;
        const MessageListRow &row = rows_[i];
        const int h =
            estimateChatRowExtent(row.flags.groupStart, row.flags.grouped, row.item.albumUrls,
                                  *row.item.message, row.dayDivider, listWidth);
        cacheHeight(row, listWidth, h, false);
        extents_.set(i, h);
    }
    provisional_.erase(provisional_.begin(), provisional_.begin() + long(done));
    if (stick)
        offset_ = 0;
    else if (anchor)
        shiftOffsetBy(double(extents_.prefix(*anchor + 1)) + pad.bottom() - anchorGap - offset_);
    offset_ = clampOffset(offset_, maxOffset());
    positionRows();
    onOffsetChanged();
    if (!provisional_.empty())
        scheduleRefine();
}

int UlvoChatMessageList::measure(QWidget *w) const
{
    const int width = contentWidth();
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return std::max(0, h);
}

void UlvoChatMessageList::scheduleLayout()
{
    if (layoutPending_)
        return;
    layoutPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (layoutPending_)
                relayout();
        },
        Qt::QueuedConnection);
}

void UlvoChatMessageList::shiftOffsetBy(double d)
{
    if (d == 0)
        return;
    offset_ += d;
    if (animating_) {
        // An animated scroll keeps its course relative to the content.
        animFrom_ += d;
        animTo_ += d;
    }
    if (wheelAnimating_)
        wheelTarget_ += d;
}

void UlvoChatMessageList::relayout()
{
    if (inLayout_) {
        layoutAgain_ = true;
        return;
    }
    inLayout_ = true;
    layoutPending_ = false;
    ++layoutPasses_;
    const double before = offset_;
    const QMarginsF pad = padding();
    const int vh = height();
    const int listWidth = width();
    if (listWidth != lastWidth_) {
        // Built rows are measured again; the others keep their heights until refined.
        lastWidth_ = listWidth;
        for (auto &row : live_)
            row.dirty = true;
        provisional_.clear();
        for (int i = 0; i < rows_.size(); ++i)
            provisional_.push_back(i);
        if (!rows_.isEmpty())
            scheduleRefine();
    }
    if (listWidth <= 0 || vh <= 0) {
        inLayout_ = false;
        return;
    }
    const int w = contentWidth();
    QElapsedTimer passClock;
    passClock.start();
    bool cacheIncomplete = false;

    for (int pass = 0; pass < 8; ++pass) {
        // The anchor: the row at the viewport's bottom edge keeps its top still.
        std::optional<int> anchor;
        double anchorGap = 0;
        if (!rows_.isEmpty()) {
            const int a = extents_.rowAt(std::int64_t(std::floor(offset_ - pad.bottom())));
            if (a < rows_.size()) {
                anchor = a;
                anchorGap = double(extents_.prefix(a + 1)) + pad.bottom() - offset_;
            }
        }
        const bool stick = stickNow();
        bool changed = false;

        for (auto it = live_.begin(); it != live_.end(); ++it) {
            if (!it->dirty)
                continue;
            it->dirty = false;
            const int h = measure(it->widget);
            if (extents_.set(it->index, h) != 0)
                changed = true;
            const MessageListRow &row = rows_[it->index];
            if (!it->inputs.enter && !it->inputs.exiting)
                cacheHeight(row, listWidth, h, true);
        }

        // Rows within the cache extent of the visible area exist; the others do not.
        const double lo = offset_ - cacheExtent - pad.bottom();
        const double hi = offset_ + vh + cacheExtent - pad.bottom();
        int first = rows_.isEmpty() ? 0 : extents_.rowAt(std::int64_t(std::floor(lo)));
        int last = rows_.isEmpty()
            ? -1
            : std::min(int(rows_.size()) - 1, extents_.rowAt(std::int64_t(std::floor(hi))));
        const auto kept = [this](int i) { return i >= keepFirst_ && i <= keepLast_; };
        for (auto it = live_.begin(); it != live_.end();) {
            if ((it->index < first || it->index > last) && !kept(it->index)) {
                delete it->widget;
                it = live_.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        // Visible rows are made now; those of the cache extent around them, nearest first,
        // only while this pass has time left. The rest follow in the next passes.
        const int vFirst =
            rows_.isEmpty() ? 0 : extents_.rowAt(std::int64_t(std::floor(offset_ - pad.bottom())));
        const int vLast = rows_.isEmpty()
            ? -1
            : std::min(int(rows_.size()) - 1,
                       extents_.rowAt(std::int64_t(std::floor(offset_ + vh - pad.bottom()))));
        auto make = [&](int i) {
            const MessageListRow &row = rows_[i];
            if (live_.contains(row.localId))
                return;
            LiveRow lr;
            lr.index = i;
            lr.inputs = inputsFor(i);
            lr.widget = factory_->create(lr.inputs, viewport_);
            lr.widget->setFocusPolicy(Qt::NoFocus);
            // Made out of sight: a row that appears in view for a moment would make the next
            // scroll paint everything again.
            lr.widget->setGeometry(0, -100'000, w, extents_.height(i));
            lr.widget->stackUnder(scrollbar_);
            lr.widget->show();
            ++rowsCreated_;
            const int h = measure(lr.widget);
            if (extents_.set(i, h) != 0)
                changed = true;
            if (!lr.inputs.enter && !lr.inputs.exiting)
                cacheHeight(row, listWidth, h, true);
            lr.rowMessage = row.item.message;
            live_.insert(row.localId, lr);
        };
        for (int i = vFirst; i <= vLast; ++i)
            make(i);
        for (int d = 1;; ++d) {
            const int below = vFirst - d, above = vLast + d;
            if (below < first && above > last)
                break;
            if (passClock.elapsed() >= cacheBuildBudgetMs) {
                cacheIncomplete = true;
                break;
            }
            if (below >= first)
                make(below);
            if (above <= last)
                make(above);
        }
        // The rows of a jump's destination are made ahead, a few per frame, while the view
        // still shows where it is; the jump then only moves.
        for (int i = std::max(0, keepFirst_); i <= keepLast_ && i < rows_.size(); ++i) {
            if (live_.contains(rows_[i].localId))
                continue;
            if (passClock.elapsed() >= cacheBuildBudgetMs) {
                cacheIncomplete = true;
                break;
            }
            make(i);
        }

        if (stick) {
            offset_ = 0;
        } else if (anchor && changed) {
            shiftOffsetBy(double(extents_.prefix(*anchor + 1)) + pad.bottom() - anchorGap -
                          offset_);
        }
        offset_ = clampOffset(offset_, maxOffset());
        if (!changed)
            break;
    }
    firstLive_ = live_.isEmpty() ? 0 : INT_MAX;
    lastLive_ = -1;
    for (const auto &row : std::as_const(live_)) {
        firstLive_ = std::min(firstLive_, row.index);
        lastLive_ = std::max(lastLive_, row.index);
    }
    positionRows();
    inLayout_ = false;
    if (offset_ != before || !firstLayoutNotified_) {
        firstLayoutNotified_ = true;
        onOffsetChanged();
    }
    // Only the empty list paints something of its own.
    if (rows_.isEmpty() != paintedEmpty_) {
        paintedEmpty_ = rows_.isEmpty();
        update();
    }

    // What waited for this layout runs now; what it adds waits for the next one.
    std::vector<std::function<void()>> hooks;
    hooks.swap(postLayout_);
    for (auto &fn : hooks)
        fn();
    if (layoutAgain_) {
        layoutAgain_ = false;
        scheduleLayout();
    }
    // Rows still to make off screen: in a later turn of the event loop, after input and paint.
    if (cacheIncomplete && !continueTimer_.isActive())
        continueTimer_.start();
}

void UlvoChatMessageList::positionRows()
{
    const QMarginsF pad = padding();
    const int vh = height();
    const int w = contentWidth();
    const int x = int(std::lround(pad.left()));
    const int oy = int(std::lround(offset_));
    viewport_->setGeometry(rect());

    // When every row that was placed before only moves by the same amount (a scroll), the
    // canvas moves its pixels and only the strip that comes into view is painted.
    const int dy = oy - placedOffset_;
    bool uniform = dy != 0 && placedValid_ && std::abs(dy) < vh;
    QList<QPair<QWidget *, QRect>> placement;
    placement.reserve(live_.size());
    for (auto &row : live_) {
        const int h = extents_.height(row.index);
        const int bottom = int(vh - pad.bottom()) - int(extents_.prefix(row.index)) + oy;
        const QRect g(x, bottom - h, w, h);
        placement.append({row.widget, g});
        if (uniform && row.placed && row.widget->geometry().translated(0, dy) != g)
            uniform = false;
    }
    if (uniform) {
        viewport_->scroll(0, dy);
        // The backdrop stays where it is: its old and new places are painted again.
        for (const QRect &r : std::as_const(backdropRects_))
            viewport_->update(QRegion(r).united(r.translated(0, dy)));
    }
    for (const auto &[widget, g] : std::as_const(placement)) {
        if (widget->geometry() != g)
            widget->setGeometry(g);
    }
    for (auto &row : live_)
        row.placed = true;
    placedOffset_ = oy;
    placedValid_ = true;

    // The overlays stand above the canvas since they were made after it; raising them again
    // would repaint everything under them.
    const QRect bar(width() - UlvoRawScrollbar::thickness - 4, 0, UlvoRawScrollbar::thickness + 2,
                    height());
    if (scrollbar_->geometry() != bar)
        scrollbar_->setGeometry(bar);
    scrollbar_->sync();
    const QRect c = UlvoScrollToBottomButton::circleRect();
    const QPoint jump(width() - 16 - c.right() - 1, height() - 16 - c.bottom() - 1);
    if (jumpButton_->pos() != jump)
        jumpButton_->move(jump);
    if (auto *n = viewport_->findChild<QWidget *>(QStringLiteral("listNotice"))) {
        const QPoint at((width() - n->width()) / 2, height() - n->height() - 20);
        if (n->pos() != at)
            n->move(at);
    }
}

void UlvoChatMessageList::setBackdrop(std::function<void(QPainter &, QWidget *)> painter,
                                      QList<QRect> fixedRects)
{
    static_cast<ListCanvas *>(viewport_)->backdrop = std::move(painter);
    backdropRects_ = std::move(fixedRects);
    viewport_->update();
}

void UlvoChatMessageList::setOffsetInternal(double offset, bool)
{
    offset_ = clampOffset(offset, maxOffset());
}

void UlvoChatMessageList::afterLayout(std::function<void()> fn)
{
    postLayout_.push_back(std::move(fn));
    scheduleLayout();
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
    viewport_->setGeometry(rect());
    relayout();
}

bool UlvoChatMessageList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport_ && event->type() == QEvent::LayoutRequest) {
        // A row's height changed (or a row appeared): measure the rows again.
        for (auto &row : live_)
            row.dirty = true;
        scheduleLayout();
    }
    return QWidget::eventFilter(watched, event);
}

void UlvoChatMessageList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        for (auto &row : live_)
            row.dirty = true;
        update();
        scheduleLayout();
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

// ---- Scrolling ---------------------------------------------------------------------------------

void UlvoChatMessageList::onOffsetChanged()
{
    if (scroll_)
        scroll_->onScroll();
    if (userScrolling_) {
        UlvoImageDecodeGate::setPaused(true);
        SmileyClock::instance().pause();
        if (backend_)
            backend_->setListScrolling(true);
    }
    scrollbar_->sync();
    maybeLoadOlder();
}

void UlvoChatMessageList::scrollStarted()
{
    if (userScrolling_)
        return;
    userScrolling_ = true;
    UlvoImageDecodeGate::setPaused(true);
    SmileyClock::instance().pause();
    if (backend_)
        backend_->setListScrolling(true);
}

void UlvoChatMessageList::scrollEnded()
{
    if (!userScrolling_)
        return;
    userScrolling_ = false;
    UlvoImageDecodeGate::resume();
    SmileyClock::instance().resume();
    if (backend_)
        backend_->setListScrolling(false);
    UlvoWhenVisible::scheduleRecheck();
    maybeLoadOlder();
    if (refineAfterScroll_) {
        refineAfterScroll_ = false;
        scheduleRefine();
    }
}

void UlvoChatMessageList::beginUserScroll()
{
    ++scrollHolds_;
    stopAnimation();
    scrollStarted();
}

void UlvoChatMessageList::endUserScroll()
{
    if (scrollHolds_ > 0)
        --scrollHolds_;
    if (scrollHolds_ == 0 && !animating_ && !burstEnd_.isActive())
        scrollEnded();
}

void UlvoChatMessageList::userScrollBy(double dy)
{
    if (!hasPosition())
        return;
    if (animating_ && !wheelAnimating_)
        stopAnimation();
    scrollStarted();
    const double before = offset_;
    setOffsetInternal(offset_ + dy, true);
    if (offset_ != before)
        relayout();
    burstEnd_.start();
}

void UlvoChatMessageList::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (!hasPosition())
        return;
    // Upwards (positive) goes towards older messages, that is a larger offset.
    if (!event->pixelDelta().isNull()) {
        userScrollBy(event->pixelDelta().y());
        if (event->phase() == Qt::ScrollEnd || event->phase() == Qt::ScrollMomentum)
            burstEnd_.start();
        return;
    }
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    const double step = notches * wheelStepPx;
    if (Motion::reduced()) {
        userScrollBy(step);
        return;
    }
    // A notch glides over a short time instead of jumping a whole step at once.
    scrollStarted();
    const double base = wheelAnimating_ ? wheelTarget_ : offset_;
    wheelTarget_ = clampOffset(base + step, maxOffset());
    wheelAnimating_ = true;
    startAnimation(wheelTarget_, wheelGlideMs, QEasingCurve(QEasingCurve::OutCubic));
    burstEnd_.start();
}

void UlvoChatMessageList::jumpTo(double offset)
{
    stopAnimation();
    const double before = offset_;
    setOffsetInternal(offset, false);
    if (offset_ != before || !hasPosition())
        relayout();
}

void UlvoChatMessageList::animateTo(double offset, int durationMs, const QEasingCurve &curve)
{
    if (durationMs <= 0 || Motion::reduced() || !hasPosition()) {
        jumpTo(offset);
        return;
    }
    wheelAnimating_ = false;
    scrollStarted();
    startAnimation(clampOffset(offset, maxOffset()), durationMs, curve);
}

void UlvoChatMessageList::startAnimation(double to, int ms, const QEasingCurve &curve)
{
    animFrom_ = offset_;
    animTo_ = to;
    animMs_ = ms;
    animCurve_ = curve;
    animating_ = true;
    animClock_.start();
    if (!animTick_.isActive())
        animTick_.start();
}

void UlvoChatMessageList::tickAnimation()
{
    if (!animating_) {
        animTick_.stop();
        return;
    }
    const double t = std::clamp(double(animClock_.elapsed()) / std::max(1, animMs_), 0.0, 1.0);
    const double v = animFrom_ + (animTo_ - animFrom_) * animCurve_.valueForProgress(t);
    const double before = offset_;
    setOffsetInternal(v, true);
    if (offset_ != before)
        relayout();
    if (t >= 1.0) {
        const bool wheel = wheelAnimating_;
        stopAnimation();
        if (!wheel && scrollHolds_ == 0)
            scrollEnded();
        else if (wheel && !burstEnd_.isActive() && scrollHolds_ == 0)
            scrollEnded();
    }
}

void UlvoChatMessageList::stopAnimation()
{
    animating_ = false;
    wheelAnimating_ = false;
    animTick_.stop();
}

// ---- Paging ------------------------------------------------------------------------------------

bool UlvoChatMessageList::nearOldestEdge(double distance) const
{
    if (!hasPosition())
        return false;
    const double max = maxOffset();
    return max > 0 && offset_ >= max - distance;
}

void UlvoChatMessageList::maybeLoadOlder()
{
    if (!backend_)
        return;
    const bool canLoad = backend_->canLoadOlderHistory();
    if (!nearOldestEdge(canLoad ? 1800 : 600))
        return;
    if (canLoad) {
        requestOlder();
        return;
    }
    if (olderTimer_.isActive())
        return;
    armOlderTimer();
}

void UlvoChatMessageList::armOlderTimer()
{
    olderTimer_.start(std::chrono::milliseconds(olderRetryMs), [this] {
        if (userScrolling_) {
            armOlderTimer();
            return;
        }
        if (nearOldestEdge(600))
            requestOlder();
    });
}

void UlvoChatMessageList::requestOlder()
{
    if (!backend_)
        return;
    if (!backend_->canLoadOlderHistory() && !backend_->canFetchOlderFromServer())
        return;
    ++olderRequests_;
    tasks_.spawn("[MessageList] older history", backend_->loadOlderMessages());
}

void UlvoChatMessageList::fillViewportIfNeeded()
{
    if (tracker_.fillAttempts >= maxFillAttempts || !hasPosition() || userScrolling_ || !backend_)
        return;
    if (maxOffset() <= 48 && backend_->canRequestOlderHistory()) {
        ++tracker_.fillAttempts;
        requestOlder();
    }
}

// ---- Marks and exits ---------------------------------------------------------------------------

void UlvoChatMessageList::armEnterTimer(const QString &id)
{
    enterTimer_.start(std::chrono::milliseconds(enterMs), [this, id] {
        if (tracker_.enteringId != id)
            return;
        tracker_.enteringId.reset();
        refreshBuiltRows();
        relayout();
    });
}

void UlvoChatMessageList::armEditFlashTimer(const QString &id)
{
    editTimer_.start(std::chrono::milliseconds(editFlashMs), [this, id] {
        if (tracker_.editFlashId != id)
            return;
        tracker_.editFlashId.reset();
        refreshBuiltRows();
        relayout();
    });
}

void UlvoChatMessageList::armSpotlight(const QString &id)
{
    spotlightTimer_.cancel();
    tracker_.spotlightId = id;
    tracker_.jumpTargetId = id;
    refreshBuiltRows();
    spotlightTimer_.start(std::chrono::milliseconds(spotlightMs), [this, id] {
        if (tracker_.spotlightId != id)
            return;
        tracker_.spotlightId.reset();
        refreshBuiltRows();
        relayout();
    });
}

void UlvoChatMessageList::startExitClock(const QString &id)
{
    if (!tracker_.exitClones.contains(id) || exitClocks_.contains(id))
        return;
    auto *anim = new QVariantAnimation(this);
    anim->setDuration(exitMs);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    exitClocks_.insert(id, ExitClock {anim});
    connect(anim, &QVariantAnimation::valueChanged, this, [this, id, anim](const QVariant &v) {
        auto it = exitClocks_.find(id);
        if (it == exitClocks_.end() || it->anim != anim || it->reversing)
            return;
        if (!it->restarted && v.toReal() > 0.34) {
            // The collapse starts over once, so that it reads as a deliberate motion.
            it->restarted = true;
            anim->setCurrentTime(0);
            return;
        }
        it->armed = true;
    });
    connect(anim, &QVariantAnimation::finished, this, [this, id, anim] {
        auto it = exitClocks_.find(id);
        if (it == exitClocks_.end() || it->anim != anim)
            return;
        if (it->reversing) {
            // A failed delete: the row is back at full height and shows its live message.
            it->anim->disconnect(this);
            it->anim->deleteLater();
            exitClocks_.erase(it);
            tracker_.cancelExit(id);
            rebuildRows();
            relayout();
            return;
        }
        if (!it->armed)
            return;
        QPointer<UlvoChatMessageList> self(this);
        afterLayout([self, id, anim] {
            if (!self)
                return;
            auto c = self->exitClocks_.constFind(id);
            if (c != self->exitClocks_.cend() && c->anim == anim)
                self->onExitAnimComplete(id);
        });
    });
    // Rows follow their clock; the row of this clone learns it now.
    refreshBuiltRows();
    anim->start();
}

void UlvoChatMessageList::onExitAnimComplete(const QString &id)
{
    if (!tracker_.exitClones.contains(id))
        return;
    if (!tracker_.exitAnimationCompleted(id, messageStillLive(id))) {
        // The holder still has the message: the row stays collapsed until it leaves.
        refreshBuiltRows();
        relayout();
        return;
    }
    QPointer<UlvoChatMessageList> self(this);
    afterLayout([self, id] {
        if (self)
            self->finishExit(id);
    });
}

void UlvoChatMessageList::finishExit(const QString &id)
{
    if (!tracker_.finishExit(id))
        return;
    if (auto it = exitClocks_.find(id); it != exitClocks_.end()) {
        it->anim->disconnect(this);
        it->anim->deleteLater();
        exitClocks_.erase(it);
    }
    rebuildRows();
    relayout();
    if (scroll_ && scroll_->atBottom()) {
        QPointer<UlvoChatMessageList> self(this);
        afterLayout([self] {
            if (self && self->scroll_)
                self->scroll_->scrollToBottom();
        });
    }
}

void UlvoChatMessageList::releaseExitClocks()
{
    for (auto it = exitClocks_.begin(); it != exitClocks_.end(); ++it) {
        it->anim->disconnect(this);
        it->anim->stop();
        it->anim->deleteLater();
    }
    exitClocks_.clear();
}

void UlvoChatMessageList::deleteMessage(MessagePtr message)
{
    if (!message)
        return;
    const QString id = message->localId;
    if (!tracker_.exitClones.contains(id)) {
        MessagePtr snap = tracker_.lastLiveMessage(id);
        if (!snap)
            snap = message;
        if (tracker_.stageExit(id, *snap, Motion::reduced())) {
            rebuildRows();
            relayout();
            QPointer<UlvoChatMessageList> self(this);
            afterLayout([self, id] {
                if (self)
                    self->startExitClock(id);
            });
        }
    }
    if (backend_)
        backend_->dispatch(DeleteMessage {message});
}

void UlvoChatMessageList::onDeleteFailed(const QString &localId)
{
    if (backend_)
        showNotice(backend_->deleteFailedText());
    if (!tracker_.exitClones.contains(localId))
        return;
    auto it = exitClocks_.find(localId);
    if (it == exitClocks_.end() || Motion::reduced()) {
        if (it != exitClocks_.end()) {
            it->anim->disconnect(this);
            it->anim->deleteLater();
            exitClocks_.erase(it);
        }
        tracker_.cancelExit(localId);
        rebuildRows();
        relayout();
        return;
    }
    // The collapse runs back to full height, then the clone goes.
    it->reversing = true;
    QVariantAnimation *anim = it->anim;
    anim->pause();
    anim->setDirection(QAbstractAnimation::Backward);
    if (anim->state() == QAbstractAnimation::Paused)
        anim->resume();
    else
        anim->start();
}

void UlvoChatMessageList::showNotice(const QString &text)
{
    auto *n =
        static_cast<NoticePill *>(viewport_->findChild<QWidget *>(QStringLiteral("listNotice")));
    if (!n || text.isEmpty())
        return;
    notice_ = text;
    n->setText(text);
    n->show();
    positionRows();
    noticeTimer_.start(std::chrono::milliseconds(noticeMs), [this] {
        notice_.clear();
        if (auto *w = viewport_->findChild<QWidget *>(QStringLiteral("listNotice")))
            w->hide();
    });
}

// ---- Jumps -------------------------------------------------------------------------------------

double UlvoChatMessageList::revealOffsetFor(int index) const
{
    // The row's top edge at 0.38 of the viewport's height from its top.
    const QMarginsF pad = padding();
    const double vh = height();
    const double top = double(extents_.prefix(index + 1)) + pad.bottom();
    return clampOffset(top - vh + jumpAlignment * vh, maxOffset());
}

void UlvoChatMessageList::scrollToLocalId(const QString &localId)
{
    if (scroll_)
        scroll_->setAtBottom(false);
    const quint64 generation = ++jumpGeneration_;
    jumpActive_ = true;
    jumpRounds_ = 0;
    jumpRound(generation, localId, 0);
}

void UlvoChatMessageList::jumpRound(quint64 generation, QString localId, int round)
{
    if (generation != jumpGeneration_)
        return;
    if (round >= maxJumpRounds) {
        jumpActive_ = false;
        // Out of rounds (slow rows): the rows there are measured by now, so place the target
        // where it belongs once more instead of leaving it where the estimates put it.
        const int index = rowIndexOf(localId);
        keepFirst_ = keepLast_ = -1;
        if (index >= 0 && live_.contains(rows_[index].localId))
            jumpTo(revealOffsetFor(index));
        return;
    }
    jumpRounds_ = round + 1;
    // A local id inside a folded album finds the album's row.
    const int index = rowIndexOf(localId);
    if (index >= 0 && live_.contains(rows_[index].localId) &&
        (keepFirst_ < 0 || destinationReady())) {
        jumpActive_ = false;
        const double target = revealOffsetFor(index);
        // Only the last stretch slides: a glide across the history would build every page on
        // the way and drop the rows made ahead at the destination.
        if (std::abs(target - offset_) > height())
            jumpTo(target);
        else
            animateTo(target, jumpMs, Motion::easeOutCubic());
        keepFirst_ = keepLast_ = -1;
        return;
    }
    if (index >= 0 && hasPosition()) {
        const QMarginsF pad = padding();
        const double target = revealOffsetFor(index);
        keepFirst_ = extents_.rowAt(std::int64_t(std::floor(target - pad.bottom())));
        keepLast_ =
            std::min(int(rows_.size()) - 1,
                     extents_.rowAt(std::int64_t(std::floor(target + height() - pad.bottom()))));
        relayout();
        // Jump once the destination stands, or when the rounds run out.
        if (destinationReady() || round + 2 >= maxJumpRounds) {
            const double ready = revealOffsetFor(index);
            if (std::abs(ready - offset_) >= 4)
                jumpTo(ready);
        }
    }
    QPointer<UlvoChatMessageList> self(this);
    afterLayout([self, generation, localId, round] {
        if (self)
            self->jumpRound(generation, localId, round + 1);
    });
}

bool UlvoChatMessageList::destinationReady() const
{
    for (int i = std::max(0, keepFirst_); i <= keepLast_ && i < rows_.size(); ++i)
        if (!live_.contains(rows_[i].localId))
            return false;
    return true;
}

void UlvoChatMessageList::jumpToLatest()
{
    if (!scroll_)
        return;
    if (backend_ && backend_->detachedWindow()) {
        scroll_->setHistoryAnchoredFlag(false);
        scroll_->setAtBottom(true);
        tasks_.spawn("[MessageList] return to latest", returnAndScroll());
        return;
    }
    scroll_->scrollToBottom(true);
}

QCoro::Task<void> UlvoChatMessageList::returnAndScroll()
{
    if (!backend_)
        co_return;
    co_await guarded(tasks_, backend_->returnToLatest());
    if (!scroll_)
        co_return;
    scroll_->scrollToBottom(true);
}

} // namespace morvex
