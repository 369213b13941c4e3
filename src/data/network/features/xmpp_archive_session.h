#pragma once

// What XmppArchive and its parts (the persister, the background passes) share: one archive
// request with its result, and what they need of the service's session flow.

#include "async/completer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace morvex {

// An archive time as the requests take it: ISO 8601 in UTC, with milliseconds.
inline QString archiveIsoMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// One archive request. Times are ISO 8601 texts (archiveIsoMs). Without until the pages run
// forward from since (or from the start); with until they run backwards from until (inclusive),
// so that an older page or a gap fill gets the newest messages before it.
struct ArchiveHistoryRequest {
    std::optional<QString> chatJid;
    std::optional<int> maxPages;
    std::optional<QString> since;
    std::optional<QString> until;
};

enum class ArchiveHistoryOutcome {
    complete, // the server said the range is complete, or the conversation is deleted
    more, // stopped early (page limit, or a page without a cursor): there may be more
    unavailable, // not connected, an error reply or no reply: nothing can be concluded
};

struct ArchiveHistoryResult {
    ArchiveHistoryOutcome outcome = ArchiveHistoryOutcome::unavailable;
    // The times of the oldest and newest archived messages this request brought, if any.
    std::optional<qint64> oldest;
    std::optional<qint64> newest;
    int messages = 0;
    // Why the archive was unavailable, for the log.
    QString error;
};

// What the archive needs of the service beyond the shared context. The flags and the completer
// belong to the service's session flow; the background-sync flag is set by the background pass.
struct ArchiveSession {
    const bool &disconnected;
    const QPointer<Completer> &sessionCompleter;
    const std::optional<QString> &activeConversation;
    bool &inBackgroundSync;
    // Emits XmppService::archiveSyncing.
    std::function<void(bool syncing)> archiveSyncing;
    std::function<QCoro::Task<void>()> syncDeletedConversations;
    std::function<void(bool skip)> setSkipNextFlush;
    std::function<void()> cancelComposingTimers;
    // Receipts: the skip caches around a pass, the queued archived receipts, and the
    // conversations read on another device.
    std::function<QCoro::Task<void>()> warmReceiptSkipCaches;
    std::function<void()> clearReceiptSkipCaches;
    std::function<QCoro::Task<void>()> flushArchiveReceipts;
    std::function<const QHash<QString, qint64> &()> readConversations;
};

} // namespace morvex
