/*
 * Runs the open chat: it fills the message window from the store, keeps it current and publishes
 * it into the shared chat state. Watch deliveries pass through a debounce, a merge with the shown
 * window and the scroll gate before they are published; pages read here skip the debounce and the
 * gate. Three counters drop outdated work: the select generation for a whole opening, the watch id
 * for queued deliveries, and the apply sequence for merges that wait on the store. The context is
 * shared with other parts, so state read before a wait may have changed after it.
 */
#include "presentation/chat_bloc/open_chat.h"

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
    // The timer lives in the coroutine's frame and so survives the wait. A zero timeout fires once
    // control is back in the event loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// Every stored message at exactly the oldest time, then up to limit below it.
QCoro::Task<QList<ChatMessage>> readOlderPage(ChatDatabase *db, QString jid, qint64 oldest,
                                              int limit)
{
    // A page edge can fall between messages that share one time, and a read strictly below that
    // time would miss the rest. With oldest = 1000 this read covers exactly time 1000 and the next
    // one starts below it, so the two do not overlap. Rows already shown come back as well;
    // callers must expect them.
    QList<ChatMessage> page = co_await db->getMessagesBetween(
        jid, MessageKey::afterAllAt(oldest - 1), MessageKey::afterAllAt(oldest));
    page += co_await db->getMessagesBefore(jid, MessageKey::beforeAllAt(oldest), limit);
    co_return page;
}

// Turns an empty text into none, so that emitFeedbackPack does not see a change between the two
// and the state does not hold an empty seed or path.
std::optional<QString> noneIfEmpty(const std::optional<QString> &v)
{
    if (!v || v->isEmpty())
        return std::nullopt;
    return v;
}

} // namespace

OpenChat::OpenChat(ChatBlocContext &context, OpenChatFollowUps &followUps)
    : m_ctx(context), m_followUps(followUps), m_messagesTimer(*context.scheduler, context.owner)
{ }

// --- Opening and closing --------------------------------------------------------------------

