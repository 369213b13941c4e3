/*
 * Sets up the updater at start and runs manual checks, as coroutines over a backend and a host
 * channel. Both paths go through setFeed(), which turns down an unfit feed before the backend is
 * given it. Their awaits are tied to m_tasks, whose end shows up as ScopeClosed. At start other
 * failures go to the log, while a manual check passes them to its caller.
 */
#include "services/updater/app_updater.h"

#include <QDebug>

#ifndef MORVEX_UPDATE_FEED
#define MORVEX_UPDATE_FEED                                                                         \
    "https://downloads.morvex.example/morvex/releases/download/latest/appcast.xml"
#endif

namespace morvex {

namespace {
AppUpdater *g_current = nullptr;
} // namespace

const QString AppUpdater::kChannelName = QStringLiteral("morvex/win_update");
const QString AppUpdater::kRebindMethod = QStringLiteral("rebind");

QUrl AppUpdater::defaultFeed()
{
    return QUrl(QStringLiteral(MORVEX_UPDATE_FEED));
}

AppUpdater::AppUpdater(UpdaterBackend &backend, HostChannel &channel, QUrl feed, LogSink log)
    : m_backend(&backend), m_channel(&channel), m_feed(std::move(feed)), m_log(std::move(log))
{
    if (!m_log)
        m_log = [](const QString &line) { qInfo().noquote() << line; };
    // The updater made last is the current one.
    g_current = this;
}

AppUpdater::~AppUpdater()
{
    // An older updater that goes after a newer one was made must leave the newer one's pointer
    // alone.
    if (g_current == this)
        g_current = nullptr;
}

AppUpdater *AppUpdater::current()
{
    return g_current;
}

QString AppUpdater::describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QCoro::Task<void> AppUpdater::setFeed()
{
    // Code fetched from a feed is run only when it is fetched over https and signed with our key.
    if (m_backend->installsReleases() &&
        (m_feed.scheme() != QLatin1String("https") || !m_backend->verifiesReleaseSignatures()))
        throw UpdaterError("an installing updater needs an https feed and signed releases");
    co_await guarded(m_tasks, m_backend->setFeedUrl(m_feed));
    // A failed rebind is only logged: the backend already has its feed, so the schedule and the
    // checks can go on.
    std::exception_ptr failed;
    try {
        co_await guarded(m_tasks, m_channel->invokeMethod(kRebindMethod));
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed)
        m_log(QStringLiteral("[updater] win rebind failed: ") + describe(failed));
}

QCoro::Task<void> AppUpdater::backgroundCheck()
{
    std::exception_ptr failed;
    try {
        co_await guarded(m_tasks, m_backend->checkForUpdates(true));
    } catch (const ScopeClosed &) {
        // Passed on, so that the end of the scope is not logged as a failed check.
        throw;
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed)
        m_log(QStringLiteral("[updater] check failed: ") + describe(failed));
}

QCoro::Task<void> AppUpdater::init()
{
    std::exception_ptr failed;
    // Names the step under way for the log: a throw from setFeed() leaves this text, one from the
    // schedule the next.
    const char *step = "setting the feed";
    try {
        co_await guarded(m_tasks, setFeed());
        step = "setting the check interval";
        co_await guarded(m_tasks, m_backend->setScheduledCheckInterval(kCheckIntervalSeconds));
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        m_log(QStringLiteral("[updater] init failed: ") + describe(failed) +
              QStringLiteral("\nwhile ") + QLatin1String(step));
        // Without a feed and a schedule no background check is started.
        co_return;
    }
    // Spawned and not awaited, so init() does not wait for the check's outcome.
    m_tasks.spawn("[updater] background check", backgroundCheck());
}

namespace {

[[noreturn]] void raiseGone()
{
    throw UpdaterError("the updater has gone");
}

} // namespace

QCoro::Task<void> AppUpdater::checkNow()
{
    // The feed is set again first, so a manual check can work even after init() failed at that
    // step.
    co_await guarded(m_tasks, setFeed()).orThrow(raiseGone);
    co_await guarded(m_tasks, m_backend->checkForUpdates(false)).orThrow(raiseGone);
}

} // namespace morvex
