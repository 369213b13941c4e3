#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Unique and stable stanza ids (XEP-0359): the sender's <origin-id/> and the server's
// <stanza-id/>.
// Writing: the origin-id we give every message we send.
// Reading: an origin-id is the sender's word; a stanza-id counts only when its "by" is the
// account's own bare JID, and then the last one (the server adds its own after whatever the
// sender wrote, a forged one "by" us included).
namespace morvex::stanzas::ids {

xmpp::XmlElement originElement(const QString &id);
std::optional<QString> originId(const xmpp::XmlElement *stanza);
// The id our own server (ownBareJid, a bare JID) gave the stanza.
std::optional<QString> serverId(const xmpp::XmlElement *stanza, const QString &ownBareJid);

} // namespace morvex::stanzas::ids