QCoro::Task<void> OpenChat::selectChat(QString jidIn, std::optional<QString> draft,
                                       std::optional<QString> logPath)
{
    const QString jid = bareJid(jidIn.trimmed());
    if (m_ctx.closed || jid.isEmpty())
        co_return;
    // Messages that the push bridge collected go into the store first; the chat opens anyway
    // when that fails.
    try {
        co_await guarded(m_ctx.tasks, m_ctx.xmpp->ingestPushInbox());
    } catch (const std::exception &e) {
        reportTaskFailure("[chat] push inbox", QString::fromUtf8(e.what()));
    }

    // The chat is already open, watched and loaded, so its window stays as it is and just the
    // draft and log path are renewed. A chat whose first page has not arrived is opened again from
    // the start.
    if (m_ctx.isOpen(jid) && m_watchedJid == jid && m_hydrated) {
        emitFeedbackPack(draft, logPath);
        co_return;
    }

    // Raising the generation stops the steps of the former opening at their next check. From here
    // to the yield below there is no co_await, so the resets, the published state and the new
    // watch change together.
    const qint64 generation = ++m_ctx.selectGeneration;
    m_ctx.localExhausted = false;
    m_detachedWindow = false;
    m_hydrated = false;
    // An older page still being read for the former opening will not clear this flag, because its
    // generation no longer matches; it has to be cleared here.
    m_loadingOlder = false;
    m_ctx.holeFillRunning = false;
    m_ctx.listScrolling = false;
    m_ctx.serverFetchRunning = false;
    m_heldBackWindow.reset();
    m_heldBackDelivery.reset();
    m_heldBackJid.reset();
    m_ctx.holeScanPending = false;
    m_ctx.archiveComplete = false;
    draft = noneIfEmpty(draft);
    logPath = noneIfEmpty(logPath);

    // The window remembered from an earlier visit is shown at once and stays until the first page
    // is read. A chat without one starts empty.
    const QList<MessagePtr> remembered = m_remembered.recall(jid).value_or(QList<MessagePtr>());
    m_ctx.messageCache.clear();
    for (const MessagePtr &m : remembered)
        m_ctx.messageCache.insert(m->localId, m);
    const SessionPtr session = m_ctx.state->sessionFor(jid);
    m_ctx.openChatListed = session != nullptr;
    m_ctx.publish([&](ChatState &s) {
        s.activeChatJid = jid;
        s.activeMessages = remembered;
        ++s.messagesEpoch;
        ++s.contentEpoch;
        // The count is taken before setSessionRead is started below, so the banner keeps the
        // number of messages that were unread on opening.
        s.unreadBannerCount = session ? session->unreadCount : 0;
        s.replyingTo.reset();
        s.editingMessage.reset();
        s.composerSeed = draft;
        s.feedbackLogPath = logPath;
    });

    // The first page is asked for before the writes below, so that it does not queue behind
    // them in the store.
    auto cursorRead = m_ctx.db->getMamCursor(jid);
    auto pageRead = m_ctx.db->getMessages(jid, kFirstPage);

    m_ctx.xmpp->setActiveConversation(jid);
    m_ctx.tasks.spawn("[chat] last active chat", m_ctx.db->setLastActiveChat(jid));

    // A pending list belongs to the former chat. Once m_watchedJid names the new chat, the check
    // in flushMessagesWatch could no longer tell, and the list would be merged into the wrong
    // window.
    cancelMessagesDebounce();
    subscribeMessages(jid);

    m_ctx.tasks.spawn("[chat] session read", m_ctx.db->setSessionRead(jid));
    m_ctx.tasks.spawn("[chat] clear notifications", MorvexPush::clearChat(jid));
    m_ctx.tasks.spawn("[chat] read sync", m_ctx.xmpp->fanoutRead(jid));
    m_ctx.tasks.spawn("[chat] peer key", prefetchPeerKey(jid, generation));
    // The marker waits, and the generation check drops it when the chat is closed or another one
    // is opened before the delay ends.
    m_ctx.scheduler->schedule(ChatBlocContext::kReadMarkerDelay, m_ctx.owner,
                              [this, jid, generation] {
                                  if (!m_ctx.closed && generation == m_ctx.selectGeneration)
                                      m_ctx.tasks.spawn("[chat] read marker", markReadLatest(jid));
                              });

    // Gives the event loop one turn with the remembered window already published, before the
    // stored page replaces it.
    co_await guarded(m_ctx.tasks, yieldOnce());
    if (generation != m_ctx.selectGeneration)
        co_return;

    // When one of these reads throws, m_hydrated stays false, and a later loadOlderMessages call
    // reads the first page through hydrateAllLocal instead.
    const MamCursor cursor = co_await guarded(m_ctx.tasks, std::move(cursorRead));
    const QList<ChatMessage> page = co_await guarded(m_ctx.tasks, std::move(pageRead));
    if (generation != m_ctx.selectGeneration)
        co_return;

    // Completeness is also kept per chat for as long as the context's map holds it, so a later
    // cursor that does not report it cannot undo it.
    if (cursor.archiveComplete)
        m_ctx.archiveCompleteByChat.insert(jid, true);
    m_ctx.archiveComplete = cursor.archiveComplete || m_ctx.archiveCompleteByChat.value(jid, false);
    m_hydrated = true;
    // A short page means that the store holds nothing older. A page of exactly kFirstPage messages
    // leaves the question open, and widenLocalWindow settles it.
    m_ctx.localExhausted = page.size() < kFirstPage;
    const QList<MessagePtr> window = m_ctx.internMessages(page);
    emitActiveMessages(jid, window, WindowSource::own);

    m_ctx.tasks.spawn("[chat] catch up", m_followUps.catchUpHistory(jid, generation));
}

// Replaces both values together: selecting the open chat again without a draft or log path clears
// the ones that are set. Equal values publish nothing.
void OpenChat::emitFeedbackPack(std::optional<QString> draft, std::optional<QString> logPath)
{
    if (m_ctx.closed)
        return;
    draft = noneIfEmpty(draft);
    logPath = noneIfEmpty(logPath);
    if (draft == m_ctx.state->composerSeed && logPath == m_ctx.state->feedbackLogPath)
        return;
    m_ctx.publish([&](ChatState &s) {
        s.composerSeed = draft;
        s.feedbackLogPath = logPath;
    });
}

