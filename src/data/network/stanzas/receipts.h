#pragma once

#include "xmpp/xml_element.h"

// Message delivery receipts (XEP-0184): <request/> asks for one, <received id/> is one.
// Reading: a receipt without an id is still a receipt; the caller decides what it confirms.
namespace morvex::stanzas::receipts {

xmpp::XmlElement requestElement();
bool requested(const xmpp::XmlElement *message);
// The <received/> child, or null.
const xmpp::XmlElement *received(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::receipts
