/*
 * Works out what the open chat's message list holds after a page, a watch delivery or a search
 * hit, and what an archive answer proves, without reading the store or the network itself. Lists
 * are joined by local id and then sorted with newerFirst, while positions in the store are
 * compared as keys of time and row id. The oldest and newest keys of a window decide which case a
 * merge or a reveal falls into. Only RememberedWindows keeps state between calls.
 */
#include "presentation/chat_bloc/chat_window.h"

#include <algorithm>

namespace morvex::chat_window {

bool newerFirst(const ChatMessage &a, const ChatMessage &b)
{
    if (a.timestamp != b.timestamp)
        return a.timestamp > b.timestamp;
    // At one timestamp the higher row id comes first: (100, 7) stands before (100, 5). The local
    // id settles what is still equal.
    if (a.id != b.id)
        return a.id > b.id;
    return a.localId > b.localId;
}

void sortNewestFirst(QList<MessagePtr> &messages)
{
    // The comparison dereferences both sides, so the list must hold no null pointers.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MessagePtr &a, const MessagePtr &b) { return newerFirst(*a, *b); });
}

MessageKey storeKey(const ChatMessage &m)
{
    return MessageKey(m.timestamp, m.id);
}

bool keyBefore(const MessageKey &a, const MessageKey &b)
{
    // Strictly older: a key is not before itself. (100, 5) is before (100, 7), which is before
    // (101, 1).
    return a.timestamp < b.timestamp || (a.timestamp == b.timestamp && a.id < b.id);
}

std::optional<MessageKey> oldestKey(const QList<MessagePtr> &window)
{
    // Scans the whole list, so the result does not depend on the window being sorted.
    std::optional<MessageKey> out;
    for (const MessagePtr &m : window) {
        const MessageKey k = storeKey(*m);
        if (!out || keyBefore(k, *out))
            out = k;
    }
    return out;
}

std::optional<MessageKey> newestKey(const QList<MessagePtr> &window)
{
    std::optional<MessageKey> out;
    for (const MessagePtr &m : window) {
        const MessageKey k = storeKey(*m);
        if (!out || keyBefore(*out, k))
            out = k;
    }
    return out;
}

bool sameIdSequence(const QList<MessagePtr> &a, const QList<MessagePtr> &b)
{
    if (a.size() != b.size())
        return false;
    // Equal pointers spare the string comparison; differing objects may still be copies of one
    // message.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i) != b.at(i) && a.at(i)->localId != b.at(i)->localId)
            return false;
    return true;
}

bool sameMessageSnapshot(const QList<MessagePtr> &a, const QList<MessagePtr> &b)
{
    // Copies of a QList share their buffer until one is modified, so an untouched copy is
    // recognised without a loop.
    if (a.constData() == b.constData() && a.size() == b.size())
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const MessagePtr &x = a.at(i);
        const MessagePtr &y = b.at(i);
        if (x == y)
            continue;
        // Differences in other fields, such as the timestamp, do not count here.
        if (x->localId != y->localId || x->body != y->body || x->isEdited != y->isEdited ||
            x->deliveryStatus != y->deliveryStatus || x->isRetracted != y->isRetracted ||
            x->attachmentUrl != y->attachmentUrl)
            return false;
    }
    return true;
}

std::optional<QList<MessagePtr>> mergePage(const QList<MessagePtr> &window,
                                           const QList<MessagePtr> &page)
{
    // The set grows with each message taken, so a duplicate within the page is added once. For a
    // message already held, the window's copy stays and the page's is ignored: window c, b with
    // page b, a gains only a.
    QSet<QString> ids;
    ids.reserve(window.size());
    for (const MessagePtr &m : window)
        ids.insert(m->localId);
    QList<MessagePtr> out = window;
    bool added = false;
    for (const MessagePtr &m : page) {
        if (ids.contains(m->localId))
            continue;
        ids.insert(m->localId);
        out.append(m);
        added = true;
    }
    if (!added)
        return std::nullopt;
    sortNewestFirst(out);
    return out;
}

