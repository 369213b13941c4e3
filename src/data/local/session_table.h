#pragma once

// The ChatSession table: one row per conversation, with its preview, unread count, presence and
// typing state; and its clean-ups.

#include "data/local/store_records.h"
#include "domain/chat_records.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

namespace morvex {

namespace store_detail {
class StoreCore;
} // namespace store_detail
class SideRecords;

class SessionTable {
public:
    // A conversation with a deletion marker gets no new row from presence or activity.
    SessionTable(store_detail::StoreCore &core, SideRecords &marks);

    // Every conversation, most recently active first: the sessions watch's list.
    QFuture<QList<ChatSession>> sessionsFuture();
    QCoro::Task<QList<ChatSession>> getAllSessions();
    QCoro::Task<std::optional<ChatSession>> getSession(QString jid);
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
    QCoro::Task<void> bumpSessionActivity(QString jid, qint64 timestamp, int unreadDelta);
    QCoro::Task<int> unreadTotal(QString exceptJid);
    QCoro::Task<void> deleteChat(QString jid);
    QCoro::Task<void> clearStaleComposing();
    // Sets each conversation's display label and preview from its newest message (once, at open).
    QCoro::Task<void> backfillLastMessages();
    QCoro::Task<void> cleanupSessions(QString ownJid);
    QCoro::Task<void> dedupeSessions();
    QCoro::Task<void> pruneTombstonedSessions();

private:
    QCoro::Task<QList<ChatSession>> getAllSessionsInIdOrder();

    store_detail::StoreCore &m_core;
    SideRecords &m_marks;
};

} // namespace morvex
