#pragma once

// ChatDatabase: the store of one signed-in account.
//
// One SQLite file per account (WAL) with the tables ChatSession, ChatMessage, MyKey, PeerKey and
// LinkPreviewCache, plus a small JSON side file beside it (pending deliveries, deletion markers,
// archive cursors). All SQL runs on one database worker thread, in request order; callers on the
// event loop co_await the results. Every write is one transaction: once close() has begun, writes
// complete without effect; once closed, reads fail with StoreError. Watches (watchSessions,
// watchMessages) are QObjects that deliver whole lists, first at once and again after each
// committed transaction that touched their rows (never after a rollback).
//
// Operations that take a JID reduce it with bareJid() only: no trimming, no case change.
// Operations taking a record by reference write the store's changes (bare JID, assigned id) back
// into it: keep the object alive until the task completes.
//
// The object may be destroyed while operations run (close() first is the orderly way): jobs
// already queued still run, and the operations then end with StoreError without touching the
// object again. A service built on the store must be destroyed before it.
//
// The object opens and closes the store and keeps its watches; each table and the side file's
// records are a part of their own (session_table.h, message_table.h, message_queries.h,
// key_table.h, preview_table.h, side_records.h, pending_changes.h), which the operations below
// hand on to. The parts work through store_detail::StoreCore (store_core.h): the threads, the
// write transaction and the guarded waits.

#include "async/task_scope.h"
#include "data/local/message_queries.h"
#include "data/local/preview_table.h"
#include "data/local/store_change.h"
#include "data/local/store_error.h"
#include "data/local/store_options.h"
#include "data/local/store_records.h"
#include "domain/chat_records.h"
#include "domain/pgp_key_store.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class Scheduler;
class SecretStore;

class KeyTable;
class MessageTable;
class PendingChanges;
class SessionTable;
class SideRecords;

namespace store_detail {
class StoreCore;
} // namespace store_detail

class ChatDatabase;

// What the watches share: a re-query after each relevant commit, never two at once, and
// notices that arrive meanwhile folded into one more re-query.
class StoreWatch : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void failed(const QString &error);
    void finished();

protected:
    explicit StoreWatch(ChatDatabase *db);
    void schedule();
    // Whether a committed change can alter the watched list.
    virtual bool concerns(const StoreChange &change) const = 0;
    // Starts one query and hands its future to deliver().
    virtual void query() = 0;
    template<class T, class Emit> void deliver(QFuture<T> future, Emit emitResult)
    {
        m_tasks.spawn("[StoreWatch] deliver", deliverWhenReady(std::move(future), emitResult));
    }
    QPointer<ChatDatabase> m_db;

private:
    // The store answers on its worker: the answer is taken up on this watch's thread, and not at
    // all once the watch is gone.
    template<class T, class Emit> QCoro::Task<> deliverWhenReady(QFuture<T> future, Emit emitResult)
    {
        QString error;
        bool answered = false;
        try {
            co_await guarded(m_tasks, QFuture<void>(future));
            answered = !future.isCanceled() && future.resultCount() > 0;
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        m_inFlight = false;
        if (m_done)
            co_return;
        try {
            if (answered)
                emitResult(future.result());
            else if (!error.isEmpty())
                Q_EMIT failed(error); // a cancelled query (the store closing) says nothing
        } catch (const std::exception &e) {
            Q_EMIT failed(QString::fromUtf8(e.what()));
        }
        if (m_again) {
            m_again = false;
            refresh();
        }
    }

    void refresh();
    bool m_scheduled = false, m_inFlight = false, m_again = false, m_done = false;
    TaskScope m_tasks; // last: closes first when the watch goes
};

class SessionsWatch : public StoreWatch {
    Q_OBJECT
public:
    explicit SessionsWatch(ChatDatabase *db);
Q_SIGNALS:
    void changed(const QList<morvex::ChatSession> &sessions);

private:
    bool concerns(const StoreChange &change) const override;
    void query() override;
};

