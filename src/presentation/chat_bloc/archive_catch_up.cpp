/*
 * Brings a chat's stored history in line with the server's archive: older pages on demand, newer
 * messages after an opening, then gaps between the shown ones. Each path asks the server, works
 * out which time range the answer covers and records it in the chat's cursor in the store.
 * Messages to show are read back from the store and merged into the open chat, not taken from the
 * answer. Other work can run at every await, so the opening's generation or the open chat is
 * compared again before shared state is used.
 */
#include "presentation/chat_bloc/archive_catch_up.h"

#include "presentation/chat_bloc/open_chat.h"

namespace morvex {

using namespace chat_window;

namespace {

// Sets a running flag and clears it on every way out, a failure included; not once the holder
// is gone or another opening has reset the flag for itself.
class FlagHold {
public:
    // The generation is kept twice: a copy from the start and a reference to the live value, to
    // tell later whether another opening has begun.
    FlagHold(bool &flag, TaskGuard guard, const qint64 &generation)
        : m_flag(flag), m_guard(std::move(guard)), m_liveGeneration(generation),
          m_generation(generation)
    {
        m_flag = true;
    }
    ~FlagHold()
    {
        // The guard comes first because the flag and the live generation are references into the
        // holder. If the generation went from 7 to 8 meanwhile, the flag now belongs to opening 8
        // and is left alone.
        if (m_guard && m_liveGeneration == m_generation)
            m_flag = false;
    }
    FlagHold(const FlagHold &) = delete;
    FlagHold &operator=(const FlagHold &) = delete;

private:
    bool &m_flag;
    TaskGuard m_guard;
    const qint64 &m_liveGeneration;
    qint64 m_generation;
};

} // namespace

ArchiveCatchUp::ArchiveCatchUp(ChatBlocContext &context, OpenChat &openChat)
    : m_ctx(context), m_openChat(openChat)
{ }

void ArchiveCatchUp::markArchiveComplete(const QString &jid, MamCursor cursor)
{
    // The cursor is a copy of the caller's, so covers it has already added are saved along with
    // the mark.
    cursor.archiveComplete = true;
    m_ctx.archiveCompleteByChat.insert(jid, true);
    if (m_ctx.isOpen(jid))
        m_ctx.archiveComplete = true;
    // Saved in the background; the values in memory hold at once.
    m_ctx.tasks.spawn("[chat] archive cursor", m_ctx.db->setMamCursor(jid, cursor));
}

// The JID is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<void> ArchiveCatchUp::fetchOlderFromServer(QString jid)
{
    const TaskGuard guard = m_ctx.tasks.guard();
    if (m_ctx.archiveComplete || m_ctx.serverFetchRunning)
        co_return;
    const qint64 generation = m_ctx.selectGeneration;
    const auto current = [&] { return generation == m_ctx.selectGeneration && m_ctx.isOpen(jid); };
    if (co_await guarded(m_ctx.tasks, m_ctx.db->isConversationDeleted(jid))) {
        // A deleted conversation counts as complete, so its history is not fetched back. The entry
        // by chat holds whichever chat is open now; the flag of the open chat needs the same
        // generation.
        m_ctx.archiveCompleteByChat.insert(jid, true);
        if (generation == m_ctx.selectGeneration)
            m_ctx.archiveComplete = true;
        co_return;
    }
    // Checked again because another fetch may have started during the await. From here to the flag
    // being set nothing is awaited, so two fetches cannot both pass.
    if (!current() || m_ctx.serverFetchRunning)
        co_return;
    FlagHold running(m_ctx.serverFetchRunning, guard, m_ctx.selectGeneration);

    MamCursor cursor = co_await guarded(m_ctx.tasks, m_ctx.db->getMamCursor(jid));
    if (!current())
        co_return;
    if (cursor.archiveComplete) {
        m_ctx.archiveComplete = true;
        m_ctx.archiveCompleteByChat.insert(jid, true);
        co_return;
    }
    // The holder may be closed and gone by the time the store answers: every await is
    // followed by a check before a member is read again.
    const qint64 countBefore = co_await guarded(m_ctx.tasks, m_ctx.db->messageCount(jid));
    if (!current())
        co_return;
    const std::optional<qint64> oldestBefore =
        co_await guarded(m_ctx.tasks, m_ctx.db->oldestTimestamp(jid));
    if (!current())
        co_return;
    // With nothing stored there is no time to page back from, so the archive is marked complete.
    if (!oldestBefore) {
        markArchiveComplete(jid, cursor);
        co_return;
    }

    XmppService::HistoryRequest request;
    request.until = XmppService::isoMs(*oldestBefore);
    request.chatJid = jid;
    request.maxPages = 1;
    const XmppService::HistoryResult answer =
        co_await guarded(m_ctx.tasks, m_ctx.xmpp->requestHistory(request));
    // From here on the same chat being open is enough: an answer is still recorded after the chat
    // was closed and opened again. Only localExhausted below asks for the same generation.
    if (!m_ctx.isOpen(jid))
        co_return;

    const qint64 countAfter = co_await guarded(m_ctx.tasks, m_ctx.db->messageCount(jid));
    if (!m_ctx.isOpen(jid))
        co_return;
    const qint64 oldestAfter =
        (co_await guarded(m_ctx.tasks, m_ctx.db->oldestTimestamp(jid))).value_or(*oldestBefore);
    if (!m_ctx.isOpen(jid))
        co_return;
    const OlderPageResult result = olderPageResult(answer.outcome, countBefore, countAfter);
    if (!result.cover)
        co_return; // no answer proves nothing; the cursor stays as it was
    // If the oldest stored time went from 5000 to 3000, the cover is 3000 to 5000 and the head
    // moves to 3000.
    cursor.addCover(oldestAfter, *oldestBefore);
    cursor.headTs = oldestAfter;
    if (result.markComplete) {
        markArchiveComplete(jid, cursor);
        co_return;
    }
    m_ctx.tasks.spawn("[chat] archive cursor", m_ctx.db->setMamCursor(jid, cursor));
    if (!result.pageLocal)
        co_return;
    if (generation == m_ctx.selectGeneration)
        m_ctx.localExhausted = false;
    // The oldest shown message, not the oldest stored one. With 5000, the first read takes what
    // lies after 4999 up to and including 5000, catching messages that share the instant and that
    // a read before 5000 would leave out.
    const auto oldest = oldestTime(m_ctx.state->activeMessages);
    if (!oldest)
        co_return;
    // Every message of the oldest instant, then the next ones below it.
    QList<ChatMessage> older =
        co_await guarded(m_ctx.tasks,
                         m_ctx.db->getMessagesBetween(jid, MessageKey::afterAllAt(*oldest - 1),
                                                      MessageKey::afterAllAt(*oldest)));
    if (!m_ctx.isOpen(jid))
        co_return;
    older += co_await guarded(
        m_ctx.tasks,
        m_ctx.db->getMessagesBefore(jid, MessageKey::beforeAllAt(*oldest), kArchiveFollowUpPage));
    if (!m_ctx.isOpen(jid))
        co_return;
    m_openChat.mergeIntoActive(jid, m_ctx.internMessages(older));
}

QCoro::Task<void> ArchiveCatchUp::catchUpHistory(QString jid, qint64 generation)
{
    const auto current = [&] { return generation == m_ctx.selectGeneration; };
    // Awaited first, so the deletion check below sees the store after it has finished.
    co_await guarded(m_ctx.tasks, m_ctx.xmpp->reconcileLocalDeletion(jid));
    if (!current())
        co_return;
    if (co_await guarded(m_ctx.tasks, m_ctx.db->isConversationDeleted(jid))) {
        MamCursor cursor = co_await guarded(m_ctx.tasks, m_ctx.db->getMamCursor(jid));
        cursor.archiveComplete = true;
        m_ctx.archiveCompleteByChat.insert(jid, true);
        co_await guarded(m_ctx.tasks, m_ctx.db->setMamCursor(jid, cursor));
        co_return;
    }
    if (!m_ctx.xmpp->sessionReady())
        co_return;
    const std::optional<qint64> latestConfirmed =
        co_await guarded(m_ctx.tasks, m_ctx.db->latestTimestamp(jid, true));
    if (!current())
        co_return;
    // Read before the request goes out, so the range worked out from it does not count the time
    // spent waiting for the answer.
    const qint64 now = m_ctx.scheduler->nowMs();
    MamCursor cursor = co_await guarded(m_ctx.tasks, m_ctx.db->getMamCursor(jid));
    if (!current())
        co_return;

    XmppService::HistoryRequest request;
    request.chatJid = jid;
    // A known latest message sets the start and no page limit; without one, two pages are the
    // limit.
    if (latestConfirmed)
        request.since = XmppService::isoMs(*latestConfirmed);
    else
        request.maxPages = 2;
    const XmppService::HistoryResult answer =
        co_await guarded(m_ctx.tasks, m_ctx.xmpp->requestHistory(request));
    if (!current())
        co_return;
    const auto cover = catchUpCover(answer, latestConfirmed, now);
    if (!cover)
        co_return; // unavailable: nothing learnt, nothing stored
    // The cursor may have moved meanwhile (an older page): read it again before adding to it.
    cursor = co_await guarded(m_ctx.tasks, m_ctx.db->getMamCursor(jid));
    if (!current())
        co_return;
    cursor.addCover(cover->from, cover->to);
    if (!latestConfirmed) {
        // Only a request without a start time can prove that the whole archive was read. With one,
        // a complete answer speaks just for the time after it.
        if (answer.outcome == XmppService::HistoryOutcome::complete) {
            cursor.archiveComplete = true;
            m_ctx.archiveCompleteByChat.insert(jid, true);
        }
    } else {
        const std::optional<qint64> newest =
            co_await guarded(m_ctx.tasks, m_ctx.db->latestTimestamp(jid));
        if (!current())
            co_return;
        cursor.tailTs = newest.value_or(*latestConfirmed);
    }
    // Awaited, unlike the background saves elsewhere, because scanAndFillHoles reads the cursor
    // from the store again and must find this cover in it.
    co_await guarded(m_ctx.tasks, m_ctx.db->setMamCursor(jid, cursor));
    if (!current())
        co_return;
    if (cursor.archiveComplete && m_ctx.isOpen(jid))
        m_ctx.archiveComplete = true;
    co_await guarded(m_ctx.tasks, scanAndFillHoles(jid));
}

QCoro::Task<void> ArchiveCatchUp::scanAndFillHoles(QString jid)
{
    const TaskGuard guard = m_ctx.tasks.guard();
    if (m_ctx.listScrolling) {
        // While the list scrolls the scan is only noted as pending, and nothing is merged into the
        // list.
        m_ctx.holeScanPending = true;
        co_return;
    }
    // A hole lies between two messages, so fewer than two leave nothing to scan. An older-page
    // fetch also rewrites this cursor, so the two do not run together.
    if (m_ctx.closed || m_ctx.holeFillRunning || m_ctx.serverFetchRunning || !m_ctx.isOpen(jid) ||
        m_ctx.state->activeMessages.size() < 2)
        co_return;
    const qint64 generation = m_ctx.selectGeneration;
    const auto current = [&] { return generation == m_ctx.selectGeneration && m_ctx.isOpen(jid); };
    FlagHold running(m_ctx.holeFillRunning, guard, m_ctx.selectGeneration);
    MamCursor cursor = co_await guarded(m_ctx.tasks, m_ctx.db->getMamCursor(jid));
    if (!current())
        co_return;
    QList<qint64> times;
    times.reserve(m_ctx.state->activeMessages.size());
    for (const MessagePtr &m : m_ctx.state->activeMessages)
        times.append(m->timestamp);
    // One call handles one hole at most, with a single page.
    const std::optional<MamCursor::Hole> hole = cursor.firstUncoveredHole(times);
    if (!hole)
        co_return;

    XmppService::HistoryRequest request;
    request.since = XmppService::isoMs(hole->older);
    request.until = XmppService::isoMs(hole->newer);
    request.chatJid = jid;
    request.maxPages = 1;
    const XmppService::HistoryResult answer =
        co_await guarded(m_ctx.tasks, m_ctx.xmpp->requestHistory(request));
    if (!current())
        co_return;
    const auto cover = holeFillCover(answer, *hole);
    if (!cover)
        co_return;
    // Read again, as another task may have saved a newer cursor during the request.
    cursor = co_await guarded(m_ctx.tasks, m_ctx.db->getMamCursor(jid));
    if (!current())
        co_return;
    cursor.addCover(cover->from, cover->to);
    m_ctx.tasks.spawn("[chat] archive cursor", m_ctx.db->setMamCursor(jid, cursor));
    // Both ends are left out: for a hole from 1000 to 5000 this reads 1001 to 4999, as the
    // messages at the ends are what bounded it.
    const QList<ChatMessage> between =
        co_await guarded(m_ctx.tasks,
                         m_ctx.db->getMessagesBetween(jid, MessageKey::afterAllAt(hole->older),
                                                      MessageKey::beforeAllAt(hole->newer)));
    if (!current())
        co_return;
    m_openChat.mergeIntoActive(jid, m_ctx.internMessages(between));
}

} // namespace morvex
