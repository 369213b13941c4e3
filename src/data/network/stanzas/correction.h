#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Last message correction (XEP-0308): <replace id/> names the message a new text replaces.
// Reading: a <replace/> without an id still marks the message as a correction; which message it
// corrects is then unknown.
namespace morvex::stanzas::correction {

xmpp::XmlElement element(const QString &targetId);
// The <replace/> child, or null.
const xmpp::XmlElement *find(const xmpp::XmlElement *message);
// The id of the corrected message.
std::optional<QString> targetId(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::correction
