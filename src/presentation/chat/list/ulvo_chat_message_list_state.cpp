#include "presentation/chat/list/ulvo_chat_message_list.h"

#include "async/off_thread.h"
#include "domain/jid_helpers.h"
#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/media/ulvo_media_album_group.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/theme/motion.h"

#include <cmath>

namespace morvex {

// The message list following the chat state: a chat switch, new, edited and removed messages,
// and the inputs each row is built from.

// ---- State -------------------------------------------------------------------------------------

namespace {

// The rows keep what folding read from a burst's older pictures (their veil, their files or
// URLs); a change of those that keeps the window's ids asks for the rows to be folded anew.
bool burstPartsChanged(const QList<MessagePtr> &before, const QList<MessagePtr> &now)
{
    if (before.size() != now.size())
        return false;
    for (qsizetype i = 0; i < now.size(); ++i) {
        const MessagePtr &a = before[i];
        const MessagePtr &b = now[i];
        if (a == b || !a || !b)
            continue;
        if (a->deliveryStatus == b->deliveryStatus && a->attachmentUrl == b->attachmentUrl)
            continue;
        if (isImageBurstPart(*a) || isImageBurstPart(*b))
            return true;
    }
    return false;
}

} // namespace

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
    // The worker folds the window it was given; any change to it is folded here, whole.
    if (headOnly_ && messages)
        rebuildWanted_ = true;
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
        if (!build && burstPartsChanged(previous.activeMessages, state.activeMessages))
            rebuildWanted_ = true;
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
    headNext_ = true;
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
    ++rowsGeneration_;
    const QList<MessagePtr> live = MessageListTracker::liveMessages(state_);
    const bool head =
        headNext_ && tracker_.exitClones.isEmpty() && live.size() > 2 * openHeadMessages;
    headNext_ = false;
    if (!head) {
        // A change within a whole window of plain rows folds only the rows around it.
        const bool whole = !headOnly_ && plainRows_;
        headOnly_ = false;
        if (whole && spliceRows(live))
            return;
        plainRows_ = tracker_.exitClones.isEmpty();
        installRows(tracker_.buildRows(live, state_.unreadBannerCount, days_));
        return;
    }
    // The newest messages' rows, less the oldest of them: it may be an album cut short, and
    // every row above it then has the neighbour, flags and divider the whole window gives it.
    MessageListTracker::BuiltRows built =
        tracker_.buildRows(live.mid(0, openHeadMessages), state_.unreadBannerCount, days_);
    const int keep = int(built.rows.size()) - 1;
    if (keep < 1) {
        headOnly_ = false;
        plainRows_ = true;
        installRows(tracker_.buildRows(live, state_.unreadBannerCount, days_));
        return;
    }
    built.rows.resize(keep);
    const qsizetype sources = std::find(built.rowOfSource.cbegin(), built.rowOfSource.cend(), keep) -
        built.rowOfSource.cbegin();
    built.source.resize(sources);
    built.rowOfSource.resize(sources);
    headOnly_ = true;
    plainRows_ = true;
    openLayout_ = true;
    installRows(std::move(built));
    tasks_.spawn("[MessageList] rows",
                 completeRows(rowsGeneration_, live, state_.unreadBannerCount, tracker_.bannerCount));
}

QCoro::Task<void> UlvoChatMessageList::completeRows(quint64 generation, QList<MessagePtr> live,
                                                    qint64 unread, qint64 banner)
{
    // No exits run in a chat just opened: a tracker of its own folds the same rows. They come
    // back behind a pointer: the future keeps a copy of its result, and rows shared with it
    // would all be copied by the list's first write.
    const auto built =
        co_await guarded(tasks_, runOffThread([live = std::move(live), unread, banner] {
                             MessageListTracker tracker;
                             tracker.bannerCount = banner;
                             ListDayCache days;
                             return std::make_shared<MessageListTracker::BuiltRows>(
                                 tracker.buildRows(live, unread, days));
                         }));
    if (!headOnly_ || generation != rowsGeneration_)
        co_return;
    headOnly_ = false;
    // The rows already shown keep their heights; the others are estimated while idle.
    installRows(std::move(*built), false);
    relayout();
    fillViewportIfNeeded();
}

