#include "prosody_fixture.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace morvex::test {

bool ProsodyFixture::available()
{
    const QString path = qEnvironmentVariable("MORVEX_TEST_PROSODY_ENV");
    return !path.isEmpty() && QFile::exists(path);
}

ProsodyFixture ProsodyFixture::fromEnvironment()
{
    return fromEnvFile(qEnvironmentVariable("MORVEX_TEST_PROSODY_ENV"));
}

ProsodyFixture ProsodyFixture::fromEnvFile(const QString &path)
{
    ProsodyFixture f;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return f;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("DATA"))
            f.m_data = value;
        else if (key == QLatin1String("DOMAIN"))
            f.m_domain = value;
        else if (key == QLatin1String("CA"))
            f.m_ca = value;
        else if (key == QLatin1String("SCRIPT"))
            f.m_script = value;
        else if (key == QLatin1String("CONFIG"))
            f.m_config = value;
        else if (key == QLatin1String("HTTP_PORT"))
            f.m_httpPort = value.toInt();
        else if (key == QLatin1String("HTTPS_PORT"))
            f.m_httpsPort = value.toInt();
    }
    return f;
}

ProsodyFixture ProsodyFixture::startAnother(const QString &dir) const
{
    ProsodyFixture starter = *this;
    if (!starter.run({QStringLiteral("start"), dir}))
        return {};
    return fromEnvFile(dir + QStringLiteral("/fixture.env"));
}

qint64 ProsodyFixture::pid() const
{
    QFile file(m_data + QStringLiteral("/prosody.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(file.readAll()).trimmed().toLongLong();
}

QUrl ProsodyFixture::wssUrl() const
{
    return QUrl(QStringLiteral("wss://localhost:%1/xmpp-websocket").arg(m_httpsPort));
}

QUrl ProsodyFixture::wsUrl() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(m_httpPort));
}

bool ProsodyFixture::run(const QStringList &args) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), QStringList {m_script} + args);
    if (!p.waitForFinished(30000))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString ProsodyFixture::createUser(const QString &prefix) const
{
    static QAtomicInt counter;
    const QString local = QStringLiteral("%1%2x%3")
                              .arg(prefix)
                              .arg(QCoreApplication::applicationPid())
                              .arg(counter.fetchAndAddRelaxed(1));
    if (!addUser(local, local + QStringLiteral("pass")))
        return {};
    return local + QLatin1Char('@') + m_domain;
}

QString ProsodyFixture::passwordFor(const QString &bareJid)
{
    return bareJid.section(QLatin1Char('@'), 0, 0) + QStringLiteral("pass");
}

bool ProsodyFixture::addUser(const QString &user, const QString &password) const
{
    return run({QStringLiteral("adduser"), m_data, user, password});
}

bool ProsodyFixture::deleteUser(const QString &user) const
{
    return run({QStringLiteral("deluser"), m_data, user});
}

bool ProsodyFixture::restart() const
{
    return run({QStringLiteral("restart"), m_data});
}

bool ProsodyFixture::stop() const
{
    return run({QStringLiteral("stop"), m_data});
}

bool addTestCaToDefaultSslConfiguration(const QString &caFile)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(caFile);
    if (certs.isEmpty())
        return false;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(conf);
    return true;
}

} // namespace morvex::test
