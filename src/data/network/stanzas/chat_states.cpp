#include "data/network/stanzas/chat_states.h"

#include "data/network/stanzas/namespaces.h"

#include <QStringList>

namespace morvex::stanzas::chatStates {

std::optional<QString> find(const xmpp::XmlElement *message)
{
    if (!message)
        return std::nullopt;
    static const QStringList states = {QStringLiteral("composing"), QStringLiteral("paused"),
                                       QStringLiteral("active"), QStringLiteral("inactive"),
                                       QStringLiteral("gone")};
    for (const xmpp::XmlElement::Child &c : message->children()) {
        if (c.isText || !states.contains(c.element.name()))
            continue;
        const QString uri = c.element.namespaceUri();
        if (uri == QString(ns::chatStates) || uri == QString(ns::chatStatesAlt))
            return c.element.name();
    }
    return std::nullopt;
}

} // namespace morvex::stanzas::chatStates
