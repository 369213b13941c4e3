#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Message replies (XEP-0461): <reply to id/> names the message answered.
// Reading: the id of the first <reply/>, whatever its "to" says; nothing without one.
namespace morvex::stanzas::reply {

// to: the conversation's peer; id: the answered message's stanza id.
xmpp::XmlElement element(const QString &to, const QString &id);
std::optional<QString> targetId(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::reply
