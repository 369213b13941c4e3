#pragma once

// Corrections and retractions of own stored messages. Each is kept in the store until the server
// has it (at its acknowledgement on a stream that counts stanzas, else at the hand-off), so that
// a quit or a dead network does not lose it; the session-start flush sends what is still waiting.

#include "data/local/chat_database.h"
#include "data/network/features/xmpp_outgoing.h"
#include "data/network/features/xmpp_service_context.h"
#include "domain/chat_records.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

namespace morvex {

class XmppEdits {
public:
    XmppEdits(XmppServiceContext &context, const OutgoingSession &session,
              OutgoingStanzas &stanzas);

    QCoro::Task<void> editMessage(QString peer, QString body, QString targetId, QString localId);
    QCoro::Task<void> deleteMessage(QString peer, ChatMessage message);
    // The retractions and corrections still waiting for the server (at session start).
    QCoro::Task<void> sendPending();
    // The server has the stanza of that id: true when it was a correction or retraction.
    bool onAcknowledged(const QString &stanzaId);
    // The stream ended without the server's word on it: a correction or retraction stays waiting
    // in the store for the next flush.
    void onUnacknowledged(const QString &stanzaId);
    // The session ended: what this session sent may be sent again by the next one.
    void resetSession() { m_sentThisSession.clear(); }

private:
    QCoro::Task<void> sendCorrection(QString peer, QString body, QString targetId, QString localId);
    void sendRetract(const QString &peer, const QString &localId, const QString &targetId);
    QCoro::Task<void> resendCorrection(PendingEdit edit);
    // A retraction or correction stanza went to the client: its waiting entry goes once the
    // server has it (at once on a stream that does not count stanzas).
    void noteHandedOff(const QString &stanzaId, const QString &localId, bool retraction);

    XmppServiceContext &m_ctx;
    const OutgoingSession &m_session;
    OutgoingStanzas &m_stanzas;

    struct EditStanza {
        QString localId;
        bool retraction = false;
    };
    QHash<QString, EditStanza> m_stanzasById; // until acknowledged
    QSet<QString> m_sentThisSession; // local ids
};

} // namespace morvex
