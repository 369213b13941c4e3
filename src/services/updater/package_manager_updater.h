#pragma once

// The updater of this platform: releases come from the system's package manager, so the
// backend downloads and runs nothing. A manual check reports at once that the program offers no
// update of its own; scheduled checks do nothing.

#include "services/updater/updater_backend.h"

#include <QObject>

#include <functional>

namespace morvex {

class PackageManagerUpdater final : public QObject, public UpdaterBackend {
    Q_OBJECT
public:
    using LogSink = std::function<void(const QString &line)>;
    explicit PackageManagerUpdater(LogSink log = {}, QObject *parent = nullptr);

    QCoro::Task<void> setFeedUrl(QUrl feed) override;
    QCoro::Task<void> setScheduledCheckInterval(int seconds) override;
    QCoro::Task<void> checkForUpdates(bool inBackground) override;

    const QUrl &feed() const { return m_feed; }
    int intervalSeconds() const { return m_interval; }

private:
    QUrl m_feed;
    int m_interval = 0;
    LogSink m_log;
    bool m_told = false;
};

// The host's "morvex/win_update" channel: there is no native updater to bind again here.
class NoNativeUpdateChannel final : public HostChannel {
public:
    QString name() const override;
    QCoro::Task<QVariant> invokeMethod(QString method) override;
};

} // namespace morvex
