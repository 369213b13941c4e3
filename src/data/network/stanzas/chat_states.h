#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Chat state notifications (XEP-0085).
// Reading: the first of composing, paused, active, inactive or gone in the protocol's namespace
// or the urn:xmpp:chatstates alias; any other name or namespace is ignored.
namespace morvex::stanzas::chatStates {

// The state's name.
std::optional<QString> find(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::chatStates
