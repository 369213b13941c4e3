#pragma once

// The program's auto-updater as the rest of the program sees it: a feed, a schedule, a check,
// and the events of a check. Where releases come from the system's package manager the backend
// only reports; a backend that downloads and installs releases must verify each one.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <stdexcept>

namespace morvex {

class UpdaterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UpdaterListener {
public:
    virtual ~UpdaterListener() = default;
    virtual void onUpdaterError(const QString &message) = 0;
    virtual void onCheckingForUpdate() = 0;
    virtual void onUpdateAvailable() = 0;
    virtual void onUpdateNotAvailable() = 0;
    // The updater is about to quit the program to install an update.
    virtual void onBeforeQuitForUpdate() = 0;
};

class UpdaterBackend {
public:
    virtual ~UpdaterBackend() = default;

    // Each throws UpdaterError (or another exception) on failure.
    virtual QCoro::Task<void> setFeedUrl(QUrl feed) = 0;
    virtual QCoro::Task<void> setScheduledCheckInterval(int seconds) = 0;
    virtual QCoro::Task<void> checkForUpdates(bool inBackground) = 0;

    // Whether this backend downloads and installs releases itself; such a backend is only used
    // with an https feed and when it checks every release's signature against the program's
    // built-in release key.
    virtual bool installsReleases() const { return false; }
    virtual bool verifiesReleaseSignatures() const { return false; }

    void addListener(UpdaterListener *listener);
    void removeListener(UpdaterListener *listener);
    int listenerCount() const { return int(m_listeners.size()); }

protected:
    void notifyError(const QString &message);
    void notifyChecking();
    void notifyAvailable();
    void notifyNotAvailable();
    void notifyBeforeQuit();

private:
    template<typename F> void each(F f);
    QList<UpdaterListener *> m_listeners;
};

// A named channel to the host's native code (one method call, no arguments).
class HostChannel {
public:
    virtual ~HostChannel() = default;
    virtual QString name() const = 0;
    // Throws when the method fails or does not exist.
    virtual QCoro::Task<QVariant> invokeMethod(QString method) = 0;
};

} // namespace morvex
