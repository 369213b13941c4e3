#pragma once

// Real accounts for the tests that run against the test server: each with its own store in a
// temporary folder and its own service, optionally with a real OpenPGP service, plus the waiting
// helpers these tests share and a loopback server that never answers.

#include "crypto/open_pgp_service.h"
#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/session/xmpp_service.h"
#include "prosody_fixture.h"
#include "temp_dir.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

namespace morvex::test {

// Once per test case: the test server of this test's group, its CA trusted by the process, and the
// event type known to queued signals. False without the server.
inline bool useTestServer(ProsodyFixture *fx = nullptr)
{
    qRegisterMetaType<XmppEvent>();
    if (!ProsodyFixture::available())
        return false;
    const ProsodyFixture server = ProsodyFixture::fromEnvironment();
    if (fx)
        *fx = server;
    return addTestCaToDefaultSslConfiguration(server.caFile());
}

// A loopback TCP server that accepts connections and never answers, so a client stays in its
// connecting phase and a test drives the service by hand.
class SilentServer {
public:
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                s->setParent(&m_server);
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(m_server.serverPort()));
    }

private:
    QTcpServer m_server;
};

// Captures the service's log lines.
struct LogLines {
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
    std::shared_ptr<xmpp::Logger> logger()
    {
        auto l = lines;
        return std::make_shared<xmpp::Logger>(
            [l](xmpp::Logger::Level, const QString &line) { l->append(line); },
            xmpp::Logger::Level::Debug);
    }
};

// Polls until pred holds or the time is up.
template<typename Pred> bool eventually(Pred pred, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Whether a state of this type is on the service's state spy.
inline bool sawState(const QSignalSpy &states, XmppEventType type)
{
    for (const QList<QVariant> &args : states)
        if (args.at(0).value<XmppEvent>().type == type)
            return true;
    return false;
}

// One account: its store in a temporary folder and its service; with keyed, a real OpenPGP
// service on the store as well (KeyedAccount).
struct Account {
    bool keyed = false;
    TempDir dir;
    InMemorySecretStore secrets;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<OpenPgpService> pgp;
    std::unique_ptr<XmppService> service;
    LogLines log;
    QString jid;
    // Test hooks, applied when the store, the service and its client are made.
    std::function<void(ChatDatabaseOptions &)> tuneStore;
    std::function<void(XmppServiceOptions &)> tuneService;
    std::function<void(xmpp::Client &)> tuneClient;
    // Where the store and the service keep their files; the temporary folder unless set.
    QString storeDir;
    QString storePath() const { return storeDir.isEmpty() ? dir.path() : storeDir; }

    ChatDatabase &openStore(const QString &bare)
    {
        jid = bare;
        ChatDatabaseOptions o;
        o.secrets = &secrets;
        if (tuneStore)
            tuneStore(o);
        db = waitTask(ChatDatabase::open(storePath(), dbNameForJid(bare), o));
        waitTask(db->waitForBackfill());
        if (keyed)
            pgp = std::make_unique<OpenPgpService>(db.get());
        return *db;
    }

    XmppService &make(const QString &bare, const QString &password, const QUrl &endpoint,
                      Scheduler *scheduler = nullptr,
                      std::optional<QString> recoveryCode = std::nullopt)
    {
        if (!db)
            openStore(bare);
        XmppServiceOptions o;
        o.scheduler = scheduler;
        o.logger = log.logger();
        o.configureClient = [endpoint, tune = tuneClient](xmpp::Client &c) {
            c.setEndpoint(endpoint);
            c.setTreatPlainWebSocketAsSecure(endpoint.scheme() == QLatin1String("ws"));
            if (tune)
                tune(c);
        };
        if (tuneService)
            tuneService(o);
        service =
            std::make_unique<XmppService>(db.get(), QStringLiteral("localhost"), storePath(), bare,
                                          std::move(recoveryCode), pgp.get(), password, o);
        return *service;
    }

    // Waits for a log line that holds the text; prints the log when it does not come.
    bool waitLog(const QString &text, int timeoutMs = 30000) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            for (const QString &l : *log.lines)
                if (l.contains(text))
                    return true;
            QTest::qWait(50);
        }
        for (const QString &l : *log.lines)
            qWarning().noquote() << "log:" << l.left(200);
        return false;
    }

    // A raw IQ through this account's session (%1 in the text is its id); the reply, if any.
    std::optional<xmpp::XmlElement> iq(const QString &xmlWithIdPlaceholder)
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return waitTask(service->sendRawIq(xmlWithIdPlaceholder.arg(id), id));
    }

    ~Account()
    {
        if (service)
            waitTask(service->disconnect());
        service.reset();
        pgp.reset();
        if (db && !db->isClosed())
            waitTask(db->close());
    }
};

// An account with a real OpenPGP service on its store.
struct KeyedAccount : Account {
    std::unique_ptr<QSignalSpy> states;

    KeyedAccount() { keyed = true; }

    // Makes the service (opening the store first when needed) and starts connecting it.
    XmppService &launch(const QString &bare, const QUrl &endpoint,
                        std::optional<QString> recoveryCode = std::nullopt, QString password = {})
    {
        if (!db)
            openStore(bare);
        if (password.isEmpty())
            password = ProsodyFixture::passwordFor(bare);
        make(bare, password, endpoint, nullptr, std::move(recoveryCode));
        states = std::make_unique<QSignalSpy>(service.get(), &XmppService::state);
        waitTask(service->connect());
        return *service;
    }

