// Messaging service benchmark against the project's test server, with real keys and stores:
//
//   1. a fresh account connects: key generation, escrow, key nodes;
//   2. it sends 100 encrypted messages, one after the other, to an online peer;
//   3. a second fresh account is offline while the peer writes it 1,000 encrypted messages; it
//      signs in on a new device (empty store, key restored from the escrow) and catches up.
//
// Each phase reports its time and the longest stall of the event loop that all services share
// (the UI thread of the program), and the longest stretch of that thread's own CPU time between
// two turns (the stall less the machine's other load). Goals: every stall at most 16 ms, the
// catch-up at most 10 s.
//
//   service_bench [--messages N] [--sends N] [--json FILE] [--check]
//
// Needs the test server of its ctest fixture: `ctest --test-dir build -R service_bench -V`.
// --check exits 1 when a goal is missed; without it the figures are only reported.

#include "bench_figures.h"
#include "bench_samples.h"
#include "crypto/open_pgp_service.h"
#include "data/network/stanza_builder.h"
#include "data/network/state_error.h"
#include "live_rig.h"
#include "prosody_fixture.h"
#include "stall_probe.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cstdio>

using namespace morvex;
using namespace morvex::test;
using morvex::bench::StallProbe;

using namespace morvex::bench;

namespace {

constexpr double kCatchUpGoalMs = 10'000;

// Runs the event loop for a while as the program's would. QTest::qWait sleeps up to 10 ms
// between its passes, which the probe would count as a stall of the services.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

template<typename Pred> bool waitFor(Pred pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        spin(10);
    }
    return true;
}

bool keySetupDone(const KeyedAccount &a, int timeoutMs)
{
    return waitFor(
        [&] {
            for (const QString &l : *a.log.lines)
                if (l.contains(QLatin1String("[openpgp] init done")))
                    return true;
            return false;
        },
        timeoutMs);
}

bool fail(const char *what)
{
    std::fprintf(stderr, "service_bench: %s\n", what);
    return false;
}

using Figures = BenchFigures;

bool pingThrough(KeyedAccount &a)
{
    return a.iq(QStringLiteral("<iq type=\"get\" id=\"%1\"><ping xmlns=\"urn:xmpp:ping\"/></iq>"))
        .has_value();
}

