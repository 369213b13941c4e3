/*
 * Builds the element that withdraws a message, and finds that element or its tombstone in a
 * received one.
 */
#include "data/network/stanzas/retraction.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::retraction {

xmpp::XmlElement retractElement(const QString &targetId)
{
    return element(QLatin1String("retract"), ns::retract, {{QLatin1String("id"), targetId}});
}

const xmpp::XmlElement *retract(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("retract"), QString(ns::retract));
}

// Both marks share one namespace, so the name alone tells the request from the tombstone.
const xmpp::XmlElement *retracted(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("retracted"), QString(ns::retract));
}

} // namespace morvex::stanzas::retraction