WatchMerge mergeWatchDelivery(const QList<MessagePtr> &window, const QList<MessagePtr> &delivered,
                              bool detached, const QList<MessagePtr> &confirmed,
                              const QSet<QString> &gone, int liveWindow)
{
    // A delivery shorter than the watch's limit holds every message of the chat.
    std::optional<MessageKey> spanStart;
    // With a limit of 3 and three messages delivered, the oldest at (100, 5), a held message at
    // (90, 2) lies below the span and is kept unasked, while one at (100, 6) that the delivery
    // lacks must be rechecked. With two delivered there is no start, and every held message is in
    // the span.
    if (delivered.size() >= liveWindow)
        spanStart = oldestKey(delivered);
    const auto inSpan = [&](const ChatMessage &m) {
        return !spanStart || !keyBefore(storeKey(m), *spanStart);
    };

    QHash<QString, MessagePtr> fresh;
    fresh.reserve(delivered.size() + confirmed.size());
    for (const MessagePtr &m : delivered)
        fresh.insert(m->localId, m);
    QHash<QString, MessagePtr> rechecked;
    for (const MessagePtr &m : confirmed)
        rechecked.insert(m->localId, m);

    WatchMerge out;
    QSet<QString> taken;
    // The delivery goes in first when attached, so its copies take the place of the window's older
    // ones.
    if (!detached) {
        for (const MessagePtr &m : delivered) {
            if (taken.contains(m->localId))
                continue;
            taken.insert(m->localId);
            out.window.append(m);
        }
    }
    for (const MessagePtr &m : window) {
        if (taken.contains(m->localId))
            continue;
        if (const auto it = fresh.constFind(m->localId); it != fresh.cend()) {
            // Only a detached window gets here: it takes the delivered copy in place.
            taken.insert(m->localId);
            out.window.append(*it);
            continue;
        }
        // Tested after the delivery: a message the delivery contains stays, even if it is named in
        // gone.
        if (gone.contains(m->localId))
            continue;
        taken.insert(m->localId);
        // A confirmed message is not listed for recheck again, so a second call with the same
        // delivery and every listed id in confirmed or gone leaves recheck empty.
        if (const auto it = rechecked.constFind(m->localId); it != rechecked.cend()) {
            out.window.append(*it);
            continue;
        }
        if (inSpan(*m))
            out.recheck.append(m->localId);
        out.window.append(m);
    }
    // Delivered and held messages were appended as separate runs, so the order must be restored.
    sortNewestFirst(out.window);
    return out;
}

RevealPath revealPath(const QList<MessagePtr> &window, const ChatMessage &hit, bool detached)
{
    // Past this test the window is not empty, so newestKey has a value where it is dereferenced
    // below.
    const auto oldest = oldestKey(window);
    if (!oldest)
        return RevealPath::around;
    const MessageKey k = storeKey(hit);
    // With the oldest at (100, 5), a hit at (100, 3) is older and needs the read between, while
    // one at (100, 9) does not.
    if (keyBefore(k, *oldest))
        return RevealPath::readBetween;
    // A detached window does not reach the newest messages: merging a newer hit alone would leave
    // an unseen gap below it.
    if (detached && keyBefore(*newestKey(window), k))
        return RevealPath::around;
    return RevealPath::mergeHit;
}

std::pair<MessageKey, MessageKey> revealBetweenBounds(const QList<MessagePtr> &window,
                                                      const ChatMessage &hit)
{
    // For a hit at 100 and an oldest time of 140 the bounds are built from 99 and 140, so messages
    // sharing the hit's own instant are included. An empty window falls back to the hit's time.
    return {MessageKey::afterAllAt(hit.timestamp - 1),
            MessageKey::afterAllAt(oldestTime(window).value_or(hit.timestamp))};
}

