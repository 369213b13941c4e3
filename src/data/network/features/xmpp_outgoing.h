#pragma once

// What sending and editing stored messages share: the session state they wait on before a stanza
// may go, and the way an own message stanza is built (clear or encrypted) and handed to the client.

#include "async/completer.h"
#include "data/local/chat_database.h"
#include "data/network/features/xmpp_service_context.h"
#include "data/network/stanza_builder.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace morvex {

class OpenPgpService;

// What delivery needs beyond the shared context. The completers belong to the service's session
// flow and are replaced by it; the flag is the service's background-sync state.
struct OutgoingSession {
    OpenPgpService *pgp = nullptr;
    const QPointer<Completer> &cryptoHydration;
    const QPointer<Completer> &ownKeyInit;
    const QPointer<Completer> &sessionCompleter;
    const bool &inBackgroundSync;
    std::function<bool(const QString &peer)> shouldEncryptTo;
    std::function<QCoro::Task<bool>(QString peer)> ensurePeerKey;
    std::function<QCoro::Task<void>()> waitUntilSession;
    // Uploads a row that still holds a local file, then delivers it.
    std::function<QCoro::Task<bool>(ChatMessage row)> retryUpload;
};

class OutgoingStanzas {
public:
    OutgoingStanzas(XmppServiceContext &context, OpenPgpService *pgp);

    // The OpenPGP library is there to encrypt with.
    bool nativePgp() const;
    bool hasOwnPrivateKey() const;
    StanzaBuilder builder() const;
    // Hands a message stanza to the client; throws without a client or for another stanza.
    void send(const xmpp::XmlElement &stanza);
    // The stream counts stanzas: the server's acknowledgement, not the hand-off, says it has one.
    bool streamCounts() const;

private:
    XmppServiceContext &m_ctx;
    OpenPgpService *m_pgp;
};

} // namespace morvex
