#include "data/network/stanzas/receipts.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::receipts {

xmpp::XmlElement requestElement()
{
    return element(QLatin1String("request"), ns::receipts);
}

bool requested(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("request"), QString(ns::receipts));
}

const xmpp::XmlElement *received(const xmpp::XmlElement *message)
{
    return findChild(message, QStringLiteral("received"), QString(ns::receipts));
}

} // namespace morvex::stanzas::receipts
