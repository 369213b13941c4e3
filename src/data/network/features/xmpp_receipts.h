#pragma once

// Delivery receipts, displayed markers, chat states and the read sync between the own devices:
// what we send, and how received ones raise the delivery status of our messages. Replayed
// receipts from the archive are batched, and dropped unseen when the store already shows them.

#include "async/scheduler.h"
#include "data/local/chat_database.h"
#include "data/network/features/xmpp_service_context.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace morvex {

class XmppReceipts {
public:
    static constexpr std::chrono::milliseconds kArchiveReceiptDelay {120};

    explicit XmppReceipts(XmppServiceContext &context);

    void sendReceipt(const QString &peer, const QString &id);
    void markRead(const QString &peer, const QString &id);
    void setReadMarkers(bool on) { m_readMarkers = on; }
    bool readMarkers() const { return m_readMarkers; }
    QCoro::Task<void> fanoutRead(QString peer);
    QCoro::Task<bool> applyRemoteRead(QString jid);
    void sendChatState(const QString &peer, const QString &state);
    std::optional<qint64> readUpTo(const QString &bare) const;
    // Every conversation read on another device this session, with the time it was read up to.
    const QHash<QString, qint64> &readConversations() const { return m_readUpTo; }
    QCoro::Task<void> warmReceiptSkipCaches();
    void clearReceiptSkipCaches();
    QCoro::Task<void> flushArchiveReceipts();

    // A received receipt or marker raises the delivery status of the message it names.
    QCoro::Task<bool> applyReceipt(XmppEvent event, qint64 status);
    // Whether an own message's row is known to be sent already (the server acknowledged it):
    // a receipt for it has nothing to raise, and the store is not asked.
    void setKnownSent(std::function<bool(const QString &localId)> knownSent)
    {
        m_knownSent = std::move(knownSent);
    }
    QCoro::Task<bool> applyOwnRead(QString jid, std::optional<qint64> upTo = {});
    // Archived ones wait for one batch.
    void queueArchiveReceipt(const XmppEvent &event);
    // The message a receipt, marker or correction names: by local id, else by stanza id.
    QCoro::Task<std::optional<ChatMessage>> findByReceiptId(std::optional<QString> id,
                                                            std::optional<MessageScope> scope = {});

private:
    // Detached forms that log a failure instead of reporting it.
    QCoro::Task<void> fanoutReadLogged(QString peer);
    QCoro::Task<void> flushArchiveReceiptsLogged();
    QCoro::Task<bool> applyReplayedOwnRead(XmppEvent event);
    bool shouldSkipArchiveReceipt(const XmppEvent &event) const;
    void rememberReceiptId(const QString &id, XmppEventType type);

    XmppServiceContext &m_ctx;
    bool m_readMarkers = true;
    std::optional<QSet<QString>> m_deliveredReceiptIds;
    std::optional<QSet<QString>> m_displayedReceiptIds;
    QList<XmppEvent> m_archiveReceiptQueue;
    OneShotTimer m_archiveReceiptTimer {m_ctx.scheduler, m_ctx.owner};
    QHash<QString, qint64> m_readUpTo;
    std::function<bool(const QString &)> m_knownSent;
};

} // namespace morvex