class MessagesWatch : public StoreWatch {
    Q_OBJECT
public:
    MessagesWatch(ChatDatabase *db, QString chatJid);
    QString chatJid() const { return m_jid; }
Q_SIGNALS:
    void changed(const QList<morvex::ChatMessage> &messages);

private:
    bool concerns(const StoreChange &change) const override;
    void query() override;
    QString m_jid;
};

QString dbNameForJid(const QString &jid);
QCoro::Task<QString> resolveAppDataDirectory();

class ChatDatabase : public QObject, public PgpKeyStore {
    Q_OBJECT
public:
    static QCoro::Task<std::unique_ptr<ChatDatabase>> open(QString directory, QString name,
                                                           ChatDatabaseOptions options = {});
    ~ChatDatabase() override;

    QString directory() const;
    QString name() const;
    bool isClosed() const;
    int writesInFlight() const;
    // Counts the write transactions requested so far, but for raiseOutgoingStatus: a raise
    // follows a message's hand-off to the server, and nothing but its status changes.
    quint64 writeSerial() const;
    QString databaseFile() const;

    QCoro::Task<void> close();

    // Maintenance and clean-up.
    QCoro::Task<void> clearStaleComposing();
    // A write transaction that changes nothing the store holds, yet needs room in the file: it
    // fails (StoreError) as long as a real write would. False once closing.
    QCoro::Task<bool> probeWrite();
    QCoro::Task<void> cleanupSessions(QString ownJid);
    QCoro::Task<void> dedupeSessions();
    // Completes once the preview backfill started by open() has ended.
    QCoro::Task<void> waitForBackfill();

    // Message storage.
    QCoro::Task<void> upsertMessage(ChatMessage &message, bool archiveIngest = false);
    QCoro::Task<void> upsertArchiveBatch(QList<ArchiveUpsert> items);
    // upsertMessage and then bumpSessionActivity(chat, timestamp, unreadDelta), in one
    // transaction: the row and its conversation commit together, in one change notice.
    QCoro::Task<void> upsertMessageAndBump(ChatMessage &message, int unreadDelta = 0);
    // A received copy in one transaction: finds what it matches, lets decide choose the row to
    // store (nothing when the conversation's deletion marker covers the copy), stores it and
    // bumps the conversation as upsertMessageAndBump does. decide runs on the store's thread:
    // it may use only what it holds. queued, when given, is called once the transaction is in
    // the store thread's queue: a write asked for after that runs after it and sees its rows.
    QCoro::Task<StoredIncoming>
    storeIncoming(IncomingCopy copy,
                  std::function<std::optional<IncomingWrite>(const IncomingMatch &)> decide,
                  std::function<void()> queued = {});
    // A new own message: lifts the conversation's deletion marker (saved first), then stores the
    // row and bumps the conversation as upsertMessageAndBump does.
    QCoro::Task<StoredOutgoing> storeOutgoing(ChatMessage &message);
    // Raises the delivery status of own messages, each the first row with its local id, as
    // ChatMessage::raiseDeliveryStatus would (never lower, never a failed one), all in one
    // transaction that touches nothing else of the rows; returns the ids it raised.
    QCoro::Task<QStringList> raiseOutgoingStatus(QStringList localIds, qint64 status);
    QCoro::Task<std::optional<ChatMessage>> getByLocalId(QString localId,
                                                         std::optional<MessageScope> scope = {});
    QCoro::Task<std::optional<ChatMessage>> getByStanzaId(QString stanzaId,
                                                          std::optional<MessageScope> scope = {});
    QCoro::Task<std::optional<ChatMessage>> findPendingOutgoing(QString peer, QString body);
    QCoro::Task<QList<ChatMessage>> getSendingMessages();
    QCoro::Task<QList<ChatMessage>> getFailedOutgoingForPeer(QString peer);
    QCoro::Task<bool> hasOutboundPendingForPeer(QString peer);
    QCoro::Task<QSet<QString>> outgoingReceiptIdsAtOrAbove(int minStatus);
    QCoro::Task<void> markIncomingRead(QString peer);
    // Marks read the incoming messages at or before upTo and sets the unread count to what is
    // left unread (a read replayed from the archive must not cover newer messages).
    QCoro::Task<void> markIncomingReadUpTo(QString peer, qint64 upTo);

