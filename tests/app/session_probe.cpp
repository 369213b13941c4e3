// The program signed in on the test server, in a process of its own, ended the way the desktop
// ends it: the application object, the root view and the end-of-session hook of the program's
// own start-up. tst_app_session_end watches it from outside.
//
//     session_probe DATA_DIR JID PASSWORD PEER MODE [TEXT]
//
// MODE "quit": signs in, then closes the window. "send": signs in, sends TEXT to PEER, waits
// until the server has it, then closes the window. "wait": signs in and runs until a signal
// ends it. Prints "online" once the session is up and "sent" after the send, on stdout.

#include "app/morvex_app.h"
#include "app/morvex_application.h"
#include "app/termination_requests.h"
#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/session/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "prosody_fixture.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QDateTime>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace morvex;
using namespace morvex::test;

namespace {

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
    MorvexApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    if (args.size() < 6 || !ProsodyFixture::available())
        return fail(QStringLiteral("usage: session_probe DATA_DIR JID PASSWORD PEER MODE [TEXT]"));
    const QString dataDir = args[1], jid = args[2], password = args[3], peer = args[4],
                  mode = args[5], text = args.value(6);
    const ProsodyFixture server = ProsodyFixture::fromEnvironment();
    if (!addTestCaToDefaultSslConfiguration(server.caFile()))
        return fail(QStringLiteral("no test CA"));
    // The keys and the recovery code stay in this file's folder from one run to the next.
    auto secrets = std::make_shared<InMemorySecretStore>();

    // A conversation with the peer, so that the two are subscribed to each other.
    {
        ChatDatabaseOptions o;
        o.secrets = secrets.get();
        auto db = waitTask(ChatDatabase::open(dataDir, dbNameForJid(jid), o));
        if (!waitTask(db->getSession(peer))) {
            ChatSession s;
            s.remoteJid = peer;
            s.lastActivityAt = QDateTime::currentMSecsSinceEpoch() - 60000;
            waitTask(db->upsertSession(s));
        }
        waitTask(db->close());
    }

    AppControllerOptions o;
    o.dataDir = dataDir;
    o.defaultDomain = server.domain();
    o.secrets = secrets;
    const QUrl endpoint = server.wsUrl();
    o.configureClient = [endpoint](xmpp::Client &c) {
        c.setEndpoint(endpoint);
        c.setTreatPlainWebSocketAsSecure(true);
    };
    auto *root = new MorvexApp(std::move(o));
    // As the program's start-up wires it.
    TerminationRequests termination;
    QObject::connect(&termination, &TerminationRequests::requested, root,
                     &MorvexApp::quitAfterTeardown);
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
    say(QStringLiteral("online"));

    if (mode == u"send") {
        c->bloc()->dispatch(SendMessage {text, bareJid(peer)});
        const auto sent = [&] {
            const QList<ChatMessage> rows = waitTask(c->database()->getMessages(peer, 10));
            for (const ChatMessage &m : rows)
                if (m.body == text && m.isOutgoing && m.deliveryStatus >= 1 &&
                    m.deliveryStatus != 3)
                    return true;
            return false;
        };
        if (!QTest::qWaitFor(sent, 30000))
            return fail(QStringLiteral("the message did not reach the server"));
        say(QStringLiteral("sent"));
    }
    if (mode != u"wait")
        root->close();
    const int loop = app.exec();
    delete root;
    return loop;
}