QCoro::Task<void> OpenChat::prefetchPeerKey(QString jid, qint64 generation)
{
    if (m_ctx.xmpp->isSelf(jid))
        co_return;
    // The key comes first because the retry handles deliveries that wait for the peer. If this
    // step throws, the retry does not run.
    co_await guarded(m_ctx.tasks, m_ctx.xmpp->ensurePeerKey(jid));
    if (generation != m_ctx.selectGeneration)
        co_return;
    co_await guarded(m_ctx.tasks, m_followUps.retryOutboundForPeer(jid, generation));
}

QCoro::Task<void> OpenChat::markReadLatest(QString jid)
{
    // This read must come before markIncomingRead, which would leave no unread message to find. If
    // none is among the kReadMarkerScan messages read, no marker is sent, but the store is still
    // updated.
    const QList<ChatMessage> recent =
        co_await guarded(m_ctx.tasks, m_ctx.db->getMessages(jid, kReadMarkerScan));
    // Only the newest unread incoming message gets a marker: it speaks for those before it.
    for (const ChatMessage &m : recent) {
        if (m.isOutgoing || m.isRead)
            continue;
        // The local id is preferred and the stanza id is the fallback. With neither, no marker
        // goes out and older messages are not tried.
        const QString id = !m.localId.isEmpty() ? m.localId : m.stanzaId.value_or(QString());
        if (!id.isEmpty())
            m_ctx.xmpp->markRead(jid, id);
        break;
    }
    co_await guarded(m_ctx.tasks, m_ctx.db->markIncomingRead(jid));
}

void OpenChat::closeChat()
{
    if (m_ctx.closed)
        return;
    ++m_ctx.selectGeneration;
    m_detachedWindow = false;
    m_ctx.listScrolling = false;
    m_heldBackWindow.reset();
    m_heldBackDelivery.reset();
    m_heldBackJid.reset();
    // Has to run before the publish below, which clears the active chat that this state is
    // addressed to.
    if (m_ctx.state->activeChatJid)
        m_ctx.xmpp->sendChatState(*m_ctx.state->activeChatJid, QStringLiteral("gone"));
    cancelMessagesDebounce();
    cancelMessagesSubscription();
    m_ctx.publish([](ChatState &s) {
        s.clearActive();
        s.activeMessages.clear();
        ++s.messagesEpoch;
        ++s.contentEpoch;
        s.replyingTo.reset();
        s.editingMessage.reset();
        s.composerSeed.reset();
        s.feedbackLogPath.reset();
    });
    m_ctx.xmpp->setActiveConversation(std::nullopt);
    m_ctx.tasks.spawn("[chat] last active chat", m_ctx.db->setLastActiveChat(std::nullopt));
}

// --- The message watch ----------------------------------------------------------------------

void OpenChat::subscribeMessages(const QString &jid)
{
    cancelMessagesSubscription();
    m_watchedJid = jid;
    m_messagesWatch = m_ctx.db->watchMessages(jid);
    const quint64 id = ++m_messagesWatchId;
    // The queued connection runs the handler from the event loop, not inside the watch's own
    // signal. The captured id tells the handler which subscription the list came from.
    QObject::connect(
        m_messagesWatch.get(), &MessagesWatch::changed, m_ctx.owner,
        [this, id](const QList<ChatMessage> &list) { onMessagesWatch(id, list); },
        Qt::QueuedConnection);
}

void OpenChat::cancelMessagesSubscription()
{
    m_messagesWatch.reset();
    m_watchedJid.reset();
    ++m_messagesWatchId; // a delivery already queued by the old watch is dropped
}

void OpenChat::onMessagesWatch(quint64 watchId, const QList<ChatMessage> &list)
{
    if (m_ctx.closed || watchId != m_messagesWatchId)
        return;
    // A newer list replaces one that is still waiting, so a burst of changes leads to one merge
    // with the latest list.
    m_pendingMessages = list;
    m_messagesTimer.start(ChatBlocContext::kWatchDebounce, [this] { flushMessagesWatch(); });
}

