#pragma once

// Received messages: every message stanza is parsed into at most one event, whose effect is
// stored before the event is published. Decides new / duplicate / echo / silent edit, counts
// unread messages, applies corrections and retractions, and keeps the peers' typing states.
// Archived messages, corrections and retractions go to the archive's rounds.

#include "async/completer.h"
#include "async/scheduler.h"
#include "data/local/chat_database.h"
#include "data/network/features/xmpp_service_context.h"
#include "xmpp/client.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class OpenPgpService;
class XmppReceipts;
class XmppStoreHealth;

class XmppIncoming {
public:
    static constexpr std::chrono::milliseconds kTypingExpiry {6000};
    // The longest a received message waits for an earlier one from the same sender that is still
    // being read (decrypted, its sender's key fetched) before it is stored without it. As long as
    // an archive pass waits for the results still being parsed.
    static constexpr std::chrono::milliseconds kArrivalOrderWait {8000};

    // What incoming needs of the service beyond the shared context. The state is the service's
    // (the open conversation, the background-sync flag, when the session became ready).
    struct Session {
        OpenPgpService *pgp = nullptr;
        const std::optional<QString> &activeConversation;
        const bool &inBackgroundSync;
        const std::optional<qint64> &sessionReadyAt;
        // Receipts and markers that arrive are applied there; received messages are receipted
        // and marked read through it.
        XmppReceipts &receipts;
        std::function<QCoro::Task<std::optional<QString>>(QString cipher, QString sender)> decrypt;
        std::function<QCoro::Task<bool>(XmppEvent event)> applyDeletionNotice;
        // XmppServiceOptions::prefetchLinkPreview.
        const std::function<void(const QString &text, bool fromArchive)> &prefetchLinkPreview;
    };
    // What incoming uses of the archive: parse tracking, pass notes, the persist queue and
    // whether archived messages count as unread now.
    struct Archive {
        // A token held while the stanza is parsed; for an archive result it also marks the
        // result's place among its request's results.
        std::function<std::shared_ptr<void>(const xmpp::XmlElement &stanza)> trackParse;
        std::function<void(const XmppEvent &event)> noteEvent;
        // Stores, confirms (the ticket) and announces it with its round; result is the stanza's
        // token from trackParse.
        std::function<void(const XmppEvent &event, xmpp::InboundTicket ticket,
                           const std::weak_ptr<void> &result)>
            queuePersist;
        std::function<bool()> incrementUnread;
    };

    XmppIncoming(XmppServiceContext &context, Session session, Archive archive,
                 XmppStoreHealth &health);

    // The ticket is done once the stanza's effect is stored (or it is known to need none);
    // a stanza whose effect could not be stored stays unconfirmed, and the session is blocked.
    void onMessageStanza(const xmpp::XmlElement &stanza, xmpp::InboundTicket ticket = {});
    // Stores one event's effect, sends what it calls for, then announces it; the ticket is done
    // when the effect is stored. An archived message goes to the archive's round instead, which
    // does both. Failures reach the caller.
    // archiveResult: the stanza's token from the archive's trackParse.
    QCoro::Task<void> handleIncoming(XmppEvent event, xmpp::InboundTicket ticket = {},
                                     std::weak_ptr<void> archiveResult = {});
    QCoro::Task<std::optional<PreparedIncoming>>
    prepareIncoming(XmppEvent event, std::optional<bool> incrementUnread = {},
                    std::optional<bool> inBackgroundSync = {});
    QCoro::Task<void> applyEdit(XmppEvent event, bool retraction);
    // An archived correction or retraction of a message of the same round not yet stored.
    bool applyEditToPending(QList<ArchiveUpsert> &rows, const XmppEvent &event,
                            bool retraction) const;
    void prefetchLinkPreview(const XmppEvent &event);
    void cancelComposingTimers();

    // An archived message is in the store: a receipt its live copy asked for, held back because
    // that copy could not be stored, goes now.
    void archivedMessageStored(const XmppEvent &event);

    // By conversation (persistChainKey); archive rounds take them too.
    QHash<QString, QPointer<Completer>> &persistChains() { return m_persistChains; }
    static QString persistChainKey(const XmppEvent &event);
    xmpp::Logger &logger() const { return *m_ctx.logger; }

private:
    QCoro::Task<void> receiveStanza(xmpp::XmlElement stanza, xmpp::InboundTicket ticket);
    // Whose arrivals keep their order: the bare sender the stream names (the own account for
    // carbons, archive results and the server's own).
    QString arrivalOrderKey(const xmpp::XmlElement &stanza) const;
    // handleIncoming for a received stanza: a storing failure blocks the session, any other
    // failure is logged and the stanza counts as handled.
    QCoro::Task<void> handleReceived(XmppEvent event, xmpp::InboundTicket ticket, qint64 receivedAt,
                                     std::weak_ptr<void> archiveResult);
    // True when the event went to the archive's round.
    QCoro::Task<bool> dispatchIncoming(XmppEvent &event, xmpp::InboundTicket ticket,
                                       std::weak_ptr<void> archiveResult);
    // Both return whether a stored row already had the copy's origin id or server id.
    QCoro::Task<bool> persistIncoming(XmppEvent event);
    // queued is called once the copy's transaction is in the store thread's queue.
    QCoro::Task<bool> persistIncomingBody(XmppEvent event, std::function<void()> queued = {});
    // What prepareIncoming decides once the store's matches for the copy are known; holds only
    // values, so that it can run on the store's thread.
    std::function<std::optional<PreparedIncoming>(const IncomingMatch &)>
    incomingDecision(const XmppEvent &event, qint64 timestamp,
                     std::optional<bool> incrementUnread = {},
                     std::optional<bool> inBackgroundSync = {}) const;
    QCoro::Task<void> applyChatState(XmppEvent event);
    void clearComposing(const QString &peer);
    MessageScope senderScope(const XmppEvent &event) const;
    // A live message that asked for a receipt could not be stored: the archive fill brings it,
    // and its receipt goes once it is stored.
    void oweReceipt(const XmppEvent &event);
    // The receipt's conversation and id as the live path sends it; the key is empty when the
    // event asks for none.
    static QString receiptKey(const XmppEvent &event, QString *peer = nullptr,
                              QString *id = nullptr);

    XmppServiceContext &m_ctx;
    Session m_session;
    Archive m_archive;
    XmppStoreHealth &m_health;
    QHash<QString, QPointer<Completer>> m_persistChains;
    // Messages are decrypted side by side and finish in any order, but reach the storing chains
    // in the order they arrived: by arrivalOrderKey, the place of the latest arrival, completed
    // once that message (and every earlier one) has been handed on, dropped or held.
    QHash<QString, QPointer<Completer>> m_arrivalTails;
    // The live copy that holds a conversation's chain, while it does: done is its entry in
    // m_persistChains, queued completes once its transaction is in the store thread's queue.
    struct LiveStore {
        QPointer<Completer> done;
        QPointer<Completer> queued;
    };
    QHash<QString, LiveStore> m_liveStores;
    QHash<QString, std::shared_ptr<OneShotTimer>> m_typingTimers;
    // Peers (bare) whose stored typing state may say composing: only those are cleared.
    QSet<QString> m_mayBeComposing;
    // Receipts held back by a storing failure (receiptKey), oldest first; bounded, as a store
    // that stays full must not make this grow without end.
    static constexpr qsizetype kOwedReceipts = 2000;
    QSet<QString> m_owedReceipts;
    QList<QString> m_owedReceiptOrder;
};

} // namespace morvex
