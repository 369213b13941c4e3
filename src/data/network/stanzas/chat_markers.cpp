#include "data/network/stanzas/chat_markers.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::markers {

const xmpp::XmlElement *displayed(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("displayed"), QString(ns::chatMarkers));
}

} // namespace morvex::stanzas::markers
