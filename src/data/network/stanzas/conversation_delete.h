#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Our own conversation deletion notice (urn:yourapp:conversation-delete:1): a peer tells us it
// deleted the conversation; a <conversation-restore/> on a message asks to bring it back.
// Reading: "deleted-at" and "revision" that are not decimal integers read as absent; a
// missing "conversation-id" is left to the caller (the sender's conversation).
namespace morvex::stanzas::conversationDelete {

struct Notice {
    std::optional<QString> conversationId;
    std::optional<qint64> deletedAt;
    std::optional<qint64> revision;
};

xmpp::XmlElement restoreElement();
std::optional<Notice> notice(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::conversationDelete
