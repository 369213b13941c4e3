// The taskbar count on this desktop: the launcher-entry update sent on a private session bus of
// its own (a real dbus-daemon on a local socket), as a dock or launcher receives it.

#include "presentation/desktop_integration/desktop_integration.h"
#include "presentation/desktop_integration/qt_desktop_platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace morvex;

class LauncherListener : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString app;
        qint64 count;
        bool visible;
    };
    QList<Update> updates;

public slots:
    void onUpdate(const QString &app, const QVariantMap &props)
    {
        updates.append({app, props.value(QStringLiteral("count")).toLongLong(),
                        props.value(QStringLiteral("count-visible")).toBool()});
    }
};

class TstLauncherBadge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QFAIL("dbus-daemon is needed (scripts/install-deps.sh)");
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--nosyslog"), QStringLiteral("--print-address=1")});
        m_bus.start();
        QVERIFY(m_bus.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 5000);
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(m_address.startsWith(QStringLiteral("unix:")));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher"));
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    void countsReachTheLauncher()
    {
        QDBusConnection sender = QDBusConnection::connectToBus(m_address, QStringLiteral("sender"));
        QDBusConnection launcher =
            QDBusConnection::connectToBus(m_address, QStringLiteral("launcher"));
        QVERIFY(sender.isConnected());
        QVERIFY(launcher.isConnected());
        LauncherListener listener;
        QVERIFY(launcher.connect(QString(), QString(), LauncherTaskbarBadge::kInterface,
                                 QStringLiteral("Update"), &listener,
                                 SLOT(onUpdate(QString, QVariantMap))));

        auto badge = std::make_unique<LauncherTaskbarBadge>(QStringLiteral("morvex.desktop"),
                                                            QStringLiteral("sender"));
        QVERIFY(badge->setOverlay(7, QStringLiteral("7 unread")));
        QTRY_COMPARE(listener.updates.size(), 1);
        QCOMPARE(listener.updates[0].app, QStringLiteral("application://morvex.desktop"));
        QCOMPARE(listener.updates[0].count, 7);
        QVERIFY(listener.updates[0].visible);
        QVERIFY(badge->resetOverlay());
        QTRY_COMPARE(listener.updates.size(), 2);
        QVERIFY(!listener.updates[1].visible);
    }

    void noSessionBusMeansNoCount()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        LauncherTaskbarBadge badge;
        QVERIFY(!badge.setOverlay(3, QStringLiteral("3 unread")));
        QVERIFY(!badge.resetOverlay());
    }

private:
    QProcess m_bus;
    QString m_address;
};

QTEST_MAIN(TstLauncherBadge)
#include "tst_launcher_badge.moc"