void OpenChat::flushMessagesWatch()
{
    // This may be called directly as well as by the timer. Cancelling the timer and emptying the
    // pending list first makes a second call return without effect.
    m_messagesTimer.cancel();
    auto pending = std::exchange(m_pendingMessages, std::nullopt);
    if (!pending || m_ctx.closed)
        return;
    if (!m_ctx.state->activeChatJid || m_ctx.state->activeChatJid != m_watchedJid)
        return;
    m_ctx.tasks.spawn("[chat] message watch", applyMessagesWatch(m_ctx.internMessages(*pending)));
}

void OpenChat::cancelMessagesDebounce()
{
    m_messagesTimer.cancel();
    m_pendingMessages.reset();
}

QCoro::Task<void> OpenChat::applyMessagesWatch(QList<MessagePtr> delivered)
{
    if (!m_ctx.state->activeChatJid || m_ctx.state->activeChatJid != m_watchedJid)
        co_return;
    const QString jid = *m_ctx.state->activeChatJid;
    const qint64 generation = m_ctx.selectGeneration;
    // A later delivery raises the sequence, and an earlier merge that still waits for the store
    // then gives up instead of publishing over the newer result.
    const quint64 seq = ++m_watchApplySeq;

    QList<MessagePtr> confirmed;
    QSet<QString> gone;
    WatchMerge merge;
    // Messages the delivery should hold but does not are read again: gone when retracted or
    // deleted, kept when they were stored after the watch's query. Two rounds at most; what is
    // still unknown after that counts as gone.
    for (int round = 0;; ++round) {
        // The merge is done anew in each round, because the shown window may have changed during
        // the reads. Rounds 0 and 1 read what is unknown; round 2 does not read but counts the
        // rest as gone. No wait follows the last merge, so its result fits the window shown when
        // it is emitted.
        merge = mergeWatchDelivery(m_ctx.state->activeMessages, delivered, m_detachedWindow,
                                   confirmed, gone);
        if (merge.recheck.isEmpty())
            break;
        if (round == 2) {
            for (const QString &id : std::as_const(merge.recheck))
                gone.insert(id);
            merge = mergeWatchDelivery(m_ctx.state->activeMessages, delivered, m_detachedWindow,
                                       confirmed, gone);
            break;
        }
        for (const QString &id : std::as_const(merge.recheck)) {
            const std::optional<ChatMessage> row =
                co_await guarded(m_ctx.tasks, m_ctx.db->getByLocalId(id));
            if (generation != m_ctx.selectGeneration || seq != m_watchApplySeq)
                co_return;
            // A row that now belongs to another chat counts as gone too, just like a missing or
            // retracted one.
            if (row && !row->isRetracted && bareJid(row->chatJid) == jid)
                confirmed.append(m_ctx.internMessage(*row));
            else
                gone.insert(id);
        }
    }
    if (!m_ctx.isOpen(jid))
        co_return;
    if (sameMessageSnapshot(merge.window, m_ctx.state->activeMessages)) {
        // The shown window is right again: whatever waited for the scrolling is outdated.
        m_heldBackWindow.reset();
        m_heldBackDelivery.reset();
        m_heldBackJid.reset();
        co_return;
    }
    emitActiveMessages(jid, merge.window, WindowSource::watch, std::nullopt, delivered);
}

// --- Publishing the window ------------------------------------------------------------------

