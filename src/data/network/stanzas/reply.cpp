/*
 * Builds the element that marks a message as a reply and reads back the id it names.
 */
#include "data/network/stanzas/reply.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::reply {

xmpp::XmlElement element(const QString &to, const QString &id)
{
    // The qualifier is needed: this function hides the helper of the same name.
    return stanzas::element(QLatin1String("reply"), ns::reply,
                            {{QLatin1String("to"), to}, {QLatin1String("id"), id}}, 2);
}

std::optional<QString> targetId(const xmpp::XmlElement *message)
{
    return childId(message, "reply", ns::reply);
}

} // namespace morvex::stanzas::reply
