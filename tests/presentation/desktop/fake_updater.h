/*
 * The fakes implement the updater's coroutine interfaces and share one UpdaterCalls. Each
 * coroutine logs its call on entry and throws UpdaterError if its name is in the failing set, so
 * the caller meets the failure when it awaits the task. A check can also park on the gate between
 * those two steps, which lets a test act while it is in flight.
 */
#pragma once

// A stand-in updater and host channel that write their calls into one list, can be told to fail
// a call, can hold a check open until the test releases it, and send the updater's events on
// request.

#include "services/updater/updater_backend.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <QCoroSignal>

#include <memory>

namespace morvex::test {

struct UpdaterCalls {
    QStringList calls;
    // The first three are fixed names of updater calls. The channel looks up whatever method name
    // it is given, so other method names work here too.
    QSet<QString> failing; // "feed", "interval", "check", "rebind"
    QStringList take()
    {
        QStringList c = calls;
        calls.clear();
        return c;
    }
};

// Awaiting a signal with qCoro takes a QObject that emits it, so this class carries nothing but
// the signal a held check waits for.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

class FakeUpdater final : public UpdaterBackend {
public:
    explicit FakeUpdater(std::shared_ptr<UpdaterCalls> log) : m_log(std::move(log)) { }

    bool holdChecks = false; // checks stay open until release()
    bool installs = false;
    bool verifies = false;
    Gate gate;

    QCoro::Task<void> setFeedUrl(QUrl feed) override
    {
        m_log->calls << QStringLiteral("feed ") + feed.toString();
        if (m_log->failing.contains(QStringLiteral("feed")))
            throw UpdaterError("feed refused");
        co_return;
    }
    QCoro::Task<void> setScheduledCheckInterval(int seconds) override
    {
        m_log->calls << QStringLiteral("interval %1").arg(seconds);
        if (m_log->failing.contains(QStringLiteral("interval")))
            throw UpdaterError("interval refused");
        co_return;
    }
    QCoro::Task<void> checkForUpdates(bool inBackground) override
    {
        m_log->calls << QStringLiteral("check ") + (inBackground ? "background" : "foreground");
        // The start is logged before the wait and the failing set is read after it, so a test can
        // still decide the outcome of a held check. The signal is not remembered: a release() that
        // comes before the wait wakes nothing.
        if (holdChecks)
            co_await qCoro(&gate, &Gate::opened);
        if (m_log->failing.contains(QStringLiteral("check")))
            throw UpdaterError("feed unreachable");
        // Reached only by a check that succeeds; a failing one leaves its start as its last entry.
        m_log->calls << QStringLiteral("check done");
    }
    bool installsReleases() const override { return installs; }
    bool verifiesReleaseSignatures() const override { return verifies; }

    // Wakes the checks waiting now. holdChecks stays as it was, so a later check is held again.
    void release() { emit gate.opened(); }
    void sendError(const QString &m) { notifyError(m); }
    void sendChecking() { notifyChecking(); }
    void sendAvailable() { notifyAvailable(); }
    void sendNotAvailable() { notifyNotAvailable(); }
    void sendBeforeQuit() { notifyBeforeQuit(); }

private:
    std::shared_ptr<UpdaterCalls> m_log;
};

class FakeChannel final : public HostChannel {
public:
    explicit FakeChannel(std::shared_ptr<UpdaterCalls> log) : m_log(std::move(log)) { }
    QString name() const override { return QStringLiteral("morvex/win_update"); }
    QCoro::Task<QVariant> invokeMethod(QString method) override
    {
        m_log->calls << QStringLiteral("channel ") + method;
        // The method name goes into the message, which the tests compare word for word in the
        // updater's log line.
        if (m_log->failing.contains(method))
            throw UpdaterError("no method " + method.toStdString() +
                               " on channel morvex/win_update");
        co_return QVariant();
    }

private:
    std::shared_ptr<UpdaterCalls> m_log;
};

} // namespace morvex::test
