/*
 * Fills the updater's place where the system's package manager delivers releases: the feed and the
 * interval are only stored, and a check fetches nothing. A manual check raises the checking event
 * at once and the no-update event in a later turn of the event loop; a background one raises
 * neither. The channel accepts the rebind call and throws for other names.
 */
#include "services/updater/package_manager_updater.h"

#include "services/updater/app_updater.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace morvex {

PackageManagerUpdater::PackageManagerUpdater(LogSink log, QObject *parent)
    : QObject(parent), m_log(std::move(log))
{
    if (!m_log)
        m_log = [](const QString &line) { qInfo().noquote() << line; };
}

QCoro::Task<void> PackageManagerUpdater::setFeedUrl(QUrl feed)
{
    m_feed = std::move(feed);
    co_return;
}

QCoro::Task<void> PackageManagerUpdater::setScheduledCheckInterval(int seconds)
{
    m_interval = seconds;
    co_return;
}

QCoro::Task<void> PackageManagerUpdater::checkForUpdates(bool inBackground)
{
    // Logged once per object, by whichever check comes first, background or manual.
    if (!m_told) {
        m_told = true;
        m_log(QStringLiteral("[updater] updates of this build come from the system's package "
                             "manager"));
    }
    if (inBackground)
        co_return;
    // The request is accepted; its events follow on the event loop, as a real updater's do.
    notifyChecking();
    QPointer<PackageManagerUpdater> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->notifyNotAvailable();
    });
}

QString NoNativeUpdateChannel::name() const
{
    return AppUpdater::kChannelName;
}

QCoro::Task<QVariant> NoNativeUpdateChannel::invokeMethod(QString method)
{
    if (method != AppUpdater::kRebindMethod)
        throw UpdaterError("no method " + method.toStdString() + " on this host");
    co_return QVariant();
}

} // namespace morvex