    // launch() on the test server; true once the session is ready.
    bool start(const QString &bare, const ProsodyFixture &fx,
               std::optional<QString> recoveryCode = std::nullopt, QString password = {})
    {
        launch(bare, fx.wssUrl(), std::move(recoveryCode), std::move(password));
        QElapsedTimer t;
        t.start();
        while (!service->sessionReady() && t.elapsed() < 15000)
            QTest::qWait(50);
        return service->sessionReady();
    }

    // A fresh account on the test server, signed in and with its key set up.
    bool signIn(const ProsodyFixture &fx, const QString &prefix)
    {
        return start(fx.createUser(prefix), fx) && keySetupDone();
    }

    bool keySetupDone(int timeoutMs = 30000) const
    {
        return waitLog(QStringLiteral("[openpgp] init done"), timeoutMs);
    }

    // The bodies of the keyBackupRequired events seen so far.
    QStringList backupCodes() const
    {
        QStringList codes;
        for (const QList<QVariant> &args : *states) {
            const auto e = args.at(0).value<XmppEvent>();
            if (e.type == XmppEventType::keyBackupRequired)
                codes << e.body.value_or(QString());
        }
        return codes;
    }
};

// Waits up to 20 s for a connected state on the service's state spy.
inline bool waitConnected(XmppService &svc, QSignalSpy &states)
{
    for (int i = 0; i < 40; ++i) {
        if (sawState(states, XmppEventType::connected))
            return true;
        states.wait(500);
    }
    return svc.sessionReady();
}

// Makes the account's service, connects it and waits for the connected state as above.
inline bool connectAccount(Account &acc, const QString &jid, const QString &password,
                           const QUrl &endpoint)
{
    XmppService &svc = acc.make(jid, password, endpoint);
    QSignalSpy states(&svc, &XmppService::state);
    waitTask(svc.connect());
    return waitConnected(svc, states);
}

// A fresh account on the test server (made by the constructor, signed in by start()) with a spy
// on its service's events and the time, on its own clock, at which each arrived.
struct LivePeer {
    ProsodyFixture fixture = ProsodyFixture::fromEnvironment();
    QString jid;
    std::unique_ptr<QSignalSpy> events;
    QElapsedTimer clock;
    QList<qint64> eventTimes;
    // Last, so that it goes first: signing out still emits events, which must find the times.
    Account account;

    explicit LivePeer(const QString &prefix) : jid(fixture.createUser(prefix)) { clock.start(); }
    bool start()
    {
        XmppService &s = account.make(jid, ProsodyFixture::passwordFor(jid), fixture.wssUrl());
        events = std::make_unique<QSignalSpy>(&s, &XmppService::events);
        QObject::connect(&s, &XmppService::events, &s,
                         [this] { eventTimes.append(clock.elapsed()); });
        QSignalSpy states(&s, &XmppService::state);
        waitTask(s.connect());
        return waitConnected(s, states);
    }
    XmppService &service() { return *account.service; }
    QList<XmppEvent> received(XmppEventType type) const
    {
        QList<XmppEvent> out;
        for (const QList<QVariant> &args : *events) {
            const auto e = args.at(0).value<XmppEvent>();
            if (e.type == type)
                out << e;
        }
        return out;
    }
};

// The stored rows of the conversation with peer whose body is body.
inline QList<ChatMessage> rowsWith(Account &a, const QString &peer, const QString &body)
{
    QList<ChatMessage> out;
    for (const ChatMessage &m : waitTask(a.db->getMessages(peer, 50)))
        if (m.body == body)
            out << m;
    return out;
}

// Numbered message bodies (m001, m002, ...): they sort as they were sent.
inline QString numberedBody(int n)
{
    return QStringLiteral("m%1").arg(n, 3, 10, QLatin1Char('0'));
}

inline QStringList numberedBodies(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << numberedBody(n);
    return out;
}

// The archive stamps whole seconds: waits for the start of the next one.
inline void nextSecond()
{
    QTest::qWait(int(1000 - QDateTime::currentMSecsSinceEpoch() % 1000) + 20);
}

// Sends the numbered messages from..to to a bare JID, as raw chat stanzas with origin ids; with
// perSecond, each run of that many starts a second of its own. Then pings the server: it handles
// a session's stanzas in order, so its answer comes after the messages.
inline bool sendNumbered(XmppService &s, const QString &to, int from, int last, int perSecond = 0)
{
    for (int n = from; n <= last; ++n) {
        if (perSecond > 0 && (n - from) % perSecond == 0)
            nextSecond();
        if (!s.clientForTesting()->sendRaw(
                QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"b-%2\"><body>%3</body>"
                               "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"b-%2\"/></message>")
                    .arg(to)
                    .arg(n)
                    .arg(numberedBody(n))))
            return false;
    }
    const QString id = QStringLiteral("ping-%1").arg(last);
    return bool(waitTask(s.sendRawIq(QStringLiteral("<iq type=\"get\" id=\"%1\" to=\"localhost\">"
                                                    "<ping xmlns=\"urn:xmpp:ping\"/></iq>")
                                         .arg(id),
                                     id)));
}

} // namespace morvex::test