bool run(const ProsodyFixture &fx, int archived, int sends, Figures &out)
{
    StallProbe probe;
    QElapsedTimer t;

    // The machine's own noise: the same probe with nothing to do.
    probe.start();
    spin(1000);
    probe.report(out, "idle", std::nullopt);

    KeyedAccount peer;
    if (!peer.start(fx.createUser(QStringLiteral("benchpeer")), fx) || !peer.keySetupDone())
        return fail("the peer did not sign in");

    // 1. A fresh account signs in.
    KeyedAccount sender;
    const QString senderJid = fx.createUser(QStringLiteral("benchsend"));
    probe.start();
    t.start();
    sender.launch(senderJid, fx.wssUrl());
    if (!keySetupDone(sender, 60000))
        return fail("the fresh account's key setup did not finish");
    out.add("connect_fresh_ms", elapsedMs(t));
    probe.report(out, "connect_fresh");

    if (!waitTask(sender.service->ensurePeerKey(peer.jid)) ||
        !waitTask(peer.service->ensurePeerKey(senderJid)) || !pingThrough(peer))
        return fail("the two accounts cannot see each other's keys");

    // 2. Encrypted messages, each sent once the previous one has gone out.
    probe.start();
    t.start();
    for (int i = 0; i < sends; ++i) {
        try {
            const ChatMessage m = waitTask(
                sender.service->sendMessage(peer.jid, QStringLiteral("bench send %1").arg(i),
                                            std::nullopt, std::nullopt, std::nullopt, {}));
            if (m.localId.isEmpty())
                return fail("a message was not sent");
        } catch (const StateError &e) {
            // Stored and queued: it goes out with the next flush, as the program treats it.
            if (e.message() != u"message still on wire queue")
                return fail("a message was not sent");
        }
    }
    out.add("send_encrypted_ms", elapsedMs(t));
    const bool delivered =
        waitFor([&] { return waitTask(peer.db->messageCount(senderJid)) >= sends; }, 60000);
    out.add("send_encrypted_stored_at_peer_ms", elapsedMs(t));
    probe.report(out, "send_encrypted");
    if (!delivered)
        return fail("the peer did not store every message");

    // 3. Catch-up: an account that was offline while the peer wrote to it.
    const QString readerJid = fx.createUser(QStringLiteral("benchread"));
    {
        KeyedAccount first;
        if (!first.start(readerJid, fx) || !first.keySetupDone())
            return fail("the reader did not sign in");
    }
    if (!waitTask(peer.service->ensurePeerKey(readerJid)))
        return fail("the peer cannot see the reader's key");
    OpenPgpService *peerPgp = peer.pgp.get();
    const StanzaBuilder builder(StanzaCrypto {
        [peerPgp](QString to, QString text) { return peerPgp->encryptToAsync(to, text); },
        [peerPgp](QString text) { return peerPgp->encryptToSelfAsync(text); },
        [peerPgp] { return peerPgp->isReady(); }});
    for (int i = 0; i < archived; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString xml = waitTask(
            builder.encryptedMessage(readerJid, QStringLiteral("bench archive %1").arg(i), id));
        if (!peer.service->clientForTesting()->sendRaw(xml))
            return fail("the peer cannot write");
    }
    // The server handles a session's stanzas in order: its answer comes after the messages.
    if (!pingThrough(peer))
        return fail("the peer's messages did not reach the server");

    KeyedAccount reader;
    probe.start();
    t.start();
    reader.launch(readerJid, fx.wssUrl());
    // When the last archived message has been received and decrypted, before it is stored.
    auto decrypted = std::make_shared<int>(0);
    auto decryptedMs = std::make_shared<double>(0);
    QObject::connect(reader.service.get(), &XmppService::events, reader.service.get(),
                     [decrypted, decryptedMs, archived, &t](const XmppEvent &e) {
                         if (e.type == XmppEventType::message && e.fromArchive &&
                             ++*decrypted == archived)
                             *decryptedMs = elapsedMs(t);
                     });
    const bool caughtUp =
        waitFor([&] { return waitTask(reader.db->messageCount(peer.jid)) >= archived; }, 120000);
    out.add("catch_up_encrypted_ms", elapsedMs(t), kCatchUpGoalMs);
    out.add("catch_up_received_and_decrypted_ms", *decryptedMs);
    probe.report(out, "catch_up_encrypted");
    if (!caughtUp) {
        // What the reader's session did instead, for the one who reads the failure.
        for (const QString &l : *reader.log.lines) {
            if (!l.contains(QLatin1String("<message")))
                std::fprintf(stderr, "reader: %s\n", qPrintable(l.left(240)));
        }
        return fail("the reader did not store every archived message");
    }
    int readable = 0;
    for (const ChatMessage &m : waitTask(reader.db->getMessages(peer.jid, archived)))
        readable += m.body.startsWith(QLatin1String("bench archive ")) ? 1 : 0;
    out.add("catch_up_decrypted_messages", readable);
    if (readable != archived)
        return fail("some archived messages were not decrypted");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int archived = 1000;
    int sends = 100;
    QString jsonFile;
    bool checkGoals = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages") && i + 1 < args.size())
            archived = args[++i].toInt();
        else if (args[i] == QLatin1String("--sends") && i + 1 < args.size())
            sends = args[++i].toInt();
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            jsonFile = args[++i];
        else if (args[i] == QLatin1String("--check"))
            checkGoals = true;
        else {
            std::fprintf(stderr,
                         "usage: service_bench [--messages N] [--sends N] [--json FILE] "
                         "[--check]\n");
            return 2;
        }
    }
    if (!ProsodyFixture::available()) {
        std::fprintf(stderr, "service_bench: no test server (run it through ctest)\n");
        return 2;
    }
    qRegisterMetaType<XmppEvent>();
    const ProsodyFixture fx = ProsodyFixture::fromEnvironment();
    if (!addTestCaToDefaultSslConfiguration(fx.caFile()) || !isPgpNativeAvailable()) {
        std::fprintf(stderr, "service_bench: no CA file or no OpenPGP library\n");
        return 2;
    }

    std::printf("%-34s %10s %10s\n", "figure", "value", "goal");
    Figures figures;
    figures.load("start");
    const bool ran = run(fx, archived, sends, figures);
    figures.verdict();
    if (!jsonFile.isEmpty()) {
        QFile f(jsonFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QJsonDocument(figures.json).toJson());
    }
    if (!ran)
        return 1;
    return checkGoals && !figures.met ? 1 : 0;
}
