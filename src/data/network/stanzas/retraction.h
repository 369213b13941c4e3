#pragma once

#include "xmpp/xml_element.h"

#include <QString>

// Message retraction (XEP-0424): <retract id/> asks to withdraw a message; <retracted id/> is the
// tombstone an archive or a carbon may hold in its place.
// Reading: either element marks a retraction; the caller decides which id names the target
// (a retract's origin-id repeats it, see StanzaBuilder::retractionStanza).
namespace morvex::stanzas::retraction {

xmpp::XmlElement retractElement(const QString &targetId);
// The <retract/> child, or null.
const xmpp::XmlElement *retract(const xmpp::XmlElement *message);
// The <retracted/> child, or null.
const xmpp::XmlElement *retracted(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::retraction
