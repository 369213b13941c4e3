#pragma once

#include "data/network/stanzas/message.h"
#include "data/network/xmpp_event.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace morvex {

// What the parser needs of the account.
struct StanzaParserContext {
    // The account's bare JID; it alone may send carbons and archive results.
    QString ownBareJid;
    // The own server's domain (a delay stamp from it marks offline storage); empty means the
    // domain of ownBareJid.
    QString ownDomain;
    // Decrypts and verifies an OpenPGP message: (cipher text, sender bare JID) -> plaintext, or
    // nothing when there is no own key or the message does not decrypt and verify.
    std::function<QCoro::Task<std::optional<QString>>(QString cipherText, QString sender)> decrypt;
};

// Turns one received message stanza into at most one event: decides which extension the stanza
// is (archive result, carbon, encrypted, forward, correction, retraction, deletion notice, text
// or media, chat state, marker, receipt, in that order) and reads it with that extension's unit
// in stanzas/. Archive results and carbons from anyone but the account itself are dropped;
// decrypted content and copies nest at most six deep. Keeps no state between stanzas; several
// parses may be in flight at once (only the decryption suspends).
class StanzaParser {
public:
    explicit StanzaParser(StanzaParserContext context);

    const QString &ownBareJid() const { return m_ownBare; }

    // A message stanza as the client read it off the stream. Raises StanzaParseError on
    // decrypted content that is not well-formed.
    QCoro::Task<std::optional<XmppEvent>> fromMessage(xmpp::XmlElement stanza) const;
    // The stanza as XML text (read as tolerantly as decrypted content). Raises StanzaParseError
    // on text that is not well-formed, and on decrypted content that is not.
    QCoro::Task<std::optional<XmppEvent>> fromMessage(QString stanzaXml) const;

    // The bare form of a JID (prepared when it is a valid JID, else the text before "/").
    static QString bare(const QString &jid);

private:
    struct Scope {
        int depth = 0;
        // A stanza as it arrived live (not a copy inside a carbon or an archive result).
        bool live = true;
        // False for stanzas rebuilt from decrypted text: anything in there came from the sender.
        bool trustStanzaId = true;
    };
    QCoro::Task<std::optional<XmppEvent>> parse(const xmpp::XmlElement *stanza, Scope scope) const;
    QCoro::Task<std::optional<XmppEvent>> encrypted(const xmpp::XmlElement *stanza,
                                                    Scope scope) const;
    QCoro::Task<std::optional<XmppEvent>> carbon(const xmpp::XmlElement *carbon, bool sent,
                                                 Scope scope) const;
    // m: the archived message; resultId: the archive's id of it; stamp: when it was stored.
    QCoro::Task<std::optional<XmppEvent>> archived(const xmpp::XmlElement *m,
                                                   std::optional<QString> resultId,
                                                   std::optional<qint64> stamp, Scope scope) const;
    std::optional<XmppEvent> forwarded(const xmpp::XmlElement *stanza,
                                       const xmpp::XmlElement *inner, Scope scope) const;
    std::optional<XmppEvent> ordinary(const xmpp::XmlElement *stanza, Scope scope) const;

    bool isOwn(const QString &bareJid) const;
    std::optional<QString> serverStanzaId(const xmpp::XmlElement *stanza, Scope scope) const;
    std::optional<qint64> offlineDelay(const xmpp::XmlElement *stanza, Scope scope) const;

    QString m_ownBare;
    QString m_ownDomain;
    std::function<QCoro::Task<std::optional<QString>>(QString, QString)> m_decrypt;
};

} // namespace morvex
