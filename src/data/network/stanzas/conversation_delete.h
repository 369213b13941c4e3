#pragma once

#include "xmpp/xml_element.h"

#include <QList>
#include <QString>

#include <optional>

// Our own conversation deletion (urn:yourapp:conversation-delete:1): a peer tells us it deleted
// the conversation; a <conversation-restore/> on a message asks to bring it back; IQs to the own
// bare JID delete a conversation for both sides and list what the server holds as deleted.
// Reading a notice: "deleted-at" and "revision" that are not decimal integers read as absent; a
// missing "conversation-id" is left to the caller (the sender's conversation).
// Reading the IQ replies: numbers may carry surrounding spaces; anything else reads as absent.
// Listed entries other than <deleted-conversation/>, or without a "conversation-id", are skipped.
namespace morvex::stanzas::conversationDelete {

struct Notice {
    std::optional<QString> conversationId;
    std::optional<qint64> deletedAt;
    std::optional<qint64> revision;
};

xmpp::XmlElement restoreElement();
std::optional<Notice> notice(const xmpp::XmlElement *message);

// <delete-conversation conversation-id scope="both"/> and <deleted-conversations-sync/>.
xmpp::XmlElement deleteRequest(const QString &id, const QString &ownBareJid, const QString &peer);
xmpp::XmlElement listRequest(const QString &id, const QString &ownBareJid);

// The server's confirmation of a delete request: present when the reply holds one.
struct Confirmation {
    std::optional<qint64> revision;
};
std::optional<Confirmation> confirmation(const xmpp::XmlElement &reply);

struct Listed {
    QString conversationId;
    std::optional<qint64> revision;
    std::optional<qint64> deletedAt;
};
// The list a listRequest's reply holds; nothing when the reply holds no list.
std::optional<QList<Listed>> listed(const xmpp::XmlElement &reply);

} // namespace morvex::stanzas::conversationDelete
