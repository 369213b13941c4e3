/*
 * Marks an outgoing message as a correction and reads that mark from a received one, relying on
 * the shared helpers for null messages.
 */
#include "data/network/stanzas/correction.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::correction {

xmpp::XmlElement element(const QString &targetId)
{
    // Index 1 puts the xmlns declaration after the id attribute.
    return stanzas::element(QLatin1String("replace"), ns::correct,
                            {{QLatin1String("id"), targetId}}, 1);
}

const xmpp::XmlElement *find(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("replace"), QString(ns::correct));
}

std::optional<QString> targetId(const xmpp::XmlElement *message)
{
    // Also nothing when replace has no id; find tells that case from no correction.
    return childId(message, "replace", ns::correct);
}

} // namespace morvex::stanzas::correction
