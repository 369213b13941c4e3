/*
 * Asks an entity for its items or its features and reads the replies. Both queries come from one
 * helper and differ only in namespace, and each reader looks for the query in that same namespace.
 * hasFeature expects the query element that infoOf returns, not the whole reply.
 */
#include "data/network/stanzas/disco.h"

#include "data/network/stanzas/message.h"

namespace morvex::stanzas::disco {

namespace {

std::optional<xmpp::Iq> discoQuery(const QString &id, const QString &to, const QString &ns)
{
    // iqRequest yields a plain element; fromElement makes it a typed IQ or nothing, which callers
    // must check.
    return xmpp::Iq::fromElement(
        iqRequest(xmpp::Iq::Type::Get, id, to, xmpp::XmlElement(QStringLiteral("query"), ns)));
}

} // namespace

std::optional<xmpp::Iq> itemsQuery(const QString &id, const QString &to)
{
    return discoQuery(id, to, kItemsNs);
}

std::optional<xmpp::Iq> infoQuery(const QString &id, const QString &to)
{
    return discoQuery(id, to, kInfoNs);
}

QStringList itemJids(const xmpp::XmlElement &reply)
{
    QStringList jids;
    const xmpp::XmlElement query = reply.firstChild(QStringLiteral("query"), kItemsNs);
    for (const xmpp::XmlElement &item : query.childElements(QStringLiteral("item"), kItemsNs)) {
        const QString jid = item.attribute(QStringLiteral("jid"));
        // The first occurrence fixes the position: a, b, a gives a, b.
        if (!jid.isEmpty() && !jids.contains(jid))
            jids.append(jid);
    }
    return jids;
}

xmpp::XmlElement infoOf(const xmpp::XmlElement &reply)
{
    return reply.firstChild(QStringLiteral("query"), kInfoNs);
}

bool hasFeature(const xmpp::XmlElement &query, const QString &feature)
{
    bool found = false;
    // Once found stays true, later features cannot reset it.
    for (const xmpp::XmlElement &f : query.childElements(QStringLiteral("feature"), kInfoNs))
        found = found || f.attribute(QStringLiteral("var")) == feature;
    return found;
}

} // namespace morvex::stanzas::disco
