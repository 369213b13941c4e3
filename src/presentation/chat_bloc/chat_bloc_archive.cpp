// ChatBloc: what the server's archive holds and the store does not. The catch-up after each
// opening, one older page when the store has nothing older, and the first gap of the window;
// each records in the chat's archive cursor what it has fetched.

#include "presentation/chat_bloc/chat_bloc.h"

namespace morvex {

using namespace chat_window;

namespace {

// Sets a running flag and clears it on every way out, a failure included; not once the holder
// is gone or another opening has reset the flag for itself.
class FlagHold {
public:
    // Takes the flag and the generation by reference into the holder and also copies the
    // generation, so the destructor can compare the live value with the one it started under.
    FlagHold(bool &flag, TaskGuard guard, const qint64 &generation)
        : m_flag(flag), m_guard(std::move(guard)), m_liveGeneration(generation),
          m_generation(generation)
    {
        m_flag = true;
    }
    ~FlagHold()
    {
        // The guard has to be tested first, because both references point into the holder and must
        // not be read once it is gone. If the work started under generation 7 and the chat was
        // switched to 8 meanwhile, the flag now belongs to opening 8 and stays untouched.
        if (m_guard && m_liveGeneration == m_generation)
            m_flag = false;
    }
    // A copy would clear the flag at its own end while the first holder's work is still running.
    FlagHold(const FlagHold &) = delete;
    FlagHold &operator=(const FlagHold &) = delete;

private:
    bool &m_flag;
    TaskGuard m_guard;
    const qint64 &m_liveGeneration;
    qint64 m_generation;
};

} // namespace

// Takes the cursor by value, so covers the caller has just added are stored together with the
// completion mark in a single write. The per-chat entry is made whichever chat is open, while
// m_archiveComplete describes the open chat alone.
void ChatBloc::markArchiveComplete(const QString &jid, MamCursor cursor)
{
    cursor.archiveComplete = true;
    m_archiveCompleteByChat.insert(jid, true);
    if (isOpen(jid))
        m_archiveComplete = true;
    m_tasks.spawn("[chat] archive cursor", m_db->setMamCursor(jid, cursor));
}

QCoro::Task<void> ChatBloc::fetchOlderFromServer(QString jid)
{
    const TaskGuard guard = m_tasks.guard();
    // Returns without waiting when the archive is known to be exhausted or another older page is
    // under way.
    if (m_archiveComplete || m_serverFetchRunning)
        co_return;
    const qint64 generation = m_selectGeneration;
    const auto current = [&] { return generation == m_selectGeneration && isOpen(jid); };
    // A deleted conversation is marked complete in memory, and no history is requested for it.
    if (co_await guarded(m_tasks, m_db->isConversationDeleted(jid))) {
        m_archiveCompleteByChat.insert(jid, true);
        if (generation == m_selectGeneration)
            m_archiveComplete = true;
        co_return;
    }
    // Tested again because another call may have taken the flag during the await above. Nothing is
    // awaited between this test and the FlagHold, so two fetches cannot both pass.
    if (!current() || m_serverFetchRunning)
        co_return;
    FlagHold running(m_serverFetchRunning, guard, m_selectGeneration);

    MamCursor cursor = co_await guarded(m_tasks, m_db->getMamCursor(jid));
    if (!current())
        co_return;
    if (cursor.archiveComplete) {
        m_archiveComplete = true;
        m_archiveCompleteByChat.insert(jid, true);
        co_return;
    }
    // The holder may be closed and gone by the time the store answers: every await is
    // followed by a check before a member is read again.
    const qint64 countBefore = co_await guarded(m_tasks, m_db->messageCount(jid));
    if (!current())
        co_return;
    const std::optional<qint64> oldestBefore =
        co_await guarded(m_tasks, m_db->oldestTimestamp(jid));
    if (!current())
        co_return;
    // Without a stored message there is no instant to page back from, so the chat is recorded as
    // complete and the server is not asked.
    if (!oldestBefore) {
        markArchiveComplete(jid, cursor);
        co_return;
    }

    // One page that ends at the oldest stored message. The row count and oldest time read before
    // it are compared with those read after it to see what the page brought.
    XmppService::HistoryRequest request;
    request.until = XmppService::isoMs(*oldestBefore);
    request.chatJid = jid;
    request.maxPages = 1;
    const XmppService::HistoryResult answer =
        co_await guarded(m_tasks, m_xmpp->requestHistory(request));
    // From here the chat has to be open but the opening may be a newer one, so a page that arrives
    // after the same chat was reopened is still recorded and merged.
    if (!isOpen(jid))
        co_return;

    const qint64 countAfter = co_await guarded(m_tasks, m_db->messageCount(jid));
    if (!isOpen(jid))
        co_return;
    const qint64 oldestAfter =
        (co_await guarded(m_tasks, m_db->oldestTimestamp(jid))).value_or(*oldestBefore);
    if (!isOpen(jid))
        co_return;
    const OlderPageResult result = olderPageResult(answer.outcome, countBefore, countAfter);
    if (!result.cover)
        co_return; // no answer proves nothing; the cursor stays as it was
    // If the oldest stored message was at 9000 and the page reached back to 7000, the cover is
    // 7000 to 9000 and the head moves to 7000. If nothing older was stored, both ends are 9000.
    cursor.addCover(oldestAfter, *oldestBefore);
    cursor.headTs = oldestAfter;
    if (result.markComplete) {
        markArchiveComplete(jid, cursor);
        co_return;
    }
    m_tasks.spawn("[chat] archive cursor", m_db->setMamCursor(jid, cursor));
    if (!result.pageLocal)
        co_return;
    // Lets the window read older pages from the store again, now that the page has put some there.
    // A newer opening keeps its own value.
    if (generation == m_selectGeneration)
        m_localExhausted = false;
    const auto oldest = oldestTime(m_state->activeMessages);
    if (!oldest)
        co_return;
    // Every message of the oldest instant, then the next ones below it.
    QList<ChatMessage> older =
        co_await guarded(m_tasks,
                         m_db->getMessagesBetween(jid, MessageKey::afterAllAt(*oldest - 1),
                                                  MessageKey::afterAllAt(*oldest)));
    if (!isOpen(jid))
        co_return;
    older += co_await guarded(
        m_tasks,
        m_db->getMessagesBefore(jid, MessageKey::beforeAllAt(*oldest), kArchiveFollowUpPage));
    if (!isOpen(jid))
        co_return;
    mergeIntoActive(jid, internMessages(older));
}

QCoro::Task<void> ChatBloc::catchUpHistory(QString jid, qint64 generation)
{
    // Compares the generation alone, so a catch-up that another opening has overtaken stops at its
    // next check.
    const auto current = [&] { return generation == m_selectGeneration; };
    co_await guarded(m_tasks, m_xmpp->reconcileLocalDeletion(jid));
    if (!current())
        co_return;
    // For a deleted conversation the completion mark is stored and no history is requested.
    if (co_await guarded(m_tasks, m_db->isConversationDeleted(jid))) {
        MamCursor cursor = co_await guarded(m_tasks, m_db->getMamCursor(jid));
        cursor.archiveComplete = true;
        m_archiveCompleteByChat.insert(jid, true);
        co_await guarded(m_tasks, m_db->setMamCursor(jid, cursor));
        co_return;
    }
    if (!m_xmpp->sessionReady())
        co_return;
    const std::optional<qint64> latestConfirmed =
        co_await guarded(m_tasks, m_db->latestTimestamp(jid, true));
    if (!current())
        co_return;
    // Read before the request goes out, so catchUpCover() is given an instant that precedes the
    // answer.
    const qint64 now = m_scheduler->nowMs();
    MamCursor cursor = co_await guarded(m_tasks, m_db->getMamCursor(jid));
    if (!current())
        co_return;

    XmppService::HistoryRequest request;
    request.chatJid = jid;
    // With a known message only what follows it is requested, and maxPages keeps its default; a
    // chat without one asks for two pages at most.
    if (latestConfirmed)
        request.since = XmppService::isoMs(*latestConfirmed);
    else
        request.maxPages = 2;
    const XmppService::HistoryResult answer =
        co_await guarded(m_tasks, m_xmpp->requestHistory(request));
    if (!current())
        co_return;
    const auto cover = catchUpCover(answer, latestConfirmed, now);
    if (!cover)
        co_return; // unavailable: nothing learnt, nothing stored
    // The cursor may have moved meanwhile (an older page): read it again before adding to it.
    cursor = co_await guarded(m_tasks, m_db->getMamCursor(jid));
    if (!current())
        co_return;
    cursor.addCover(cover->from, cover->to);
    // A complete answer proves the whole archive was read only if the request had no lower bound.
    // With since set to 4000 it says nothing about what lies before 4000, so that branch moves
    // just the tail, for example to 6000 if that is now the newest stored time.
    if (!latestConfirmed) {
        if (answer.outcome == XmppService::HistoryOutcome::complete) {
            cursor.archiveComplete = true;
            m_archiveCompleteByChat.insert(jid, true);
        }
    } else {
        const std::optional<qint64> newest = co_await guarded(m_tasks, m_db->latestTimestamp(jid));
        if (!current())
            co_return;
        cursor.tailTs = newest.value_or(*latestConfirmed);
    }
    // Awaited and not spawned, because the gap scan below reads the cursor from the store and has
    // to find the new cover there.
    co_await guarded(m_tasks, m_db->setMamCursor(jid, cursor));
    if (!current())
        co_return;
    if (cursor.archiveComplete && isOpen(jid))
        m_archiveComplete = true;
    co_await guarded(m_tasks, scanAndFillHoles(jid));
}

QCoro::Task<void> ChatBloc::scanAndFillHoles(QString jid)
{
    const TaskGuard guard = m_tasks.guard();
    // Filling a gap inserts rows into the list, so during scrolling the scan is only noted as
    // pending.
    if (m_listScrolling) {
        m_holeScanPending = true;
        co_return;
    }
    // A gap needs two messages to lie between. The scan also stays out of the way of a running
    // older page.
    if (m_closed || m_holeFillRunning || m_serverFetchRunning || !isOpen(jid) ||
        m_state->activeMessages.size() < 2)
        co_return;
    const qint64 generation = m_selectGeneration;
    const auto current = [&] { return generation == m_selectGeneration && isOpen(jid); };
    FlagHold running(m_holeFillRunning, guard, m_selectGeneration);
    MamCursor cursor = co_await guarded(m_tasks, m_db->getMamCursor(jid));
    if (!current())
        co_return;
    QList<qint64> times;
    times.reserve(m_state->activeMessages.size());
    for (const MessagePtr &m : m_state->activeMessages)
        times.append(m->timestamp);
    // Only one gap is handled per run, the first between neighbouring window messages that the
    // stored covers do not explain.
    const std::optional<MamCursor::Hole> hole = cursor.firstUncoveredHole(times);
    if (!hole)
        co_return;

    XmppService::HistoryRequest request;
    request.since = XmppService::isoMs(hole->older);
    request.until = XmppService::isoMs(hole->newer);
    request.chatJid = jid;
    request.maxPages = 1;
    const XmppService::HistoryResult answer =
        co_await guarded(m_tasks, m_xmpp->requestHistory(request));
    if (!current())
        co_return;
    // Without a cover the cursor stays as it was, so a later scan can find the same gap again.
    const auto cover = holeFillCover(answer, *hole);
    if (!cover)
        co_return;
    // Read again because the cursor may have been changed while the server was answering.
    cursor = co_await guarded(m_tasks, m_db->getMamCursor(jid));
    if (!current())
        co_return;
    cursor.addCover(cover->from, cover->to);
    m_tasks.spawn("[chat] archive cursor", m_db->setMamCursor(jid, cursor));
    // For a gap from 2000 to 9000 this reads what lies strictly between them; the messages at both
    // edges are left out, as their instants bound the gap in the window already.
    const QList<ChatMessage> between =
        co_await guarded(m_tasks,
                         m_db->getMessagesBetween(jid, MessageKey::afterAllAt(hole->older),
                                                  MessageKey::beforeAllAt(hole->newer)));
    if (!current())
        co_return;
    mergeIntoActive(jid, internMessages(between));
}

} // namespace morvex
