/*
 * Builds the request for a delivery receipt and the receipt itself, and finds either in a received
 * message by name and namespace.
 */
#include "data/network/stanzas/receipts.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::receipts {

xmpp::XmlElement requestElement()
{
    return element(QLatin1String("request"), ns::receipts);
}

xmpp::XmlElement receiptStanza(const QString &to, const QString &id)
{
    xmpp::XmlElement message =
        element(QLatin1String("message"), ns::client, {{QLatin1String("to"), to}});
    message.appendChild(
        element(QLatin1String("received"), ns::receipts, {{QLatin1String("id"), id}}));
    return message;
}

bool requested(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("request"), QString(ns::receipts));
}

// The result points into the message, so it is valid only as long as the message lives unchanged.
const xmpp::XmlElement *received(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("received"), QString(ns::receipts));
}

} // namespace morvex::stanzas::receipts
