#pragma once

#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/xmpp_service.h"
#include "temp_dir.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace morvex::test {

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

// One account: its store in a temporary folder and its service.
struct Account {
    TempDir dir;
    InMemorySecretStore secrets;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<XmppService> service;
    LogLines log;

    ChatDatabase &openStore(const QString &jid)
    {
        ChatDatabaseOptions o;
        o.secrets = &secrets;
        db = waitTask(ChatDatabase::open(dir.path(), dbNameForJid(jid), o));
        waitTask(db->waitForBackfill());
        return *db;
    }

    XmppService &make(const QString &jid, const QString &password, const QUrl &endpoint,
                      Scheduler *scheduler = nullptr)
    {
        if (!db)
            openStore(jid);
        XmppServiceOptions o;
        o.scheduler = scheduler;
        o.logger = log.logger();
        o.configureClient = [endpoint](xmpp::Client &c) {
            c.setEndpoint(endpoint);
            c.setTreatPlainWebSocketAsSecure(endpoint.scheme() == QLatin1String("ws"));
        };
        service = std::make_unique<XmppService>(db.get(), QStringLiteral("localhost"), dir.path(),
                                                jid, std::nullopt, nullptr, password, o);
        return *service;
    }

    ~Account()
    {
        if (service)
            waitTask(service->disconnect());
        service.reset();
        if (db && !db->isClosed())
            waitTask(db->close());
    }
};

// Waits up to 20 s for a connected state on the service's state spy.
inline bool waitConnected(XmppService &svc, QSignalSpy &states)
{
    for (int i = 0; i < 40; ++i) {
        for (const QList<QVariant> &args : states)
            if (args.at(0).value<XmppEvent>().type == XmppEventType::connected)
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

} // namespace morvex::test
