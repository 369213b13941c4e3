#pragma once

#include "data/network/xmpp_event.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace morvex {

// Text handed to the parser that is not well-formed XML, or decrypted content that is not.
class StanzaParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// Media attached to a message.
struct MediaRef {
    QString url;
    std::optional<QString> mime;
    std::optional<int> width;
    std::optional<int> height;
};

// Turns one received message stanza into at most one event. Keeps no state between stanzas;
// several parses may be in flight at once (only the decryption suspends).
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

    // The children of the first "payload" element of the decrypted text, else the text itself.
    // Raises StanzaParseError.
    static QString extractPayloadXml(const QString &text);
    // Parses stanza text or decrypted content into one tree; raises StanzaParseError.
    static xmpp::XmlElement parseText(const QString &xml);

    // The bare form of a JID (prepared when it is a valid JID, else the text before "/").
    static QString bare(const QString &jid);
    // The trimmed text of the first "status" child, or nothing when absent or empty.
    static std::optional<QString> childText(const xmpp::XmlElement *element);

    static const xmpp::XmlElement *findChild(const xmpp::XmlElement *element, const QString &name,
                                             const std::optional<QString> &ns = std::nullopt);
    static std::optional<QString> body(const xmpp::XmlElement *element);
    static std::optional<MediaRef> findMedia(const xmpp::XmlElement *element);
    static std::optional<QString> findChatState(const xmpp::XmlElement *element);
    static std::optional<QString> replaceId(const xmpp::XmlElement *element);
    static std::optional<XmppEvent> asEditedIfReplace(std::optional<XmppEvent> event,
                                                      const std::optional<QString> &target);

    // A delay stamp in milliseconds since the epoch (fraction cut, not rounded); nothing when it
    // does not parse.
    static std::optional<qint64> parseStamp(const QString &stamp);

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
    QCoro::Task<std::optional<XmppEvent>> archived(const xmpp::XmlElement *result,
                                                   Scope scope) const;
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
