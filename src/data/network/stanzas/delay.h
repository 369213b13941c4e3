#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Delayed delivery (XEP-0203): the <delay stamp/> of a stanza held for us, or of an archived
// copy.
// Reading: stamps in the profile's date-time form (XEP-0082), with a four- to six-digit year,
// "T", "t" or a blank before the time, optional seconds and fraction, and a "Z" or numeric
// offset; without a zone the local time. An invalid date, time or offset (hours over 23,
// minutes over 59) reads as no stamp.
namespace morvex::stanzas::delay {

// Milliseconds since the epoch (fraction cut, not rounded); nothing when it does not parse.
std::optional<qint64> parseStamp(const QString &stamp);
// The <delay/> child, or null.
const xmpp::XmlElement *find(const xmpp::XmlElement *element);
// The stamp of the element's delay, if any.
std::optional<qint64> stampOf(const xmpp::XmlElement *element);
// The stamp of a stanza held in our server's offline store: only a delay "from" ownDomain is
// believed, since a sender can write any stamp.
std::optional<qint64> offlineStamp(const xmpp::XmlElement *stanza, const QString &ownDomain);

} // namespace morvex::stanzas::delay
