/*
 * Tracks whether received messages can be stored, and since when some may be missing. A failure
 * widens the gap, holds the stanzas' tickets unconfirmed and starts a retry timer, whose task
 * calls the refill hook. A refill is bracketed by beginRefill, which hands out the held tickets,
 * and finishRefill, which either confirms them and ends the block or puts them back. The failure
 * counter links the two: it shows whether storing failed in between.
 */
#include "data/network/features/xmpp_store_health.h"

#include "data/local/chat_database.h"

#include <QDateTime>

#include <algorithm>
#include <exception>

namespace morvex {

namespace {

// Held stanzas of earlier numberings are dropped once this many are held.
constexpr qsizetype kPruneHeldAbove = 256;

} // namespace

XmppStoreHealth::XmppStoreHealth(XmppServiceContext &context, Hooks hooks,
                                 std::chrono::milliseconds retry)
    : m_ctx(context), m_hooks(std::move(hooks)), m_retryInterval(retry),
      m_retryTimer(context.scheduler, context.owner)
{ }

void XmppStoreHealth::reportFailure(qint64 from, const QString &what,
                                    QList<xmpp::InboundTicket> tickets)
{
    ++m_failures;
    // The gap start only moves back: a failure from 1,000,000 gives 400,000, and a later one from
    // 1,200,000 gives 600,000, which changes nothing.
    const qint64 since = from - kGapSlackMs;
    const bool moved = !m_gapSince || since < *m_gapSince;
    if (moved)
        m_gapSince = since;
    for (xmpp::InboundTicket &t : tickets)
        hold(std::move(t));
    // Only the first failure of a block logs and announces it; later ones just add tickets and may
    // widen the gap.
    if (!m_blocked) {
        m_blocked = true;
        m_ctx.logger->warning(QStringLiteral("[store] storing received messages failed (%1); "
                                             "the server keeps them until the store can be "
                                             "written")
                                  .arg(what));
        if (m_hooks.blockedChanged)
            m_hooks.blockedChanged(true);
    }
    // Kept in memory by the store and written with its next successful save.
    if (moved && !m_ctx.database->isClosed()) {
        auto remember = [](ChatDatabase *db, qint64 at) -> QCoro::Task<void> {
            try {
                co_await db->setStoreGapSince(at);
            } catch (const std::exception &) {
                // The fill keeps it in memory; a later save writes it.
            }
        };
        m_ctx.tasks.spawn("[store] gap marker", remember(m_ctx.database, *m_gapSince));
    }
    scheduleRetry();
}

void XmppStoreHealth::hold(xmpp::InboundTicket ticket)
{
    // A null ticket has nothing to confirm, and a done one already was.
    if (ticket.isNull() || ticket.isDone())
        return;
    if (m_held.size() > kPruneHeldAbove)
        m_held.removeIf([](const xmpp::InboundTicket &t) { return !t.isCurrent(); });
    m_held.append(std::move(ticket));
}

void XmppStoreHealth::noteStoredGap(qint64 since)
{
    if (!m_gapSince || since < *m_gapSince)
        m_gapSince = since;
}

XmppStoreHealth::Refill XmppStoreHealth::beginRefill()
{
    Refill r;
    r.tickets = std::exchange(m_held, {});
    r.failuresAtStart = m_failures;
    // Without a known gap the fill starts from now.
    r.since = m_gapSince.value_or(m_ctx.now());
    m_refilling = true;
    return r;
}

bool XmppStoreHealth::finishRefill(Refill refill, bool filled)
{
    m_refilling = false;
    // A fill that reports success still fails here if the counter grew, say from 3 to 4, because a
    // message received meanwhile was not stored.
    if (filled && m_failures == refill.failuresAtStart) {
        // The archive brought every message from the gap's start on: the server may forget them.
        for (const xmpp::InboundTicket &t : std::as_const(refill.tickets))
            t.done();
        // A later gap start would have come with a failure.
        m_gapSince.reset();
        m_retryTimer.cancel();
        if (m_blocked) {
            m_blocked = false;
            m_ctx.logger->warning(
                QStringLiteral("[store] the store can be written again; the missing messages "
                               "were fetched from the archive"));
            if (m_hooks.blockedChanged)
                m_hooks.blockedChanged(false);
        }
        return true;
    }
    // The older tickets go back in front of those held during the fill, keeping arrival order.
    m_held = refill.tickets + m_held;
    if (m_blocked)
        scheduleRetry();
    return false;
}

void XmppStoreHealth::scheduleRetry()
{
    // One retry at a time: a failure during a running retry starts no timer, as retry() schedules
    // the next itself.
    if (m_retryTimer.isActive() || m_retryRunning || !m_hooks.refill)
        return;
    m_retryTimer.start(m_retryInterval, [this]() { m_ctx.tasks.spawn("[store] retry", retry()); });
}

QCoro::Task<void> XmppStoreHealth::retry()
{
    m_retryRunning = true;
    try {
        co_await guarded(m_ctx.tasks, m_hooks.refill());
    } catch (const std::exception &e) {
        m_ctx.logger->warning(
            QStringLiteral("[store] filling the gap failed: %1").arg(QString::fromUtf8(e.what())));
    }
    // Cleared first, or scheduleRetry would return at once and the block would never be retried.
    m_retryRunning = false;
    if (m_blocked)
        scheduleRetry();
}

} // namespace morvex