    // Message queries and search. Paging is by (timestamp, id), newest first.
    QCoro::Task<QList<ChatMessage>> getMessages(QString jid, int limit);
    QCoro::Task<QList<ChatMessage>> getMessagesBefore(QString jid, MessageKey before, int limit);
    QCoro::Task<QList<ChatMessage>> getMessagesBetween(QString jid, MessageKey after,
                                                       MessageKey before);
    QCoro::Task<MessagesAround> messagesAround(QString jid, qint64 timestamp);
    std::unique_ptr<MessagesWatch> watchMessages(const QString &jid);
    QCoro::Task<QList<ChatMessage>> searchChatMessages(QString jid, QString query);
    QCoro::Task<QStringList> chatJidsMatchingQuery(QString query);
    QCoro::Task<std::optional<qint64>> latestTimestamp(QString jid, bool confirmedOnly = false);
    QCoro::Task<std::optional<qint64>> globalLatestTimestamp(bool confirmedOnly = false);
    QCoro::Task<std::optional<qint64>> oldestTimestamp(QString jid);
    QCoro::Task<qint64> messageCount(QString jid);
    QCoro::Task<bool> hasAnyMessages();

    // Conversations.
    QCoro::Task<std::optional<ChatSession>> getSession(QString jid);
    QCoro::Task<QList<ChatSession>> getAllSessions();
    std::unique_ptr<SessionsWatch> watchSessions();
    QCoro::Task<void> upsertSession(ChatSession &session);
    QCoro::Task<void> setSessionRead(QString jid);
    QCoro::Task<void> setSessionState(QString jid, std::optional<QString> state);
    QCoro::Task<void> setSessionMood(QString jid, std::optional<QString> mood,
                                     std::optional<QString> moodText);
    QCoro::Task<void> setSessionPresence(QString jid, bool available, bool statusReset,
                                         std::optional<QString> show,
                                         std::optional<QString> standardId,
                                         std::optional<QString> statusText, bool xstatusBirthday,
                                         std::optional<QString> xstatusDesc,
                                         std::optional<QString> xstatusId);
    QCoro::Task<void> bumpSessionActivity(QString jid, qint64 timestamp, int unreadDelta = 0);
    QCoro::Task<int> unreadTotal(QString exceptJid);
    QCoro::Task<void> deleteChat(QString jid);
    // Deletes the messages at or before upTo; the conversation goes only when none is left.
    QCoro::Task<void> deleteChatUpTo(QString jid, qint64 upTo);

