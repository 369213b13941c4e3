#include "presentation/chat/list/message_list_model.h"

#include "presentation/chat_bloc/message_predicates.h"

#include <QDateTime>

#include <algorithm>

namespace morvex {

MessagePtr cloneMessageForExit(const ChatMessage &m)
{
    auto c = std::make_shared<ChatMessage>();
    c->localId = m.localId;
    c->chatJid = m.chatJid;
    c->fromJid = m.fromJid;
    c->toJid = m.toJid;
    c->body = m.body;
    c->timestamp = m.timestamp;
    c->isOutgoing = m.isOutgoing;
    c->isEdited = m.isEdited;
    c->deliveryStatus = m.deliveryStatus;
    c->attachmentUrl = m.attachmentUrl;
    c->attachmentMime = m.attachmentMime;
    c->attachmentWidth = m.attachmentWidth;
    c->attachmentHeight = m.attachmentHeight;
    c->mamId = m.mamId;
    c->replyToLocalId = m.replyToLocalId;
    c->replyToStanzaId = m.replyToStanzaId;
    return c;
}

qint64 ListDayCache::dayOf(qint64 ms)
{
    // Messages come in time order, so the last span found usually holds the next time too.
    if (last_ >= 0 && last_ < spans_.size() && ms >= spans_[last_].start && ms < spans_[last_].end)
        return spans_[last_].day;
    auto it = std::upper_bound(spans_.begin(), spans_.end(), ms,
                               [](qint64 v, const Span &s) { return v < s.start; });
    if (it != spans_.begin() && ms < std::prev(it)->end) {
        last_ = std::prev(it) - spans_.begin();
        return spans_[last_].day;
    }
    const QDate date = QDateTime::fromMSecsSinceEpoch(ms).date();
    Span span;
    span.day = date.toJulianDay();
    span.start = date.startOfDay().toMSecsSinceEpoch();
    span.end = date.addDays(1).startOfDay().toMSecsSinceEpoch();
    if (span.end <= span.start || ms < span.start || ms >= span.end) {
        // A zone change at midnight: fall back to this one time.
        span.start = ms;
        span.end = ms + 1;
    }
    if (spans_.size() > 20'000)
        spans_.clear();
    it = std::upper_bound(spans_.begin(), spans_.end(), span.start,
                          [](qint64 v, const Span &s) { return v < s.start; });
    last_ = spans_.insert(it, span) - spans_.begin();
    return span.day;
}

QList<MessagePtr> MessageListTracker::liveMessages(const ChatState &state)
{
    auto keeps = [&](const MessagePtr &m) {
        return m && !m->isRetracted && (!state.activeChatJid || m->chatJid == *state.activeChatJid);
    };
    if (std::all_of(state.activeMessages.cbegin(), state.activeMessages.cend(), keeps))
        return state.activeMessages; // shared, not copied
    QList<MessagePtr> live;
    live.reserve(state.activeMessages.size());
    for (const MessagePtr &m : state.activeMessages) {
        if (!m || m->isRetracted)
            continue;
        if (state.activeChatJid && m->chatJid != *state.activeChatJid)
            continue;
        live.append(m);
    }
    return live;
}

namespace {
// Newest first by (timestamp, local id), the window's own order.
bool newerThan(const ChatMessage &a, const ChatMessage &b)
{
    if (a.timestamp != b.timestamp)
        return a.timestamp > b.timestamp;
    return a.localId > b.localId;
}

// Whether a message of that local id and time is in the live list (binary search).
bool isLive(const QList<MessagePtr> &live, const ChatMessage &m)
{
    auto it = std::lower_bound(live.cbegin(), live.cend(), m,
                               [](const MessagePtr &x, const ChatMessage &k) { return newerThan(*x, k); });
    if (it != live.cend() && (*it)->localId == m.localId)
        return true;
    // The plain search covers a message whose time changed.
    return std::any_of(live.cbegin(), live.cend(),
                       [&](const MessagePtr &x) { return x->localId == m.localId; });
}
} // namespace

MessageListTracker::Diff MessageListTracker::diff(const QList<MessagePtr> &before,
                                                  const QList<MessagePtr> &after)
{
    Diff d;
    qsizetype i = 0, j = 0;
    const qsizetype n = after.size(), m = before.size();
    while (i < n || j < m) {
        if (j == m) {
            d.added.append(int(i++));
        } else if (i == n) {
            d.gone.append(before[j++]);
        } else if (after[i] == before[j] || after[i]->localId == before[j]->localId) {
            if (after[i] != before[j])
                d.changed.append({int(i), before[j]});
            ++i;
            ++j;
        } else if (newerThan(*after[i], *before[j])) {
            d.added.append(int(i++));
        } else {
            d.gone.append(before[j++]);
        }
    }
    if (!d.added.isEmpty() && !d.gone.isEmpty()) {
        // A message whose time changed moved in the order: it is neither new nor gone.
        QHash<QString, qsizetype> gone;
        gone.reserve(d.gone.size());
        for (qsizetype k = 0; k < d.gone.size(); ++k)
            gone.insert(d.gone[k]->localId, k);
        QList<int> added;
        QList<bool> stays(d.gone.size(), false);
        for (int idx : std::as_const(d.added)) {
            auto it = gone.constFind(after[idx]->localId);
            if (it == gone.cend()) {
                added.append(idx);
                continue;
            }
            stays[*it] = true;
            if (after[idx] != d.gone[*it])
                d.changed.append({idx, d.gone[*it]});
        }
        QList<MessagePtr> stillGone;
        for (qsizetype k = 0; k < d.gone.size(); ++k)
            if (!stays[k])
                stillGone.append(d.gone[k]);
        d.added = std::move(added);
        d.gone = std::move(stillGone);
        std::sort(d.changed.begin(), d.changed.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
    }
    return d;
}

MessageListTracker::Analysis MessageListTracker::analyze(const ChatState &state) const
{
    Analysis a;
    a.live = liveMessages(state);
    a.chatSwitch = state.activeChatJid != lastChatJid;
    a.betweenChats = a.chatSwitch && lastChatJid.has_value() && state.activeChatJid.has_value();
    if (!a.live.isEmpty())
        a.newestId = a.live.constFirst()->localId; // first() would copy a shared list
    if (a.chatSwitch)
        return a;
    const int count = int(a.live.size());
    a.diff = diff(lastLive, a.live);
    a.newestChanged = a.newestId != lastNewestId;
    if (a.newestChanged) {
        // The leading run of new messages, up to the first one that was there before.
        for (int k = 0; k < a.diff.added.size() && a.diff.added[k] == k; ++k)
            ++a.arrivals;
    }
    a.pagination = lastCount >= 0 && lastCount < count && !a.newestChanged;
    a.scrollRequest = state.scrollToEpoch != handledScrollEpoch && state.scrollToLocalId.has_value();
    if (a.scrollRequest) {
        a.scrollToLocalId = *state.scrollToLocalId;
        a.scrollToEpoch = state.scrollToEpoch;
    }
    return a;
}

QStringList MessageListTracker::applyChatSwitch(const ChatState &state, const Analysis &a)
{
    spotlightId.reset();
    jumpTargetId.reset();
    enteringId.reset();
    editFlashId.reset();
    lastChatJid = state.activeChatJid;
    lastCount = int(a.live.size());
    lastNewestId = a.newestId;
    const QStringList clocks = exitOrder;
    clearExits();
    fillAttempts = 0;
    bannerCount = 0;
    lastLive = a.live;
    return clocks;
}

void MessageListTracker::clearExits()
{
    exitClones.clear();
    exitOrder.clear();
    exitsDone.clear();
    groupFlagsCache.clear();
    groupFlagsFrozen = false;
}

MessageListTracker::Outcome MessageListTracker::applySameChat(
    const Analysis &a, bool atBottom, bool reducedMotion,
    const std::function<bool(const QString &)> &exitClockCompleted)
{
    Outcome out;
    const int count = int(a.live.size());
    if (a.arrivals > 0 && !atBottom)
        bannerCount += a.arrivals;

    // The last changed message in newest-first order wins: the oldest one flashes.
    std::optional<QString> editCandidate = editFlashId;
    for (const auto &[index, before] : a.diff.changed) {
        const MessagePtr &now = a.live[index];
        if (before->body != now->body || before->isEdited != now->isEdited)
            editCandidate = now->localId;
    }

    std::optional<QString> enterCandidate = enteringId;
    if (lastCount >= 0 && lastCount < count && a.newestId && a.newestId != lastNewestId)
        enterCandidate = a.newestId;

    for (const MessagePtr &gone : a.diff.gone) {
        if (exitClones.contains(gone->localId))
            continue;
        if (stageExit(gone->localId, *gone, reducedMotion))
            out.staged.append(gone->localId);
    }

    // Clones whose message left the live list go once their exit has ended.
    for (const QString &id : QStringList(exitOrder)) {
        const MessagePtr clone = exitClones.value(id);
        if (!clone || isLive(a.live, *clone))
            continue;
        if (exitsDone.contains(id) || (exitClockCompleted && exitClockCompleted(id))) {
            if (finishExit(id))
                out.finished.append(id);
        }
    }

    out.enteringChanged = enterCandidate != enteringId;
    enteringId = enterCandidate;
    out.editFlashChanged = editCandidate != editFlashId;
    out.editFlashCandidate = editCandidate;
    editFlashId = editCandidate;
    out.rebuild = !out.staged.isEmpty() || out.enteringChanged || out.editFlashChanged
        || !out.finished.isEmpty();

    lastCount = count;
    lastNewestId = a.newestId;
    lastLive = a.live;
    return out;
}

MessagePtr MessageListTracker::lastLiveMessage(const QString &localId) const
{
    for (const MessagePtr &m : lastLive)
        if (m->localId == localId)
            return m;
    return nullptr;
}

bool MessageListTracker::stageExit(const QString &localId, const ChatMessage &snapshot,
                                   bool reducedMotion)
{
    if (exitClones.contains(localId) || reducedMotion)
        return false;
    exitClones.insert(localId, cloneMessageForExit(snapshot));
    exitOrder.append(localId);
    return true;
}

bool MessageListTracker::exitAnimationCompleted(const QString &localId, bool messageStillLive)
{
    if (!exitClones.contains(localId))
        return false;
    exitsDone.insert(localId);
    return !messageStillLive;
}

bool MessageListTracker::finishExit(const QString &localId)
{
    exitsDone.remove(localId);
    if (!exitClones.remove(localId))
        return false;
    exitOrder.removeAll(localId);
    if (exitClones.isEmpty()) {
        groupFlagsCache.clear();
        groupFlagsFrozen = false;
    }
    return true;
}

bool MessageListTracker::cancelExit(const QString &localId)
{
    return finishExit(localId);
}

int MessageListTracker::dividerIndex(const QList<ChatRowItem> &rows, qint64 unreadBannerCount) const
{
    return unreadDividerRowIndex(rows, bannerCount >= 1 ? bannerCount : unreadBannerCount);
}

int MessageListTracker::BuiltRows::rowOf(const QString &localId, qint64 timestamp) const
{
    ChatMessage key;
    key.localId = localId;
    key.timestamp = timestamp;
    auto it = std::lower_bound(source.cbegin(), source.cend(), key,
                               [](const MessagePtr &m, const ChatMessage &k) { return newerThan(*m, k); });
    if (it != source.cend() && (*it)->localId == localId)
        return rowOfSource[it - source.cbegin()];
    // A list out of its usual order: look the id up plainly.
    for (qsizetype i = 0; i < source.size(); ++i)
        if (source[i]->localId == localId)
            return rowOfSource[i];
    return -1;
}

MessageListTracker::BuiltRows MessageListTracker::buildRows(const QList<MessagePtr> &live,
                                                            qint64 unreadBannerCount,
                                                            ListDayCache &days)
{
    BuiltRows built;
    QList<MessagePtr> &source = built.source;
    if (exitClones.isEmpty()) {
        source = live;
    } else {
        // Clones whose message is gone keep their place among the live messages by time; a
        // message that is still live keeps its live form.
        QList<MessagePtr> clones;
        for (const QString &id : std::as_const(exitOrder)) {
            const MessagePtr c = exitClones.value(id);
            if (c && !isLive(live, *c))
                clones.append(c);
        }
        std::stable_sort(clones.begin(), clones.end(),
                         [](const MessagePtr &a, const MessagePtr &b) { return newerThan(*a, *b); });
        source.reserve(live.size() + clones.size());
        qsizetype c = 0;
        for (const MessagePtr &m : live) {
            while (c < clones.size() && newerThan(*clones[c], *m))
                source.append(clones[c++]);
            source.append(m);
        }
        while (c < clones.size())
            source.append(clones[c++]);
    }

    // The rows straight from the fold: a second list of 20,000 items would be new memory too.
    QList<MessageListRow> &rows = built.rows;
    rows.reserve(source.size());
    const bool anyExit = !exitClones.isEmpty();
    int divider = -1;
    const qint64 unread = bannerCount >= 1 ? bannerCount : unreadBannerCount;
    qint64 incoming = 0;
    collapseImageAlbums(source, &built.rowOfSource, [&](ChatRowItem &&item) {
        MessageListRow &r = rows.emplaceBack();
        r.item = std::move(item);
        const ChatMessage &m = *r.item.message;
        r.localId = m.localId;
        r.exiting = anyExit && exitClones.contains(r.localId);
        // As unreadDividerRowIndex counts: the unread-th incoming row from the newest.
        if (unread > 0 && divider < 0 && !m.isOutgoing && ++incoming == unread)
            divider = int(rows.size() - 1);
    });
    const qsizetype n = rows.size();
    for (qsizetype i = 0; i < n; ++i) {
        MessageListRow &r = rows[i];
        r.flags.grouped =
            i + 1 < n && messageSameGroup(*rows[i + 1].item.message, *r.item.message);
        r.flags.groupStart = !r.flags.grouped;
        r.flags.isNewest = i == 0;
    }

    if (!exitClones.isEmpty()) {
        // While rows collapse, their neighbours keep the flags they had when the exit began.
        if (!groupFlagsFrozen) {
            groupFlagsCache.clear();
            for (const MessageListRow &r : std::as_const(rows))
                groupFlagsCache.insert(r.localId, r.flags);
            groupFlagsFrozen = true;
        } else {
            for (MessageListRow &r : rows) {
                if (auto it = groupFlagsCache.constFind(r.localId); it != groupFlagsCache.cend())
                    r.flags = *it;
            }
        }
    }


    qint64 olderDay = 0;
    for (qsizetype i = n - 1; i >= 0; --i) {
        MessageListRow &r = rows[i];
        const qint64 day = days.dayOf(r.item.message->timestamp);
        r.dayDivider = !r.exiting && (i == n - 1 || day != olderDay);
        r.newDivider = !r.exiting && i == divider;
        olderDay = day;
    }
    return built;
}

std::optional<MessageListTracker::Splice>
MessageListTracker::spliceRows(QList<MessageListRow> &rows, BuiltRows &built,
                               const QList<MessagePtr> &live, qint64 unreadBannerCount,
                               ListDayCache &days)
{
    const QList<MessagePtr> &old = built.source;
    const QList<int> &oldRow = built.rowOfSource;
    const qsizetype n0 = old.size();
    const qsizetype n1 = live.size();
    if (!exitClones.isEmpty() || n0 == 0 || n1 == 0 || rows.isEmpty() || oldRow.size() != n0)
        return std::nullopt;
    // The messages both windows share at their newest and at their oldest end: the holder hands
    // out the same object while a message stays the same.
    const qsizetype common = std::min(n0, n1);
    qsizetype p = 0;
    while (p < common && old[p] == live[p])
        ++p;
    qsizetype s = 0;
    while (s < common - p && old[n0 - 1 - s] == live[n1 - 1 - s])
        ++s;
    if (p == 0 && s == 0)
        return std::nullopt;
    const qsizetype delta = n1 - n0;
    const qsizetype changedEnd = n1 - s; // where the shared oldest part starts in live

    // A burst looks only at older neighbours, up to the first that does not join it: the rows
    // before the one holding the last shared newest message keep their fold. That row may grow
    // into what changed, so the fold starts again at its first message.
    const int first = p > 0 ? oldRow[p - 1] : 0;
    qsizetype from = p > 0 ? p - 1 : 0;
    while (from > 0 && oldRow[from - 1] == first)
        --from;

    // Fold onwards until a row starts where an old row starts within the shared oldest part: from
    // there on the fold is the old one. Rows before the fold's last are whole (a burst cut short
    // at the piece's end is always its last row).
    QList<MessageListRow> made;
    QList<int> madeRow;
    int take = -1;
    qsizetype resume = n1;
    for (qsizetype span = changedEnd - from + 64;; span *= 2) {
        const qsizetype len = std::min(span, n1 - from);
        made.clear();
        collapseImageAlbums(live.mid(from, len), &madeRow, [&](ChatRowItem &&item) {
            MessageListRow &r = made.emplaceBack();
            r.item = std::move(item);
            r.localId = r.item.message->localId;
        });
        for (qsizetype q = std::max<qsizetype>(1, changedEnd - from); q < len; ++q) {
            if (madeRow[q] == madeRow[q - 1])
                continue;
            const qsizetype at = from + q;
            const qsizetype was = at - delta;
            if (was == 0 || oldRow[was] != oldRow[was - 1]) {
                take = madeRow[q];
                resume = at;
                break;
            }
        }
        if (take >= 0)
            break;
        if (from + len == n1) {
            take = int(made.size());
            resume = n1;
            break;
        }
    }
    const int resumeRow = resume < n1 ? oldRow[resume - delta] : int(rows.size());
    const int replaced = resumeRow - first;
    const int shift = take - replaced;

    QList<int> rowOf(n1);
    for (qsizetype q = 0; q < from; ++q)
        rowOf[q] = oldRow[q];
    for (qsizetype q = from; q < resume; ++q)
        rowOf[q] = first + madeRow[q - from];
    for (qsizetype q = resume; q < n1; ++q)
        rowOf[q] = oldRow[q - delta] + shift;

    const int same = std::min(replaced, take);
    for (int i = 0; i < same; ++i)
        rows[first + i] = std::move(made[i]);
    if (take > replaced) {
        rows.insert(first + replaced, take - replaced, MessageListRow {});
        for (int i = replaced; i < take; ++i)
            rows[first + i] = std::move(made[i]);
    } else if (replaced > take) {
        rows.remove(first + take, replaced - take);
    }
    built.source = live;
    built.rowOfSource = std::move(rowOf);

    Splice out;
    out.first = first;
    out.replaced = replaced;
    out.made = take;
    // Flags and day dividers look at the older neighbour and the index: only the new rows, the
    // row above them and the row below them can change.
    const qsizetype n = rows.size();
    const qsizetype lo = std::max(0, first - 1);
    const qsizetype hi = std::min<qsizetype>(n, first + take + 1);
    for (qsizetype i = lo; i < hi; ++i) {
        MessageListRow &r = rows[i];
        const GroupFlags before = r.flags;
        const bool dayBefore = r.dayDivider;
        r.flags.grouped =
            i + 1 < n && messageSameGroup(*rows[i + 1].item.message, *r.item.message);
        r.flags.groupStart = !r.flags.grouped;
        r.flags.isNewest = i == 0;
        r.dayDivider = i == n - 1 ||
            days.dayOf(r.item.message->timestamp) != days.dayOf(rows[i + 1].item.message->timestamp);
        const bool fresh = i >= first && i < first + take;
        if (!fresh && (!(before == r.flags) || dayBefore != r.dayDivider))
            out.touched.append(int(i));
    }
    // The "New messages" divider: the unread-th incoming row from the newest.
    const qint64 unread = bannerCount >= 1 ? bannerCount : unreadBannerCount;
    int divider = -1;
    qint64 incoming = 0;
    for (qsizetype i = 0; unread > 0 && i < n; ++i) {
        if (!rows[i].item.message->isOutgoing && ++incoming == unread) {
            divider = int(i);
            break;
        }
    }
    for (qsizetype i = 0; i < n; ++i) {
        MessageListRow &r = rows[i];
        const bool want = i == divider;
        if (r.newDivider != want) {
            r.newDivider = want;
            if (i < first || i >= first + take)
                out.touched.append(int(i));
        }
    }
    return out;
}

} // namespace morvex
