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
    g_current = this;
}

AppUpdater::~AppUpdater()
{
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
    const TaskGuard guard = m_tasks.guard();
    // Code fetched from a feed is run only when it is fetched over https and signed with our key.
    if (m_backend->installsReleases() &&
        (m_feed.scheme() != QLatin1String("https") || !m_backend->verifiesReleaseSignatures()))
        throw UpdaterError("an installing updater needs an https feed and signed releases");
    co_await m_backend->setFeedUrl(m_feed);
    if (!guard)
        co_return;
    std::exception_ptr failed;
    try {
        co_await m_channel->invokeMethod(kRebindMethod);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed && guard)
        m_log(QStringLiteral("[updater] win rebind failed: ") + describe(failed));
}

QCoro::Task<void> AppUpdater::backgroundCheck()
{
    const TaskGuard guard = m_tasks.guard();
    std::exception_ptr failed;
    try {
        co_await m_backend->checkForUpdates(true);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed && guard)
        m_log(QStringLiteral("[updater] check failed: ") + describe(failed));
}

QCoro::Task<void> AppUpdater::init()
{
    const TaskGuard guard = m_tasks.guard();
    std::exception_ptr failed;
    const char *step = "setting the feed";
    try {
        co_await setFeed();
        if (!guard)
            co_return;
        step = "setting the check interval";
        co_await m_backend->setScheduledCheckInterval(kCheckIntervalSeconds);
    } catch (...) {
        failed = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failed) {
        m_log(QStringLiteral("[updater] init failed: ") + describe(failed) +
              QStringLiteral("\nwhile ") + QLatin1String(step));
        co_return;
    }
    m_tasks.spawn("[updater] background check", backgroundCheck());
}

QCoro::Task<void> AppUpdater::checkNow()
{
    const TaskGuard guard = m_tasks.guard();
    co_await setFeed();
    if (!guard)
        throw UpdaterError("the updater has gone");
    co_await m_backend->checkForUpdates(false);
}

} // namespace morvex
