/*
 * Writes and reads typing and presence-in-chat states. isState holds the one list of names, which
 * both directions check against.
 */
#include "data/network/stanzas/chat_states.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

#include <QStringList>

namespace morvex::stanzas::chatStates {

bool isState(const QString &name)
{
    static const QStringList states = {QStringLiteral("composing"), QStringLiteral("paused"),
                                       QStringLiteral("active"), QStringLiteral("inactive"),
                                       QStringLiteral("gone")};
    return states.contains(name);
}

std::optional<xmpp::XmlElement> stanza(const QString &to, const QString &id, const QString &state)
{
    // Checked before anything is built, because the text becomes an element name: "typing" gives
    // no stanza, "paused" gives <paused/>.
    if (!isState(state))
        return std::nullopt;
    xmpp::XmlElement message = chatMessageStanza(to, id);
    message.appendChild(xmpp::XmlElement(state, ns::chatStates));
    return message;
}

std::optional<QString> find(const xmpp::XmlElement *message)
{
    if (!message)
        return std::nullopt;
    for (const xmpp::XmlElement::Child &c : message->children()) {
        // Text nodes are skipped first, as they hold no element to look at. A state name in a
        // foreign namespace does not end the search.
        if (c.isText || !isState(c.element.name()))
            continue;
        const QString uri = c.element.namespaceUri();
        if (uri == QString(ns::chatStates) || uri == QString(ns::chatStatesAlt))
            return c.element.name();
    }
    return std::nullopt;
}

} // namespace morvex::stanzas::chatStates
