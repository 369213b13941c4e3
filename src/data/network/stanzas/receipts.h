#pragma once

#include "xmpp/xml_element.h"

#include <QString>

// Message delivery receipts (XEP-0184): <request/> asks for one, <received id/> is one.
// Writing: a receipt goes in a message of its own, with no type and no id.
// Reading: a receipt without an id is still a receipt; the caller decides what it confirms.
namespace morvex::stanzas::receipts {

xmpp::XmlElement requestElement();
// <message to><received id/></message>: we received the message with that id.
xmpp::XmlElement receiptStanza(const QString &to, const QString &id);
bool requested(const xmpp::XmlElement *message);
// The <received/> child, or null.
const xmpp::XmlElement *received(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::receipts
