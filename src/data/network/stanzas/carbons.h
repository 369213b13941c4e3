#pragma once

#include "xmpp/xml_element.h"

#include <optional>

// Message carbons (XEP-0280): copies of the account's own traffic, <received/> for what another
// of our clients got, <sent/> for what it sent.
// Writing: the <enable/> IQ to the own server (no "to") that turns copies on for this session.
// Reading: a <received/> wins over a <sent/>. Only the account itself may send carbons; the
// caller drops them from anyone else.
namespace morvex::stanzas::carbons {

struct Carbon {
    const xmpp::XmlElement *element = nullptr;
    bool sent = false;
};

std::optional<Carbon> find(const xmpp::XmlElement *stanza);

xmpp::XmlElement enableRequest(const QString &id);

} // namespace morvex::stanzas::carbons
