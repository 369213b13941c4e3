/*
 * Gives a test an account whose store, OpenPGP service and chat service are real, so that key
 * handling runs through a live session. openStore() builds the store and the OpenPGP service on
 * it; launch() adds the chat service, a spy on its states and a shared log; start() also waits for
 * the session. backupCodes() and iq() need launch() first, because the spy and the service are
 * null until then. The destructor takes the parts down in reverse.
 */
#pragma once

// One account with a real OpenPGP service on its own store, connected to the test server.
#include "crypto/open_pgp_service.h"
#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/xmpp_service.h"
#include "prosody_fixture.h"
#include "temp_dir.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace morvex::test {

struct KeyedAccount {
    TempDir dir;
    InMemorySecretStore secrets;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<OpenPgpService> pgp;
    std::unique_ptr<XmppService> service;
    std::unique_ptr<QSignalSpy> states;
    // Shared with the logger's callback, so the list stays alive for a logger that outlives this
    // struct.
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    QString jid;

    // A test may call this before launch() to prepare keys or rows; launch() then keeps this store
    // instead of opening another.
    ChatDatabase &openStore(const QString &bare)
    {
        jid = bare;
        ChatDatabaseOptions o;
        o.secrets = &secrets;
        db = waitTask(ChatDatabase::open(dir.path(), dbNameForJid(bare), o));
        waitTask(db->waitForBackfill());
        pgp = std::make_unique<OpenPgpService>(db.get());
        return *db;
    }

    // Makes the service (opening the store first when needed) and starts connecting it.
    XmppService &launch(const QString &bare, const QUrl &endpoint,
                        std::optional<QString> recoveryCode = std::nullopt, QString password = {})
    {
        if (!db)
            openStore(bare);
        XmppServiceOptions o;
        auto lines = log;
        o.logger = std::make_shared<xmpp::Logger>(
            [lines](xmpp::Logger::Level, const QString &line) { lines->append(line); },
            xmpp::Logger::Level::Debug);
        o.configureClient = [endpoint](xmpp::Client &c) {
            c.setEndpoint(endpoint);
            c.setTreatPlainWebSocketAsSecure(endpoint.scheme() == QLatin1String("ws"));
        };
        if (password.isEmpty())
            password = ProsodyFixture::passwordFor(bare);
        service =
            std::make_unique<XmppService>(db.get(), QStringLiteral("localhost"), dir.path(), bare,
                                          std::move(recoveryCode), pgp.get(), password, o);
        // The spy is in place before connect(), so backupCodes() also sees events raised while
        // connecting.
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

    // Waits for a log line that holds the text.
    bool waitLog(const QString &prefix, int timeoutMs = 30000) const
    {
        // Each poll scans from the first line, so a line logged before the call counts too. On a
        // time-out the log is printed, at most 200 characters a line, to show how far the session
        // got.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            for (const QString &l : *log)
                if (l.contains(prefix))
                    return true;
            QTest::qWait(50);
        }
        for (const QString &l : *log)
            qWarning().noquote() << "log:" << l.left(200);
        return false;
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

    // A raw IQ through this account's session; the reply's type ("result", "error") and the
    // reply itself.
    std::optional<xmpp::XmlElement> iq(const QString &xmlWithIdPlaceholder)
    {
        // The id fills the placeholder in the stanza and is also handed to sendRawIq(), which
        // needs it to recognise the reply.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return waitTask(service->sendRawIq(xmlWithIdPlaceholder.arg(id), id));
    }

    ~KeyedAccount()
    {
        // The service was given raw pointers to pgp and db, and pgp one to db, so they go in this
        // order before the store closes. dir is declared first and so is destroyed last.
        if (service)
            waitTask(service->disconnect());
        service.reset();
        pgp.reset();
        if (db && !db->isClosed())
            waitTask(db->close());
    }
};

} // namespace morvex::test
