/*
 * Sends one search request to the domain of the own address and turns the reply into a list of
 * bare addresses with names. A missing client, an unusable request, an error reply or an exception
 * all end in an empty or partial list, so callers cannot tell a failure from no match.
 */
#include "data/network/features/xmpp_user_search.h"
#include "data/network/stanzas/search.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"
#include "xmpp/jid.h"
#include "xmpp/stanza.h"

namespace morvex {

QCoro::Task<QList<SearchResult>> XmppUserSearch::search(QString query)
{
    QList<SearchResult> results;
    const QString q = query.trimmed();
    // The length is taken after trimming, so " a " counts as one character and is not sent.
    if (q.size() < 2 || !m_ctx.client)
        co_return results;
    try {
        const QString own = m_ctx.ownBareJid();
        const QString domain = domainOf(own);
        const auto iq =
            xmpp::Iq::fromElement(stanzas::search::request(m_ctx.newId(), domain, q));
        if (!iq)
            co_return results;
        // The shared limit of 8000 ms is passed on as 8.
        const xmpp::IqOutcome outcome =
            co_await guarded(m_ctx.tasks, m_ctx.client->request(
                *iq, int(XmppServiceContext::kRawIqTimeout.count() / 1000)));
        if (!outcome.isResult() || !outcome.reply)
            co_return results;
        for (const stanzas::search::Found &found : stanzas::search::results(outcome.reply->element()))
            results.append(SearchResult {xmpp::Jid::normalizedBare(found.jid), found.name});
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[search] failed: %1").arg(e.what()));
    }
    co_return results;
}

} // namespace morvex
