#pragma once

#include "xmpp/xml_element.h"

#include <QString>

// Our own push registration and read sync (urn:morvex:push:0): IQs to the own server (no "to").
// Writing: <register/> with the device token, "unknown" for the platform and the sandbox flag;
// <sync><read jid badge/></sync> with the badge clamped to 0..9999. Nothing is read: the server's
// answers are of no interest.
namespace morvex::stanzas::push {

inline constexpr QLatin1String ns {"urn:morvex:push:0"};

xmpp::XmlElement registerRequest(const QString &id, const QString &token, bool sandbox);
xmpp::XmlElement syncReadRequest(int badge, const QString &jid, const QString &id);

} // namespace morvex::stanzas::push