void UlvoChatMessageList::ensureFullRows()
{
    if (!headOnly_)
        return;
    headOnly_ = false;
    ++rowsGeneration_;
    plainRows_ = tracker_.exitClones.isEmpty();
    installRows(tracker_.buildRows(MessageListTracker::liveMessages(state_),
                                   state_.unreadBannerCount, days_));
    scheduleLayout();
}

UlvoChatMessageList::InstallAnchor UlvoChatMessageList::installAnchor() const
{
    // The row at the viewport's bottom edge keeps its top where it is.
    InstallAnchor at;
    const QMarginsF pad = padding();
    if (hasPosition() && !rows_.isEmpty()) {
        const int a = extents_.rowAt(std::int64_t(std::floor(offset_ - pad.bottom())));
        if (a < rows_.size()) {
            at.message = rows_[a].item.message;
            at.gap = double(extents_.prefix(a + 1)) + pad.bottom() - offset_;
        }
    }
    at.stick = stickNow();
    return at;
}

bool UlvoChatMessageList::spliceRows(const QList<MessagePtr> &live)
{
    const InstallAnchor at = installAnchor();
    const int before = int(rows_.size());
    const auto sp = tracker_.spliceRows(rows_, built_, live, state_.unreadBannerCount, days_);
    if (!sp)
        return false;
    keepFirst_ = keepLast_ = -1; // indices changed; a running jump finds its rows again
    const int shift = sp->made - sp->replaced;

    // The kept rows keep their heights; the new ones and those whose flags changed are sized.
    std::vector<int> kept;
    kept.reserve(provisional_.size());
    for (int i : provisional_) {
        if (i < sp->first)
            kept.push_back(i);
        else if (i >= sp->first + sp->replaced && i < before)
            kept.push_back(i + shift);
    }
    provisional_.clear();
    estimateClock_.start();
    estimatesSinceCheck_ = 0;
    estimateBudgetSpent_ = false;
    std::vector<int> heights;
    heights.reserve(size_t(rows_.size()));
    for (int i = 0; i < sp->first; ++i)
        heights.push_back(extents_.height(i));
    for (int i = sp->first; i < sp->first + sp->made; ++i)
        heights.push_back(rowHeightFor(rows_[i], i, true));
    for (int i = sp->first + sp->replaced; i < before; ++i)
        heights.push_back(extents_.height(i));
    for (int i : sp->touched)
        heights[size_t(i)] = rowHeightFor(rows_[i], i, true);
    extents_.reset(std::move(heights));
    std::sort(provisional_.begin(), provisional_.end());
    std::vector<int> merged;
    merged.reserve(kept.size() + provisional_.size());
    std::merge(kept.begin(), kept.end(), provisional_.begin(), provisional_.end(),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    provisional_ = std::move(merged);
    finishInstall(at);
    return true;
}

void UlvoChatMessageList::installRows(MessageListTracker::BuiltRows built, bool estimate)
{
    const InstallAnchor at = installAnchor();

    built_ = std::move(built);
    // Moved, not shared: the list's first write to a shared one would copy every row.
    rows_ = std::move(built_.rows);
    keepFirst_ = keepLast_ = -1; // indices changed; a running jump finds its rows again

    std::vector<int> heights;
    heights.reserve(size_t(rows_.size()));
    provisional_.clear();
    provisional_.reserve(size_t(rows_.size()));
    estimateClock_.start();
    estimatesSinceCheck_ = 0;
    estimateBudgetSpent_ = !estimate;
    for (int i = 0; i < rows_.size(); ++i)
        heights.push_back(rowHeightFor(rows_[i], i, true));
    extents_.reset(std::move(heights));
    refinedUpTo_ = 0;
    finishInstall(at);
}

void UlvoChatMessageList::finishInstall(const InstallAnchor &at)
{
    const QMarginsF pad = padding();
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

    if (at.stick) {
        offset_ = 0;
    } else if (at.message) {
        const int idx = rowOfMessage(at.message);
        if (idx >= 0)
            shiftOffsetBy(double(extents_.prefix(idx + 1)) + pad.bottom() - at.gap - offset_);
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
    in.burstPending = row.item.burstPending;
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

} // namespace morvex
