// The program's quit, in a process of its own: the root view signed in on the test server
// through a relay, its store's preview backfill held on the store's worker, a message sent, the
// relay gone silent (the stream close is never answered), and the window closed. The process
// then ends the way the program does; tst_app_quit reads the store file afterwards.
//
//     quit_probe DATA_DIR JID PASSWORD PEER TEXT
//
// Prints "stream open", "queued", "quit after <ms>" on stdout.

#include "app/morvex_app.h"
#include "black_hole_proxy.h"
#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/session/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "prosody_fixture.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace morvex;
using namespace morvex::test;

namespace {

// How long the backfill stays held after the window is closed: past the 5 s that quitting
// waits for the teardown.
constexpr auto kBackfillHeld = std::chrono::milliseconds(6500);

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int fail(const QString &why)
{
    say(QStringLiteral("error: ") + why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    if (args.size() != 6 || !ProsodyFixture::available())
        return fail(QStringLiteral("usage: quit_probe DATA_DIR JID PASSWORD PEER TEXT"));
    const QString dataDir = args[1], jid = args[2], password = args[3], peer = args[4],
                  text = args[5];
    const ProsodyFixture server = ProsodyFixture::fromEnvironment();
    BlackHoleProxy relay(quint16(server.httpPort()));
    auto secrets = std::make_shared<InMemorySecretStore>();

    // A conversation in the store, so that its preview backfill has something to write.
    {
        ChatDatabaseOptions o;
        o.secrets = secrets.get();
        auto db = waitTask(ChatDatabase::open(dataDir, dbNameForJid(jid), o));
        ChatSession s;
        s.remoteJid = peer;
        s.lastActivityAt = QDateTime::currentMSecsSinceEpoch();
        waitTask(db->upsertSession(s));
        waitTask(db->close());
    }

    // The first write transaction of the signed-in store is its backfill: it stays on the
    // store's worker, and everything queued after it waits, until the gate opens.
    auto gate = std::make_shared<QSemaphore>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    AppControllerOptions o;
    o.dataDir = dataDir;
    o.defaultDomain = server.domain();
    o.secrets = secrets;
    const QUrl endpoint = relay.wsUrl();
    o.configureClient = [endpoint](xmpp::Client &c) {
        c.setEndpoint(endpoint);
        c.setTreatPlainWebSocketAsSecure(true);
    };
    o.openStore = [gate, first, secrets](
                      QString dir, QString name) -> QCoro::Task<std::unique_ptr<ChatDatabase>> {
        ChatDatabaseOptions d;
        d.secrets = secrets.get();
        d.beforeCommitForTest = [gate, first] {
            if (first->exchange(false))
                gate->acquire();
        };
        co_return co_await ChatDatabase::open(dir, name, d);
    };
    auto *root = new MorvexApp(std::move(o));
    root->resize(1000, 700);
    root->show();
    root->start();
    AppController *c = root->controller();
    if (!QTest::qWaitFor([&] { return c->bootstrapEnded(); }, 20000))
        return fail(QStringLiteral("no bootstrap"));
    waitTask(c->onLogin(jid, password, server.domain()));
    if (!c->xmpp() || !c->bloc() || !c->database())
        return fail(QStringLiteral("not signed in"));
    if (!QTest::qWaitFor([&] { return c->xmpp()->clientForTesting()->isSessionActive(); }, 20000))
        return fail(QStringLiteral("no session"));
    say(QStringLiteral("stream open"));

    const int before = c->database()->writesInFlight();
    c->bloc()->dispatch(SendMessage {text, bareJid(peer)});
    if (!QTest::qWaitFor([&] { return c->database()->writesInFlight() > before; }, 10000))
        return fail(QStringLiteral("the message was not handed to the store"));
    say(QStringLiteral("queued"));

    relay.stall();
    std::thread([gate] {
        std::this_thread::sleep_for(kBackfillHeld);
        gate->release();
    }).detach();
    QElapsedTimer quitting;
    quitting.start();
    root->close();
    const int loop = app.exec();
    say(QStringLiteral("quit after %1").arg(quitting.elapsed()));
    delete root;
    return loop;
}
