#include "data/network/features/xmpp_user_search.h"
#include "data/network/stanza_builder.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"
#include "xmpp/jid.h"
#include "xmpp/stanza.h"

namespace morvex {

namespace {

const QString kSearchNs = QStringLiteral("jabber:iq:search");

QString allText(const xmpp::XmlElement &e)
{
    QString out;
    for (const auto &c : e.children())
        out += c.isText ? c.text : allText(c.element);
    return out;
}

} // namespace

QCoro::Task<QList<SearchResult>> XmppUserSearch::search(QString query)
{
    QList<SearchResult> results;
    const QString q = query.trimmed();
    if (q.size() < 2 || !m_ctx.client)
        co_return results;
    try {
        const QString own = m_ctx.ownBareJid();
        const QString domain = domainOf(own);
        xmpp::XmlElement search(QStringLiteral("query"), kSearchNs);
        search.appendChild(textElement(QStringLiteral("nick"), kSearchNs, q));
        search.appendChild(textElement(QStringLiteral("email"), kSearchNs, q));
        const auto iq =
            xmpp::Iq::fromElement(iqRequest(xmpp::Iq::Type::Set, m_ctx.newId(), domain, search));
        if (!iq)
            co_return results;
        const xmpp::IqOutcome outcome =
            co_await guarded(m_ctx.tasks, m_ctx.client->request(
                *iq, int(XmppServiceContext::kRawIqTimeout.count() / 1000)));
        if (!outcome.isResult() || !outcome.reply)
            co_return results;
        const auto answer =
            childElement(outcome.reply->element(), QStringLiteral("query"), kSearchNs);
        if (!answer)
            co_return results;
        for (const xmpp::XmlElement &item : answer->childElements()) {
            if (item.name() != QLatin1String("item"))
                continue;
            const QString jid = item.attribute(QStringLiteral("jid"));
            if (jid.isEmpty())
                continue;
            QString name;
            for (const xmpp::XmlElement &c : item.childElements()) {
                if (c.name() == QLatin1String("fn") || c.name() == QLatin1String("nickname")) {
                    name = allText(c).trimmed();
                    break;
                }
            }
            results.append(SearchResult {xmpp::Jid::normalizedBare(jid), name});
        }
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[search] failed: %1").arg(e.what()));
    }
    co_return results;
}

} // namespace morvex
