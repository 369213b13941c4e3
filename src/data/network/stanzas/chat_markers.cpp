/*
 * Writes and finds the marker that tells a sender its message was displayed.
 */
#include "data/network/stanzas/chat_markers.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::markers {

xmpp::XmlElement displayedStanza(const QString &to, const QString &id, const QString &messageId)
{
    xmpp::XmlElement message = chatMessageStanza(to, id);
    // The marker's id names the message that was read; the new stanza's own id stays separate.
    message.appendChild(
        element(QLatin1String("displayed"), ns::chatMarkers, {{QLatin1String("id"), messageId}}));
    return message;
}

const xmpp::XmlElement *displayed(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("displayed"), QString(ns::chatMarkers));
}

} // namespace morvex::stanzas::markers
