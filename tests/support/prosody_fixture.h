#pragma once

#include <QString>
#include <QUrl>

namespace morvex::test {

// The test server started by tests/prosody/prosody-fixture.sh for this test's group. ctest sets
// MORVEX_TEST_PROSODY_ENV to the fixture's env file; available() is false without it.
class ProsodyFixture {
public:
    static bool available();
    static ProsodyFixture fromEnvironment();
    // The fixture described by an env file (as start writes it).
    static ProsodyFixture fromEnvFile(const QString &path);
    // Starts a throw-away server of its own in dir with the fixture script of this one (for tests
    // that stop or break their server); an empty fixture when it did not start. Stop it with
    // stop().
    ProsodyFixture startAnother(const QString &dir) const;

    QString domain() const { return m_domain; }
    QString dataDir() const { return m_data; }
    QString caFile() const { return m_ca; }
    QString configFile() const { return m_config; }
    bool isNull() const { return m_data.isEmpty(); }
    // The server's process id from its pid file, or 0.
    qint64 pid() const;
    int httpPort() const { return m_httpPort; }
    int httpsPort() const { return m_httpsPort; }

    QUrl wssUrl() const; // wss://localhost:PORT/xmpp-websocket
    QUrl wsUrl() const; // ws://127.0.0.1:PORT/xmpp-websocket

    // A new account with a unique name (prefix plus a counter and the process id); returns its
    // bare JID. The password is "<local part>pass".
    QString createUser(const QString &prefix = QStringLiteral("u")) const;
    bool addUser(const QString &user, const QString &password) const;
    bool deleteUser(const QString &user) const;
    bool restart() const;
    bool stop() const;
    static QString passwordFor(const QString &bareJid);

private:
    bool run(const QStringList &args) const;

    QString m_domain;
    QString m_data;
    QString m_ca;
    QString m_config;
    QString m_script;
    int m_httpPort = 0;
    int m_httpsPort = 0;
};

// Adds the CA file to the process-wide default QSslConfiguration (verification stays on).
bool addTestCaToDefaultSslConfiguration(const QString &caFile);

} // namespace morvex::test
