#include "presentation/chat/list/message_list_row_window.h"

#include "async/off_thread.h"
#include "presentation/chat/list/message_list_host.h"
#include "presentation/chat/list/message_list_scroll_controller.h"

#include <algorithm>
#include <cmath>

namespace morvex {

void MessageListRowWindow::rebuildRows()
{
    ++rowsGeneration_;
    const QList<MessagePtr> live = MessageListTracker::liveMessages(list_.state_);
    const bool head = headNext_ && list_.tracker_.exitClones.isEmpty() &&
        live.size() > 2 * MessageListLimits::openHeadMessages;
    headNext_ = false;
    if (!head) {
        // A change within a whole window of plain rows folds only the rows around it.
        const bool whole = !headOnly_ && plainRows_;
        headOnly_ = false;
        if (whole && spliceRows(live))
            return;
        plainRows_ = list_.tracker_.exitClones.isEmpty();
        installRows(list_.tracker_.buildRows(live, list_.state_.unreadBannerCount, days_));
        return;
    }
    // The newest messages' rows, less the oldest of them: it may be an album cut short, and
    // every row above it then has the neighbour, flags and divider the whole window gives it.
    MessageListTracker::BuiltRows built = list_.tracker_.buildRows(
        live.mid(0, MessageListLimits::openHeadMessages), list_.state_.unreadBannerCount, days_);
    const int keep = int(built.rows.size()) - 1;
    if (keep < 1) {
        headOnly_ = false;
        plainRows_ = true;
        installRows(list_.tracker_.buildRows(live, list_.state_.unreadBannerCount, days_));
        return;
    }
    built.rows.resize(keep);
    const qsizetype sources =
        std::find(built.rowOfSource.cbegin(), built.rowOfSource.cend(), keep) -
        built.rowOfSource.cbegin();
    built.source.resize(sources);
    built.rowOfSource.resize(sources);
    headOnly_ = true;
    plainRows_ = true;
    openLayout_ = true;
    installRows(std::move(built));
    list_.tasks_.spawn("[MessageList] rows",
                       completeRows(rowsGeneration_, live, list_.state_.unreadBannerCount,
                                    list_.tracker_.bannerCount));
}

QCoro::Task<void> MessageListRowWindow::completeRows(quint64 generation, QList<MessagePtr> live,
                                                     qint64 unread, qint64 banner)
{
    // No exits run in a chat just opened: a tracker of its own folds the same rows. They come
    // back behind a pointer: the future keeps a copy of its result, and rows shared with it
    // would all be copied by the list's first write.
    const auto built =
        co_await guarded(list_.tasks_, runOffThread([live = std::move(live), unread, banner] {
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
    list_.relayout();
    list_.fillViewportIfNeeded();
}

void MessageListRowWindow::ensureFullRows()
{
    if (!headOnly_)
        return;
    headOnly_ = false;
    ++rowsGeneration_;
    plainRows_ = list_.tracker_.exitClones.isEmpty();
    installRows(list_.tracker_.buildRows(MessageListTracker::liveMessages(list_.state_),
                                         list_.state_.unreadBannerCount, days_));
    list_.scheduleLayout();
}

MessageListRowWindow::InstallAnchor MessageListRowWindow::installAnchor() const
{
    // The row at the viewport's bottom edge keeps its top where it is.
    InstallAnchor at;
    const QMarginsF pad = list_.padding();
    if (list_.hasPosition() && !list_.rows_.isEmpty()) {
        const int a = list_.extents_.rowAt(std::int64_t(std::floor(list_.offset_ - pad.bottom())));
        if (a < list_.rows_.size()) {
            at.message = list_.rows_[a].item.message;
            at.gap = double(list_.extents_.prefix(a + 1)) + pad.bottom() - list_.offset_;
        }
    }
    at.stick = list_.stickNow();
    return at;
}

bool MessageListRowWindow::spliceRows(const QList<MessagePtr> &live)
{
    const InstallAnchor at = installAnchor();
    const int before = int(list_.rows_.size());
    const auto sp =
        list_.tracker_.spliceRows(list_.rows_, built_, live, list_.state_.unreadBannerCount, days_);
    if (!sp)
        return false;
    list_.keepFirst_ = list_.keepLast_ = -1; // indices changed; a running jump finds its rows again
    const int shift = sp->made - sp->replaced;
    // Rows whose height is a placeholder; sizing the new rows adds to it.
    std::vector<int> &provisional = list_.provisional_;

    // The kept rows keep their heights; the new ones and those whose flags changed are sized.
    std::vector<int> kept;
    kept.reserve(provisional.size());
    for (int i : provisional) {
        if (i < sp->first)
            kept.push_back(i);
        else if (i >= sp->first + sp->replaced && i < before)
            kept.push_back(i + shift);
    }
    provisional.clear();
    list_.startEstimates(true);
    std::vector<int> heights;
    heights.reserve(size_t(list_.rows_.size()));
    for (int i = 0; i < sp->first; ++i)
        heights.push_back(list_.extents_.height(i));
    for (int i = sp->first; i < sp->first + sp->made; ++i)
        heights.push_back(list_.rowHeightFor(list_.rows_[i], i, true));
    for (int i = sp->first + sp->replaced; i < before; ++i)
        heights.push_back(list_.extents_.height(i));
    for (int i : sp->touched)
        heights[size_t(i)] = list_.rowHeightFor(list_.rows_[i], i, true);
    list_.extents_.reset(std::move(heights));
    std::sort(provisional.begin(), provisional.end());
    std::vector<int> merged;
    merged.reserve(kept.size() + provisional.size());
    std::merge(kept.begin(), kept.end(), provisional.begin(), provisional.end(),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    provisional = std::move(merged);
    finishInstall(at);
    return true;
}

void MessageListRowWindow::installRows(MessageListTracker::BuiltRows built, bool estimate)
{
    const InstallAnchor at = installAnchor();

    built_ = std::move(built);
    // Moved, not shared: the list's first write to a shared one would copy every row.
    list_.rows_ = std::move(built_.rows);
    list_.keepFirst_ = list_.keepLast_ = -1; // indices changed; a running jump finds its rows again

    std::vector<int> heights;
    heights.reserve(size_t(list_.rows_.size()));
    list_.provisional_.clear();
    list_.provisional_.reserve(size_t(list_.rows_.size()));
    list_.startEstimates(estimate);
    for (int i = 0; i < list_.rows_.size(); ++i)
        heights.push_back(list_.rowHeightFor(list_.rows_[i], i, true));
    list_.extents_.reset(std::move(heights));
    finishInstall(at);
}

void MessageListRowWindow::finishInstall(const InstallAnchor &at)
{
    const QMarginsF pad = list_.padding();
    // Rows that are no longer rows go; the others learn their new index.
    for (auto it = list_.live_.begin(); it != list_.live_.end();) {
        const int idx = rowOfMessage(it->rowMessage);
        if (idx < 0 || list_.rows_[idx].localId != it.key()) {
            delete it->widget;
            it = list_.live_.erase(it);
        } else {
            it->index = idx;
            ++it;
        }
    }

    if (at.stick) {
        list_.offset_ = 0;
    } else if (at.message) {
        const int idx = rowOfMessage(at.message);
        if (idx >= 0)
            list_.shiftOffsetBy(double(list_.extents_.prefix(idx + 1)) + pad.bottom() - at.gap -
                                list_.offset_);
    }
    list_.offset_ = MessageListHost::clampOffset(list_.offset_, list_.maxOffset());
    refreshBuiltRows();
    if (!list_.provisional_.empty())
        list_.scheduleRefine();
}

void MessageListRowWindow::refreshBuiltRows()
{
    for (auto it = list_.live_.begin(); it != list_.live_.end(); ++it) {
        MessageListRowInputs in = list_.inputsFor(it->index);
        if (sameRowInputs(in, it->inputs))
            continue;
        it->inputs = in;
        list_.factory_->update(it->widget, in);
        it->dirty = true;
    }
}
int MessageListRowWindow::rowOfMessage(const MessagePtr &m) const
{
    return m ? built_.rowOf(m->localId, m->timestamp) : -1;
}

} // namespace morvex