void OpenChat::emitActiveMessages(const QString &jid, const QList<MessagePtr> &list,
                                  WindowSource source, std::optional<QString> scrollToLocalId,
                                  std::optional<QList<MessagePtr>> delivery)
{
    if (m_ctx.closed)
        return;
    // The list is remembered even if the gate below holds it back, so reopening the chat starts
    // from the newest known window.
    m_remembered.remember(jid, list);
    const bool idsChanged = !sameIdSequence(m_ctx.state->activeMessages, list);
    // A delivery with the same ids in the same order changes just the contents and passes during
    // scrolling. Own pages pass as well, since the gate applies to the watch alone.
    if (source == WindowSource::watch && m_ctx.listScrolling && idsChanged) {
        // Messages that are gone (retracted, deleted) leave at once, without moving the others;
        // what is new waits for the end of the scrolling.
        QHash<QString, MessagePtr> next;
        next.reserve(list.size());
        for (const MessagePtr &m : list)
            next.insert(m->localId, m);
        QList<MessagePtr> kept;
        kept.reserve(m_ctx.state->activeMessages.size());
        // Walking the shown window keeps its order, while the records come from the new list. With
        // c, b, a shown and d, c, a delivered, c, a is published now and d, c, a is held.
        for (const MessagePtr &m : m_ctx.state->activeMessages)
            if (const auto it = next.constFind(m->localId); it != next.cend())
                kept.append(*it);
        if (!sameMessageSnapshot(kept, m_ctx.state->activeMessages))
            publishActiveMessages(kept, std::nullopt, WindowSource::watch);
        if (sameIdSequence(kept, list)) {
            // Nothing new is left to wait for: an earlier held window is outdated.
            m_heldBackWindow.reset();
            m_heldBackDelivery.reset();
            m_heldBackJid.reset();
            return;
        }
        // These are set after the publish above, because publishActiveMessages clears them.
        m_heldBackWindow = list;
        m_heldBackDelivery = std::move(delivery);
        m_heldBackJid = jid;
        return;
    }
    publishActiveMessages(list, std::move(scrollToLocalId), source);
}

