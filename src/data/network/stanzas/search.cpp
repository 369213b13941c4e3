/*
 * Builds a search request and turns the answer into a list of accounts, in the order the server
 * gave them. An answer without a query gives the same empty list as a search with no hits.
 */
#include "data/network/stanzas/search.h"

#include "data/network/stanzas/message.h"

namespace morvex::stanzas::search {

xmpp::XmlElement request(const QString &id, const QString &domain, const QString &text)
{
    xmpp::XmlElement query(QStringLiteral("query"), kNs);
    query.appendChild(textElement(QStringLiteral("nick"), kNs, text));
    query.appendChild(textElement(QStringLiteral("email"), kNs, text));
    return iqRequest(xmpp::Iq::Type::Set, id, domain, query);
}

QList<Found> results(const xmpp::XmlElement &reply)
{
    QList<Found> out;
    const xmpp::XmlElement *answer = findChild(&reply, QStringLiteral("query"), kNs);
    if (!answer)
        return out;
    for (const xmpp::XmlElement &item : answer->childElements()) {
        if (item.name() != QLatin1String("item"))
            continue;
        const QString jid = item.attribute(QStringLiteral("jid"));
        if (jid.isEmpty())
            continue;
        // Stays empty when the item has neither element. The first of the two ends the search even
        // if it is blank, so an empty <fn/> hides a <nickname/> after it.
        QString name;
        for (const xmpp::XmlElement &c : item.childElements()) {
            if (c.name() == QLatin1String("fn") || c.name() == QLatin1String("nickname")) {
                name = deepText(c).trimmed();
                break;
            }
        }
        out.append(Found {jid, name});
    }
    return out;
}

} // namespace morvex::stanzas::search