    // Side file.
    QString uiFile() const;
    QCoro::Task<void> markPendingPeerDelivery(QString messageId, QString peer);
    QCoro::Task<bool> isPendingPeerDelivery(QString messageId);
    QCoro::Task<void> clearPendingPeerDelivery(QString messageId);
    QCoro::Task<QStringList> pendingPeerDeliveryIds(QString peer);
    QCoro::Task<bool> hasPendingPeerDelivery(QString peer);
    QCoro::Task<void> markConversationDeleted(QString jid, qint64 at, std::optional<qint64> rev);
    QCoro::Task<std::optional<DeletedConversationMarker>> getConversationDeleted(QString jid);
    QCoro::Task<bool> isConversationDeleted(QString jid);
    QCoro::Task<void> clearConversationDeleted(QString jid);
    QCoro::Task<bool> shouldDropDeletedConversationMessage(QString jid, qint64 messageTime);
    QCoro::Task<bool> shouldApplyServerDeletion(QString jid, qint64 at, qint64 revision);
    QCoro::Task<void> noteFreshConversationTraffic(QString jid, qint64 messageTime);
    QCoro::Task<QStringList> deletedConversationPeers();
    // Drops every deletion marker whose peer is not in keep; with keepFrom, markers set at or after
    // that time stay too (they are newer than the list that keep came from).
    QCoro::Task<void> clearLocalDeletionsExcept(QSet<QString> keep,
                                                std::optional<qint64> keepFrom = {});
    QCoro::Task<void> pruneTombstonedSessions();
    QCoro::Task<MamCursor> getMamCursor(QString jid);
    QCoro::Task<void> setMamCursor(QString jid, MamCursor cursor);
    QCoro::Task<void> clearMamCursor(QString jid);
    QCoro::Task<std::optional<qint64>> lastFullMamSyncAt();
    QCoro::Task<void> setLastFullMamSyncAt(qint64 ms);
    // Since when received messages may be missing from the store (a store that could not be
    // written); none when it holds everything it was given. Kept until the gap is filled.
    QCoro::Task<std::optional<qint64>> storeGapSince();
    QCoro::Task<void> setStoreGapSince(std::optional<qint64> ms);
    QCoro::Task<void> setLastActiveChat(std::optional<QString> jid);
    // Deletions for both sides made while offline, to be sent at the next session.
    QCoro::Task<void> addPendingServerDeletion(QString jid, qint64 at);
    QCoro::Task<QMap<QString, qint64>> pendingServerDeletions();
    QCoro::Task<void> clearPendingServerDeletion(QString jid);
    // Retractions and corrections waiting for the server, one per message (a retraction replaces
    // a waiting correction); clearing names the kind that went out.
    QCoro::Task<void> putPendingEdit(PendingEdit edit);
    QCoro::Task<QList<PendingEdit>> pendingEdits();
    QCoro::Task<void> clearPendingEdit(QString localId, bool retraction);

    // Own and peer keys, link previews.
    QCoro::Task<void> saveMyKey(MyKey &key) override;
    QCoro::Task<std::optional<MyKey>> getMyKey(QString jid) override;
    QCoro::Task<void> savePeerKey(PeerKey &key);
    QCoro::Task<std::optional<PeerKey>> getPeerKey(QString jid);
    QCoro::Task<QList<PeerKey>> getAllPeerKeys() override;
    QCoro::Task<void> putLinkPreview(LinkPreviewData data);
    QCoro::Task<std::optional<LinkPreviewData>> getLinkPreview(QString url);
    QCoro::Task<QList<LinkPreviewData>> getAllLinkPreviews();

    static constexpr qint64 kLinkPreviewFreshMs = PreviewTable::kFreshMs;
    static constexpr int kLiveWindow = MessageQueries::kLiveWindow;

    // Used by the watches.
    QFuture<QList<ChatSession>> sessionsFuture();
    QFuture<QList<ChatMessage>> liveWindowFuture(const QString &jid);

Q_SIGNALS:
    void committed(const morvex::StoreChange &change);
    void closing();
    void backfillFinished();

private:
    ChatDatabase(QString directory, QString name, ChatDatabaseOptions options);
    QCoro::Task<void> backfillLastMessages();

    // The parts hold the core by reference: declared after it, they go first.
    std::unique_ptr<store_detail::StoreCore> m_core;
    std::unique_ptr<SideRecords> m_marks;
    std::unique_ptr<PendingChanges> m_pending;
    std::unique_ptr<SessionTable> m_sessions;
    std::unique_ptr<MessageTable> m_messages;
    std::unique_ptr<MessageQueries> m_queries;
    std::unique_ptr<KeyTable> m_keys;
    std::unique_ptr<PreviewTable> m_previews;
    bool m_backfillDone = false;
    bool m_backfillStarted = false;
    bool m_registered = false;
};

} // namespace morvex