void OpenChat::publishActiveMessages(const QList<MessagePtr> &list, std::optional<QString> scrollTo,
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
    // Compared before the publish overwrites the shown window. messagesEpoch rises when the
    // sequence of ids changes, contentEpoch with each window published here.
    const bool idsChanged = !sameIdSequence(m_ctx.state->activeMessages, list);
    m_ctx.publish([&](ChatState &s) {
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
    if (m_ctx.messageCache.size() > list.size() + 256) {
        QHash<QString, MessagePtr> kept;
        kept.reserve(list.size());
        for (const MessagePtr &m : list)
            kept.insert(m->localId, m);
        m_ctx.messageCache = std::move(kept);
    }
}

void OpenChat::mergeIntoActive(const QString &jid, const QList<MessagePtr> &messages)
{
    if (messages.isEmpty() || !m_ctx.isOpen(jid))
        return;
    // Published as an own page, so the result shows even while the list is scrolling.
    if (auto merged = mergePage(m_ctx.state->activeMessages, messages))
        emitActiveMessages(jid, *merged, WindowSource::own);
}

void OpenChat::requestScroll(const QString &localId)
{
    m_ctx.publish([&](ChatState &s) {
        s.scrollToLocalId = localId;
        // The epoch marks a new request even when the same message is asked for twice in a row.
        ++s.scrollToEpoch;
    });
}

void OpenChat::setListScrolling(bool scrolling)
{
    if (m_ctx.closed || scrolling == m_ctx.listScrolling)
        return;
    m_ctx.listScrolling = scrolling;
    if (scrolling)
        return;
    // Moved into locals first: publishActiveMessages takes its list by reference and clears the
    // held members, so passing the member itself would destroy the list in use.
    auto window = std::exchange(m_heldBackWindow, std::nullopt);
    auto delivery = std::exchange(m_heldBackDelivery, std::nullopt);
    auto jid = std::exchange(m_heldBackJid, std::nullopt);
    // A window held for a chat that is no longer open is dropped. If own paging has replaced the
    // held window, just the delivery is left, and it is merged again with the window shown now.
    if (jid && m_ctx.isOpen(*jid)) {
        if (window)
            publishActiveMessages(*window, std::nullopt, WindowSource::watch);
        else if (delivery)
            m_ctx.tasks.spawn("[chat] message watch", applyMessagesWatch(*delivery));
    }
    if (m_ctx.holeScanPending) {
        m_ctx.holeScanPending = false;
        if (m_ctx.state->activeChatJid)
            m_ctx.tasks.spawn("[chat] gap scan",
                              m_followUps.scanAndFillHoles(*m_ctx.state->activeChatJid));
    }
}

// --- Older history --------------------------------------------------------------------------

bool OpenChat::canLoadOlderHistory() const
{
    return m_hydrated && !m_ctx.localExhausted && !m_loadingOlder &&
        !m_ctx.state->activeMessages.isEmpty();
}

bool OpenChat::canFetchOlderFromServer() const
{
    // The server is asked after the store has run out, and needs a non-empty window and a ready
    // session.
    return !m_ctx.archiveComplete && !m_ctx.serverFetchRunning && m_ctx.state->activeChatJid &&
        m_ctx.localExhausted && !m_ctx.state->activeMessages.isEmpty() &&
        m_ctx.xmpp->sessionReady();
}

bool OpenChat::canRequestOlderHistory() const
{
    return canLoadOlderHistory() || canFetchOlderFromServer();
}

QCoro::Task<void> OpenChat::loadOlderMessages()
{
    try {
        co_await guarded(m_ctx.tasks, loadOlderPage());
    } catch (const std::exception &e) {
        reportTaskFailure("[chat] older page", QString::fromUtf8(e.what()));
    }
}

// One call takes one step: the first page if none was loaded, else an older page from the store,
// else the server archive. A call that finds the store exhausted while widening stops there, and
// the next one reaches the server.
QCoro::Task<void> OpenChat::loadOlderPage()
{
    if (m_ctx.closed || !m_ctx.state->activeChatJid || m_loadingOlder)
        co_return;
    const QString jid = *m_ctx.state->activeChatJid;
    const qint64 generation = m_ctx.selectGeneration;
    m_loadingOlder = true;
    // Only this opening's flag is ours to clear.
    const auto done = [&] {
        if (generation == m_ctx.selectGeneration)
            m_loadingOlder = false;
    };
    try {
        if (!m_hydrated) {
            co_await guarded(m_ctx.tasks, hydrateAllLocal(jid, generation));
            done();
            co_return;
        }
        if (!m_ctx.localExhausted) {
            co_await guarded(m_ctx.tasks, widenLocalWindow(jid));
            done();
            co_return;
        }
    } catch (const ScopeClosed &) {
        throw; // the holder is gone: leave its flags alone
    } catch (...) {
        done();
        throw;
    }
    // The server fetch is spawned and not awaited, so the loading flag is released first;
    // canFetchOlderFromServer checks serverFetchRunning instead.
    done();
    if (canFetchOlderFromServer())
        m_ctx.tasks.spawn("[chat] older archive page", m_followUps.fetchOlderFromServer(jid));
}

QCoro::Task<void> OpenChat::hydrateAllLocal(QString jid, qint64 generation)
{
    const QList<ChatMessage> page =
        co_await guarded(m_ctx.tasks, m_ctx.db->getMessages(jid, kFirstPage));
    if (generation != m_ctx.selectGeneration || !m_ctx.isOpen(jid))
        co_return;
    // Despite the method's name, one page of at most kFirstPage messages is read. It replaces the
    // window, but an empty page leaves the shown one in place.
    if (!page.isEmpty())
        emitActiveMessages(jid, m_ctx.internMessages(page), WindowSource::own);
    m_hydrated = true;
    m_ctx.localExhausted = page.size() < kFirstPage;
}

QCoro::Task<void> OpenChat::widenLocalWindow(QString jid)
{
    const auto oldest = oldestTime(m_ctx.state->activeMessages);
    if (m_ctx.localExhausted || !oldest)
        co_return;
    const qint64 generation = m_ctx.selectGeneration;
    const QList<ChatMessage> older =
        co_await guarded(m_ctx.tasks, readOlderPage(m_ctx.db, jid, *oldest, kOlderPage));
    if (generation != m_ctx.selectGeneration || !m_ctx.isOpen(jid))
        co_return;
    // The page repeats the messages at the oldest time, so it is not empty even at the end of the
    // history. Counting the new ones is what shows that nothing older is left.
    if (countNew(m_ctx.state->activeMessages, older) == 0) {
        m_ctx.localExhausted = true;
        co_return;
    }
    mergeIntoActive(jid, m_ctx.internMessages(older));
    const qint64 count = co_await guarded(m_ctx.tasks, m_ctx.db->messageCount(jid));
    if (generation != m_ctx.selectGeneration)
        co_return;
    // With 150 messages stored and 150 in the window, the store is exhausted; with 149 in the
    // window, another page may follow.
    m_ctx.localExhausted = count <= 0 || m_ctx.state->activeMessages.size() >= count;
}

// --- Search reveals -------------------------------------------------------------------------

QCoro::Task<void> OpenChat::revealSearchHit(QString localId)
{
    if (m_ctx.closed || !m_ctx.state->activeChatJid || localId.isEmpty())
        co_return;
    const qint64 generation = m_ctx.selectGeneration;
    const QString jid = *m_ctx.state->activeChatJid;
    if (m_ctx.state->activeMessage(localId)) {
        requestScroll(localId);
        co_return;
    }
    const auto stale = [&] { return generation != m_ctx.selectGeneration || !m_ctx.isOpen(jid); };
    try {
        const std::optional<ChatMessage> hit =
            co_await guarded(m_ctx.tasks, m_ctx.db->getByLocalId(localId));
        // A hit that was deleted, retracted or belongs to another chat ends the reveal without
        // changing the window.
        if (stale() || !hit || bareJid(hit->chatJid) != jid || hit->isRetracted)
            co_return;

        const RevealPath path = revealPath(m_ctx.state->activeMessages, *hit, m_detachedWindow);
        if (path == RevealPath::mergeHit) {
            mergeIntoActive(jid, {m_ctx.internMessage(*hit)});
            // The merge may have left the window without the hit, and a scroll is requested just
            // for a message that is really there.
            if (m_ctx.state->activeMessage(localId))
                requestScroll(localId);
            co_return;
        }
        if (path == RevealPath::readBetween) {
            const auto [after, before] = revealBetweenBounds(m_ctx.state->activeMessages, *hit);
            const QList<ChatMessage> between =
                co_await guarded(m_ctx.tasks, m_ctx.db->getMessagesBetween(jid, after, before));
            if (stale())
                co_return;
            // A small gap between the hit and the window is filled, so the window stays
            // continuous. With more than kRevealMergeLimit new messages, control falls through to
            // a separate window around the hit.
            if (countNew(m_ctx.state->activeMessages, between) <= kRevealMergeLimit) {
                mergeIntoActive(jid, m_ctx.internMessages(between));
                requestScroll(localId);
                co_return;
            }
        }
        const MessagesAround around =
            co_await guarded(m_ctx.tasks, m_ctx.db->messagesAround(jid, hit->timestamp));
        if (stale())
            co_return;
        // Set before the window is emitted, because later watch merges depend on it to treat the
        // window as detached from the newest messages.
        m_detachedWindow = true;
        m_ctx.localExhausted = around.olderExhausted;
        QList<MessagePtr> window = m_ctx.internMessages(around.messages);
        sortNewestFirst(window);
        // The scroll target goes out in the same state change as the window, so the two cannot be
        // seen apart.
        emitActiveMessages(jid, window, WindowSource::own, localId);
    } catch (const std::exception &e) {
        reportTaskFailure("[chat] reveal", QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> OpenChat::returnToLatest()
{
    if (m_ctx.closed || !m_detachedWindow)
        co_return;
    // Cleared before the read, so a delivery merged in the meantime is treated as one for the
    // latest messages. hydrateAllLocal then sets localExhausted anew, as the old value described
    // the detached window.
    m_detachedWindow = false;
    if (!m_ctx.state->activeChatJid)
        co_return;
    try {
        co_await guarded(m_ctx.tasks,
                         hydrateAllLocal(*m_ctx.state->activeChatJid, m_ctx.selectGeneration));
    } catch (const std::exception &e) {
        reportTaskFailure("[chat] return to latest", QString::fromUtf8(e.what()));
    }
}

} // namespace morvex
