// ChatBloc: opening and closing chats, the open chat's message window, local paging, the scroll
// gate, search reveals and the read marker.
//
// Every opening and closing raises the select generation; each step waits through the holder's
// guarded wait (so it goes on only while the holder is open), re-checks that the generation is
// unchanged and, where it matters, that the same chat is still open, and otherwise drops its
// result.

#include "presentation/chat_bloc/chat_bloc.h"

#include "data/network/features/morvex_push.h"
#include "domain/jid_helpers.h"

#include <QCoroTimer>
#include <QTimer>

namespace morvex {

using namespace chat_window;

namespace {

// One turn of the event loop.
QCoro::Task<void> yieldOnce()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// Every stored message at exactly the oldest time, then up to limit below it.
QCoro::Task<QList<ChatMessage>> readOlderPage(ChatDatabase *db, QString jid, qint64 oldest,
                                              int limit)
{
    QList<ChatMessage> page = co_await db->getMessagesBetween(
        jid, MessageKey::afterAllAt(oldest - 1), MessageKey::afterAllAt(oldest));
    page += co_await db->getMessagesBefore(jid, MessageKey::beforeAllAt(oldest), limit);
    co_return page;
}

std::optional<QString> noneIfEmpty(const std::optional<QString> &v)
{
    if (!v || v->isEmpty())
        return std::nullopt;
    return v;
}

} // namespace

// --- Opening and closing --------------------------------------------------------------------

QCoro::Task<void> ChatBloc::selectChat(QString jidIn, std::optional<QString> draft,
                                       std::optional<QString> logPath)
{
    const QString jid = bareJid(jidIn.trimmed());
    if (m_closed || jid.isEmpty())
        co_return;
    // Messages that the push bridge collected go into the store first; the chat opens anyway
    // when that fails.
    try {
        co_await guarded(m_tasks, m_xmpp->ingestPushInbox());
    } catch (const std::exception &e) {
        reportTaskFailure("[chat] push inbox", QString::fromUtf8(e.what()));
    }

    if (isOpen(jid) && m_watchedJid == jid && m_hydrated) {
        emitFeedbackPack(draft, logPath);
        co_return;
    }

    const qint64 generation = ++m_selectGeneration;
    m_localExhausted = false;
    m_detachedWindow = false;
    m_hydrated = false;
    m_loadingOlder = false;
    m_holeFillRunning = false;
    m_listScrolling = false;
    m_serverFetchRunning = false;
    m_heldBackWindow.reset();
    m_heldBackDelivery.reset();
    m_heldBackJid.reset();
    m_holeScanPending = false;
    m_archiveComplete = false;
    draft = noneIfEmpty(draft);
    logPath = noneIfEmpty(logPath);

    const QList<MessagePtr> remembered = m_remembered.recall(jid).value_or(QList<MessagePtr>());
    m_messageCache.clear();
    for (const MessagePtr &m : remembered)
        m_messageCache.insert(m->localId, m);
    const SessionPtr session = m_state->sessionFor(jid);
    m_openChatListed = session != nullptr;
    publish([&](ChatState &s) {
        s.activeChatJid = jid;
        s.activeMessages = remembered;
        ++s.messagesEpoch;
        ++s.contentEpoch;
        s.unreadBannerCount = session ? session->unreadCount : 0;
        s.replyingTo.reset();
        s.editingMessage.reset();
        s.composerSeed = draft;
        s.feedbackLogPath = logPath;
    });

    // The first page is asked for before the writes below, so that it does not queue behind
    // them in the store.
    auto cursorRead = m_db->getMamCursor(jid);
    auto pageRead = m_db->getMessages(jid, kFirstPage);

    m_xmpp->setActiveConversation(jid);
    m_tasks.spawn("[chat] last active chat", m_db->setLastActiveChat(jid));

    cancelMessagesDebounce();
    subscribeMessages(jid);

    m_tasks.spawn("[chat] session read", m_db->setSessionRead(jid));
    m_tasks.spawn("[chat] clear notifications", MorvexPush::clearChat(jid));
    m_tasks.spawn("[chat] read sync", m_xmpp->fanoutRead(jid));
    m_tasks.spawn("[chat] peer key", prefetchPeerKey(jid, generation));
    m_scheduler->schedule(kReadMarkerDelay, this, [this, jid, generation] {
        if (!m_closed && generation == m_selectGeneration)
            m_tasks.spawn("[chat] read marker", markReadLatest(jid));
    });

    co_await guarded(m_tasks, yieldOnce());
    if (generation != m_selectGeneration)
        co_return;

    const MamCursor cursor = co_await guarded(m_tasks, std::move(cursorRead));
    const QList<ChatMessage> page = co_await guarded(m_tasks, std::move(pageRead));
    if (generation != m_selectGeneration)
        co_return;

    if (cursor.archiveComplete)
        m_archiveCompleteByChat.insert(jid, true);
    m_archiveComplete = cursor.archiveComplete || m_archiveCompleteByChat.value(jid, false);
    m_hydrated = true;
    m_localExhausted = page.size() < kFirstPage;
    const QList<MessagePtr> window = internMessages(page);
    emitActiveMessages(jid, window, WindowSource::own);

    m_tasks.spawn("[chat] catch up", catchUpHistory(jid, generation));
}

void ChatBloc::emitFeedbackPack(std::optional<QString> draft, std::optional<QString> logPath)
{
    if (m_closed)
        return;
    draft = noneIfEmpty(draft);
    logPath = noneIfEmpty(logPath);
    if (draft == m_state->composerSeed && logPath == m_state->feedbackLogPath)
        return;
    publish([&](ChatState &s) {
        s.composerSeed = draft;
        s.feedbackLogPath = logPath;
    });
}

QCoro::Task<void> ChatBloc::prefetchPeerKey(QString jid, qint64 generation)
{
    if (m_xmpp->isSelf(jid))
        co_return;
    co_await guarded(m_tasks, m_xmpp->ensurePeerKey(jid));
    if (generation != m_selectGeneration)
        co_return;
    co_await guarded(m_tasks, maybeRetryOutboundForPeer(jid, generation));
}

QCoro::Task<void> ChatBloc::markReadLatest(QString jid)
{
    const QList<ChatMessage> recent =
        co_await guarded(m_tasks, m_db->getMessages(jid, kReadMarkerScan));
    // Only the newest unread incoming message gets a marker: it speaks for those before it.
    for (const ChatMessage &m : recent) {
        if (m.isOutgoing || m.isRead)
            continue;
        const QString id = !m.localId.isEmpty() ? m.localId : m.stanzaId.value_or(QString());
        if (!id.isEmpty())
            m_xmpp->markRead(jid, id);
        break;
    }
    co_await guarded(m_tasks, m_db->markIncomingRead(jid));
}

void ChatBloc::closeChat()
{
    if (m_closed)
        return;
    ++m_selectGeneration;
    m_detachedWindow = false;
    m_listScrolling = false;
    m_heldBackWindow.reset();
    m_heldBackDelivery.reset();
    m_heldBackJid.reset();
    if (m_state->activeChatJid)
        m_xmpp->sendChatState(*m_state->activeChatJid, QStringLiteral("gone"));
    cancelMessagesDebounce();
    cancelMessagesSubscription();
    publish([](ChatState &s) {
        s.clearActive();
        s.activeMessages.clear();
        ++s.messagesEpoch;
        ++s.contentEpoch;
        s.replyingTo.reset();
        s.editingMessage.reset();
        s.composerSeed.reset();
        s.feedbackLogPath.reset();
    });
    m_xmpp->setActiveConversation(std::nullopt);
    m_tasks.spawn("[chat] last active chat", m_db->setLastActiveChat(std::nullopt));
}

// --- The message watch ----------------------------------------------------------------------

void ChatBloc::subscribeMessages(const QString &jid)
{
    cancelMessagesSubscription();
    m_watchedJid = jid;
    m_messagesWatch = m_db->watchMessages(jid);
    const quint64 id = ++m_messagesWatchId;
    connect(
        m_messagesWatch.get(), &MessagesWatch::changed, this,
        [this, id](const QList<ChatMessage> &list) { onMessagesWatch(id, list); },
        Qt::QueuedConnection);
}

void ChatBloc::cancelMessagesSubscription()
{
    m_messagesWatch.reset();
    m_watchedJid.reset();
    ++m_messagesWatchId; // a delivery already queued by the old watch is dropped
}

void ChatBloc::onMessagesWatch(quint64 watchId, const QList<ChatMessage> &list)
{
    if (m_closed || watchId != m_messagesWatchId)
        return;
    m_pendingMessages = list;
    m_messagesTimer.start(kWatchDebounce, [this] { flushMessagesWatch(); });
}

void ChatBloc::flushMessagesWatch()
{
    m_messagesTimer.cancel();
    auto pending = std::exchange(m_pendingMessages, std::nullopt);
    if (!pending || m_closed)
        return;
    if (!m_state->activeChatJid || m_state->activeChatJid != m_watchedJid)
        return;
    m_tasks.spawn("[chat] message watch", applyMessagesWatch(internMessages(*pending)));
}

void ChatBloc::cancelMessagesDebounce()
{
    m_messagesTimer.cancel();
    m_pendingMessages.reset();
}

QCoro::Task<void> ChatBloc::applyMessagesWatch(QList<MessagePtr> delivered)
{
    if (!m_state->activeChatJid || m_state->activeChatJid != m_watchedJid)
        co_return;
    const QString jid = *m_state->activeChatJid;
    const qint64 generation = m_selectGeneration;
    const quint64 seq = ++m_watchApplySeq;

    QList<MessagePtr> confirmed;
    QSet<QString> gone;
    WatchMerge merge;
    // Messages the delivery should hold but does not are read again: gone when retracted or
    // deleted, kept when they were stored after the watch's query. Two rounds at most; what is
    // still unknown after that counts as gone.
    for (int round = 0;; ++round) {
        merge = mergeWatchDelivery(m_state->activeMessages, delivered, m_detachedWindow, confirmed,
                                   gone);
        if (merge.recheck.isEmpty())
            break;
        if (round == 2) {
            for (const QString &id : std::as_const(merge.recheck))
                gone.insert(id);
            merge = mergeWatchDelivery(m_state->activeMessages, delivered, m_detachedWindow,
                                       confirmed, gone);
            break;
        }
        for (const QString &id : std::as_const(merge.recheck)) {
            const std::optional<ChatMessage> row =
                co_await guarded(m_tasks, m_db->getByLocalId(id));
            if (generation != m_selectGeneration || seq != m_watchApplySeq)
                co_return;
            if (row && !row->isRetracted && bareJid(row->chatJid) == jid)
                confirmed.append(internMessage(*row));
            else
                gone.insert(id);
        }
    }
    if (!isOpen(jid))
        co_return;
    if (sameMessageSnapshot(merge.window, m_state->activeMessages)) {
        // The shown window is right again: whatever waited for the scrolling is outdated.
        m_heldBackWindow.reset();
        m_heldBackDelivery.reset();
        m_heldBackJid.reset();
        co_return;
    }
    emitActiveMessages(jid, merge.window, WindowSource::watch, std::nullopt, delivered);
}

// --- Publishing the window ------------------------------------------------------------------

void ChatBloc::emitActiveMessages(const QString &jid, const QList<MessagePtr> &list,
                                  WindowSource source, std::optional<QString> scrollToLocalId,
                                  std::optional<QList<MessagePtr>> delivery)
{
    if (m_closed)
        return;
    m_remembered.remember(jid, list);
    const bool idsChanged = !sameIdSequence(m_state->activeMessages, list);
    if (source == WindowSource::watch && m_listScrolling && idsChanged) {
        // Messages that are gone (retracted, deleted) leave at once, without moving the others;
        // what is new waits for the end of the scrolling.
        QHash<QString, MessagePtr> next;
        next.reserve(list.size());
        for (const MessagePtr &m : list)
            next.insert(m->localId, m);
        QList<MessagePtr> kept;
        kept.reserve(m_state->activeMessages.size());
        for (const MessagePtr &m : m_state->activeMessages)
            if (const auto it = next.constFind(m->localId); it != next.cend())
                kept.append(*it);
        if (!sameMessageSnapshot(kept, m_state->activeMessages))
            publishActiveMessages(kept, std::nullopt, WindowSource::watch);
        if (sameIdSequence(kept, list)) {
            // Nothing new is left to wait for: an earlier held window is outdated.
            m_heldBackWindow.reset();
            m_heldBackDelivery.reset();
            m_heldBackJid.reset();
            return;
        }
        m_heldBackWindow = list;
        m_heldBackDelivery = std::move(delivery);
        m_heldBackJid = jid;
        return;
    }
    publishActiveMessages(list, std::move(scrollToLocalId), source);
}

void ChatBloc::publishActiveMessages(const QList<MessagePtr> &list, std::optional<QString> scrollTo,
                                     WindowSource source)
{
    // A held window was made from the window shown then; once another one is shown it must not
    // come back over it. A later delivery replaces it; own paging keeps the delivery so that it
    // can be applied to the new window when scrolling stops.
    m_heldBackWindow.reset();
    if (source == WindowSource::watch) {
        m_heldBackDelivery.reset();
        m_heldBackJid.reset();
    }
    const bool idsChanged = !sameIdSequence(m_state->activeMessages, list);
    publish([&](ChatState &s) {
        s.activeMessages = list;
        if (idsChanged)
            ++s.messagesEpoch;
        ++s.contentEpoch;
        if (scrollTo) {
            s.scrollToLocalId = scrollTo;
            ++s.scrollToEpoch;
        }
    });
    // Keep the record cache to what the window holds.
    if (m_messageCache.size() > list.size() + 256) {
        QHash<QString, MessagePtr> kept;
        kept.reserve(list.size());
        for (const MessagePtr &m : list)
            kept.insert(m->localId, m);
        m_messageCache = std::move(kept);
    }
}

void ChatBloc::mergeIntoActive(const QString &jid, const QList<MessagePtr> &messages)
{
    if (messages.isEmpty() || !isOpen(jid))
        return;
    if (auto merged = mergePage(m_state->activeMessages, messages))
        emitActiveMessages(jid, *merged, WindowSource::own);
}

void ChatBloc::requestScroll(const QString &localId)
{
    publish([&](ChatState &s) {
        s.scrollToLocalId = localId;
        ++s.scrollToEpoch;
    });
}

void ChatBloc::setListScrolling(bool scrolling)
{
    if (m_closed || scrolling == m_listScrolling)
        return;
    m_listScrolling = scrolling;
    if (scrolling)
        return;
    auto window = std::exchange(m_heldBackWindow, std::nullopt);
    auto delivery = std::exchange(m_heldBackDelivery, std::nullopt);
    auto jid = std::exchange(m_heldBackJid, std::nullopt);
    if (jid && isOpen(*jid)) {
        if (window)
            publishActiveMessages(*window, std::nullopt, WindowSource::watch);
        else if (delivery)
            m_tasks.spawn("[chat] message watch", applyMessagesWatch(*delivery));
    }
    if (m_holeScanPending) {
        m_holeScanPending = false;
        if (m_state->activeChatJid)
            m_tasks.spawn("[chat] gap scan", scanAndFillHoles(*m_state->activeChatJid));
    }
}

// --- Older history --------------------------------------------------------------------------

bool ChatBloc::canLoadOlderHistory() const
{
    return m_hydrated && !m_localExhausted && !m_loadingOlder && !m_state->activeMessages.isEmpty();
}

bool ChatBloc::canFetchOlderFromServer() const
{
    return !m_archiveComplete && !m_serverFetchRunning && m_state->activeChatJid &&
        m_localExhausted && !m_state->activeMessages.isEmpty() && m_xmpp->sessionReady();
}

bool ChatBloc::canRequestOlderHistory() const
{
    return canLoadOlderHistory() || canFetchOlderFromServer();
}

QCoro::Task<void> ChatBloc::loadOlderMessages()
{
    try {
        co_await guarded(m_tasks, loadOlderPage());
    } catch (const std::exception &e) {
        reportTaskFailure("[chat] older page", QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> ChatBloc::loadOlderPage()
{
    if (m_closed || !m_state->activeChatJid || m_loadingOlder)
        co_return;
    const QString jid = *m_state->activeChatJid;
    const qint64 generation = m_selectGeneration;
    m_loadingOlder = true;
    // Only this opening's flag is ours to clear.
    const auto done = [&] {
        if (generation == m_selectGeneration)
            m_loadingOlder = false;
    };
    try {
        if (!m_hydrated) {
            co_await guarded(m_tasks, hydrateAllLocal(jid, generation));
            done();
            co_return;
        }
        if (!m_localExhausted) {
            co_await guarded(m_tasks, widenLocalWindow(jid));
            done();
            co_return;
        }
    } catch (const ScopeClosed &) {
        throw; // the holder is gone: leave its flags alone
    } catch (...) {
        done();
        throw;
    }
    done();
    if (canFetchOlderFromServer())
        m_tasks.spawn("[chat] older archive page", fetchOlderFromServer(jid));
}

QCoro::Task<void> ChatBloc::hydrateAllLocal(QString jid, qint64 generation)
{
    const QList<ChatMessage> page = co_await guarded(m_tasks, m_db->getMessages(jid, kFirstPage));
    if (generation != m_selectGeneration || !isOpen(jid))
        co_return;
    if (!page.isEmpty())
        emitActiveMessages(jid, internMessages(page), WindowSource::own);
    m_hydrated = true;
    m_localExhausted = page.size() < kFirstPage;
}

QCoro::Task<void> ChatBloc::widenLocalWindow(QString jid)
{
    const auto oldest = oldestTime(m_state->activeMessages);
    if (m_localExhausted || !oldest)
        co_return;
    const qint64 generation = m_selectGeneration;
    const QList<ChatMessage> older =
        co_await guarded(m_tasks, readOlderPage(m_db, jid, *oldest, kOlderPage));
    if (generation != m_selectGeneration || !isOpen(jid))
        co_return;
    if (countNew(m_state->activeMessages, older) == 0) {
        m_localExhausted = true;
        co_return;
    }
    mergeIntoActive(jid, internMessages(older));
    const qint64 count = co_await guarded(m_tasks, m_db->messageCount(jid));
    if (generation != m_selectGeneration)
        co_return;
    m_localExhausted = count <= 0 || m_state->activeMessages.size() >= count;
}

// --- Search reveals -------------------------------------------------------------------------

QCoro::Task<void> ChatBloc::revealSearchHit(QString localId)
{
    if (m_closed || !m_state->activeChatJid || localId.isEmpty())
        co_return;
    const qint64 generation = m_selectGeneration;
    const QString jid = *m_state->activeChatJid;
    if (m_state->activeMessage(localId)) {
        requestScroll(localId);
        co_return;
    }
    const auto stale = [&] { return generation != m_selectGeneration || !isOpen(jid); };
    try {
        const std::optional<ChatMessage> hit =
            co_await guarded(m_tasks, m_db->getByLocalId(localId));
        if (stale() || !hit || bareJid(hit->chatJid) != jid || hit->isRetracted)
            co_return;

        const RevealPath path = revealPath(m_state->activeMessages, *hit, m_detachedWindow);
        if (path == RevealPath::mergeHit) {
            mergeIntoActive(jid, {internMessage(*hit)});
            if (m_state->activeMessage(localId))
                requestScroll(localId);
            co_return;
        }
        if (path == RevealPath::readBetween) {
            const auto [after, before] = revealBetweenBounds(m_state->activeMessages, *hit);
            const QList<ChatMessage> between =
                co_await guarded(m_tasks, m_db->getMessagesBetween(jid, after, before));
            if (stale())
                co_return;
            if (countNew(m_state->activeMessages, between) <= kRevealMergeLimit) {
                mergeIntoActive(jid, internMessages(between));
                requestScroll(localId);
                co_return;
            }
        }
        const MessagesAround around =
            co_await guarded(m_tasks, m_db->messagesAround(jid, hit->timestamp));
        if (stale())
            co_return;
        m_detachedWindow = true;
        m_localExhausted = around.olderExhausted;
        QList<MessagePtr> window = internMessages(around.messages);
        sortNewestFirst(window);
        emitActiveMessages(jid, window, WindowSource::own, localId);
    } catch (const std::exception &e) {
        reportTaskFailure("[chat] reveal", QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> ChatBloc::returnToLatest()
{
    if (m_closed || !m_detachedWindow)
        co_return;
    m_detachedWindow = false;
    if (!m_state->activeChatJid)
        co_return;
    try {
        co_await guarded(m_tasks, hydrateAllLocal(*m_state->activeChatJid, m_selectGeneration));
    } catch (const std::exception &e) {
        reportTaskFailure("[chat] return to latest", QString::fromUtf8(e.what()));
    }
}

} // namespace morvex
