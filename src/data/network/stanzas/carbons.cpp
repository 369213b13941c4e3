/*
 * Recognises copies of the account's own messages and builds the request that turns them on.
 */
#include "data/network/stanzas/carbons.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::carbons {

std::optional<Carbon> find(const xmpp::XmlElement *stanza)
{
    // Returns the wrapper, not the message inside it. The pointer is borrowed from the stanza,
    // which must outlive the Carbon.
    if (const xmpp::XmlElement *received =
            findChild(stanza, QStringLiteral("received"), QString(ns::carbons)))
        return Carbon {received, false};
    if (const xmpp::XmlElement *sent =
            findChild(stanza, QStringLiteral("sent"), QString(ns::carbons)))
        return Carbon {sent, true};
    return std::nullopt;
}

xmpp::XmlElement enableRequest(const QString &id)
{
    return iqRequest(xmpp::Iq::Type::Set, id, std::nullopt,
                     xmpp::XmlElement(QStringLiteral("enable"), QString(ns::carbons)));
}

} // namespace morvex::stanzas::carbons
