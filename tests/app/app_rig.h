#pragma once

// What the controller and root-view tests share: a data folder, a protected storage in memory
// that counts its reads, a loopback server that never answers (so a login stays connecting until
// a test says otherwise), and options that record the teardown and the badge.

#include "app/app_controller.h"
#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/xmpp_event.h"
#include "data/network/session/xmpp_service.h"
#include "event_wait.h"
#include "live_rig.h"
#include "temp_dir.h"
#include "xmpp/client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <functional>
#include <memory>

namespace morvex::test {

// Protected storage in memory; reads can be made to answer "nothing", or to fail, a number of
// times first (failures come before empty answers).
class CountingSecretStore final : public SecretStore {
public:
    explicit CountingSecretStore(Scheduler &scheduler = Scheduler::system())
        : SecretStore(scheduler)
    { }
    int reads = 0;
    int emptyReadsFirst = 0;
    int failingReadsFirst = 0;
    QHash<QString, QString> entries;

protected:
    QCoro::Task<std::optional<QString>> readEntry(QString key) override
    {
        ++reads;
        if (reads <= failingReadsFirst)
            throw SecretStoreException(SecretStoreException::Kind::Failed,
                                       QStringLiteral("the keyring is locked"));
        if (reads <= failingReadsFirst + emptyReadsFirst)
            co_return std::nullopt;
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<void> writeEntry(QString key, QString value) override
    {
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<void> removeEntry(QString key) override
    {
        entries.remove(key);
        co_return;
    }
};

struct AppRig {
    TempDir dir;
    std::shared_ptr<CountingSecretStore> secrets;
    SilentServer server;
    std::shared_ptr<QStringList> trace = std::make_shared<QStringList>();
    std::shared_ptr<QList<int>> badges = std::make_shared<QList<int>>();

    explicit AppRig(Scheduler &scheduler = Scheduler::system())
        : secrets(std::make_shared<CountingSecretStore>(scheduler))
    { }

    AppControllerOptions options(Scheduler *scheduler = nullptr) const
    {
        AppControllerOptions o;
        o.dataDir = dir.path();
        o.defaultDomain = QStringLiteral("localhost");
        o.scheduler = scheduler;
        o.secrets = secrets;
        const QUrl endpoint = server.url();
        o.configureClient = [endpoint](xmpp::Client &c) {
            c.setEndpoint(endpoint);
            c.setTreatPlainWebSocketAsSecure(true);
        };
        auto t = trace;
        o.teardownTrace = [t](const QString &step) { t->append(step); };
        auto b = badges;
        o.desktop.setUnreadCount = [b](int count) { b->append(count); };
        return o;
    }
};

inline XmppEvent stateEvent(XmppEventType type, std::optional<QString> body = {})
{
    XmppEvent e;
    e.type = type;
    e.body = std::move(body);
    return e;
}

// Runs the event loop until pred holds (at most ms milliseconds); deferred deletes included.
inline bool settle(const std::function<bool()> &pred, int ms = 5000)
{
    return runEventsUntil(pred, ms);
}

// Runs the event loop for ms milliseconds of real time (the manual clock does not move).
inline void spin(int ms = 30)
{
    runEventsFor(ms);
}

} // namespace morvex::test
