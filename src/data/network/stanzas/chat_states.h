#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Chat state notifications (XEP-0085): composing, paused, active, inactive and gone.
// Writing: a chat message holding only the state, in the protocol's namespace. The state is the
// element's name, which cannot be escaped, so no other name is ever written.
// Reading: the first of the states in the protocol's namespace or the urn:xmpp:chatstates alias;
// any other name or namespace is ignored.
namespace morvex::stanzas::chatStates {

bool isState(const QString &name);
// The chat message carrying the state; nothing when it is not one of the states.
std::optional<xmpp::XmlElement> stanza(const QString &to, const QString &id, const QString &state);

// The state's name.
std::optional<QString> find(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::chatStates