qsizetype countNew(const QList<MessagePtr> &window, const QList<ChatMessage> &messages)
{
    QSet<QString> held;
    held.reserve(window.size());
    for (const MessagePtr &m : window)
        held.insert(m->localId);
    // The held set is not extended, so an id repeated within messages counts each time.
    qsizetype n = 0;
    for (const ChatMessage &m : messages)
        n += held.contains(m.localId) ? 0 : 1;
    return n;
}

std::optional<qint64> oldestTime(const QList<MessagePtr> &window)
{
    std::optional<qint64> out;
    for (const MessagePtr &m : window)
        if (!out || m->timestamp < *out)
            out = m->timestamp;
    return out;
}

void RememberedWindows::remember(const QString &jid, const QList<MessagePtr> &window)
{
    // Removing before appending moves a known chat to the recent end without listing it twice.
    m_order.removeAll(jid);
    m_order.append(jid);
    // Cuts from the front, so the window must be sorted newest first.
    m_windows.insert(jid, window.mid(0, kRememberedMessages));
    // Order and map are trimmed together: remembering a ninth chat drops the least recently
    // remembered one from both.
    while (m_order.size() > kRememberedChats)
        m_windows.remove(m_order.takeFirst());
}

std::optional<QList<MessagePtr>> RememberedWindows::recall(const QString &jid) const
{
    const auto it = m_windows.constFind(jid);
    // A chat remembered with an empty window gives an empty list, not none. Recalling does not
    // change the order of dropping.
    if (it == m_windows.cend())
        return std::nullopt;
    return *it;
}

OlderPageResult olderPageResult(XmppService::HistoryOutcome outcome, qint64 countBefore,
                                qint64 countAfter)
{
    OlderPageResult r;
    if (outcome == XmppService::HistoryOutcome::unavailable)
        return r;
    r.cover = true;
    // Growth is tested before the outcome: 40 messages before and 65 after ask for local paging
    // even if the archive said complete, and the chat is not marked complete by that page.
    if (countAfter > countBefore) {
        r.storeCursor = true;
        r.pageLocal = true;
    } else if (outcome == XmppService::HistoryOutcome::complete) {
        r.markComplete = true;
    } else {
        r.storeCursor = true;
    }
    return r;
}

std::optional<MamCursor::Interval> catchUpCover(const XmppService::HistoryResult &result,
                                                std::optional<qint64> since, qint64 now)
{
    const qint64 from = since.value_or(0);
    switch (result.outcome) {
    case XmppService::HistoryOutcome::complete:
        // The larger value keeps the interval from running backwards when the clock is behind:
        // since 500 and now 480 give 500 to 500.
        return MamCursor::Interval {from, std::max(from, now)};
    case XmppService::HistoryOutcome::more:
        // A newest message older than the start, or none at all, proves nothing about the
        // interval.
        if (result.newest && *result.newest >= from)
            return MamCursor::Interval {from, *result.newest};
        return std::nullopt;
    case XmppService::HistoryOutcome::unavailable:
        break;
    }
    return std::nullopt;
}

std::optional<MamCursor::Interval> holeFillCover(const XmppService::HistoryResult &result,
                                                 const MamCursor::Hole &hole)
{
    switch (result.outcome) {
    case XmppService::HistoryOutcome::complete:
        return MamCursor::Interval {hole.older, hole.newer};
    case XmppService::HistoryOutcome::more:
        // For a hole from 100 to 200, an oldest message at 150 covers 150 to 200, one at 80 is
        // clamped to 100 to 200, and one at 230 lies beyond the hole and covers nothing.
        if (result.oldest && *result.oldest <= hole.newer)
            return MamCursor::Interval {std::max(*result.oldest, hole.older), hole.newer};
        return std::nullopt;
    case XmppService::HistoryOutcome::unavailable:
        break;
    }
    return std::nullopt;
}

} // namespace morvex::chat_window
