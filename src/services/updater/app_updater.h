#pragma once

// AppUpdater configures and triggers the auto-updater: it names the release feed (and asks the
// host's native side to bind again), asks for a check every 8 hours and one at start, and offers
// a manual check. No failure of the updater stops start-up.

#include "async/task_scope.h"
#include "services/updater/updater_backend.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace morvex {

class AppUpdater {
public:
    static constexpr int kCheckIntervalSeconds = 28'800;
    static const QString kChannelName; // "morvex/win_update"
    static const QString kRebindMethod; // "rebind"

    using LogSink = std::function<void(const QString &line)>;

    // The release feed of this build.
    static QUrl defaultFeed();

    // The log sink defaults to the program's debug log. The backend and the channel must
    // outlive the updater.
    AppUpdater(UpdaterBackend &backend, HostChannel &channel, QUrl feed = defaultFeed(),
               LogSink log = {});
    ~AppUpdater();
    AppUpdater(const AppUpdater &) = delete;
    AppUpdater &operator=(const AppUpdater &) = delete;

    // The process's updater while one exists (start-up makes it).
    static AppUpdater *current();

    // Feed, schedule and a background check; never fails.
    QCoro::Task<void> init();
    // Sets the feed again, then checks in the foreground; fails with the updater's error.
    QCoro::Task<void> checkNow();

    UpdaterBackend &backend() const { return *m_backend; }
    const QUrl &feed() const { return m_feed; }

    // The text of a caught failure.
    static QString describe(std::exception_ptr error);

private:
    QCoro::Task<void> setFeed();
    QCoro::Task<void> backgroundCheck();

    UpdaterBackend *m_backend;
    HostChannel *m_channel;
    QUrl m_feed;
    LogSink m_log;
    TaskScope m_tasks;
};

} // namespace morvex
