#include "data/network/desktop_push_host.h"
#include "wait_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

// A stand-in for the desktop's notification service on a private bus.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;
    QList<uint> closed;
    uint nextId = 7;

public Q_SLOTS:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        shown.append({summary, body, actions});
        return nextId++;
    }
    void CloseNotification(uint id) { closed.append(id); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

class TestDesktopPushHost : public QObject {
    Q_OBJECT

    QProcess daemon;
    QString address;

private Q_SLOTS:
    void initTestCase()
    {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        QVERIFY(daemon.waitForStarted());
        QTRY_VERIFY(daemon.canReadLine());
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        daemon.terminate();
        daemon.waitForFinished(3000);
    }

    // A notification is shown with its text kept as text, its activation comes back as a tap of
    // that conversation, and clearing the conversation closes it.
    void notificationRoundTrip()
    {
        QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("server"));
        QVERIFY(server.isConnected());
        FakeNotifications fake;
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                      QDBusConnection::ExportAllSlots |
                                          QDBusConnection::ExportAllSignals));
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(QDBusConnection::connectToBus(address, QStringLiteral("host")).isConnected());

        DesktopPushHost host(QStringLiteral("host"));
        QVERIFY(host.hasNotificationService());
        QStringList inward;
        host.setHandler([&](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            inward.append(method + QLatin1Char(':') + argument.toString());
            co_return QVariant();
        });
        QVariantMap args;
        args.insert(QStringLiteral("title"), QStringLiteral("Ann"));
        args.insert(QStringLiteral("body"), QStringLiteral("<b>hi</b> & bye"));
        args.insert(QStringLiteral("jid"), QStringLiteral("ann@x"));
        args.insert(QStringLiteral("id"), QStringLiteral("m1"));
        waitTask(host.invoke(QStringLiteral("showLocal"), args));
        args.insert(QStringLiteral("jid"), QStringLiteral("bob@x"));
        waitTask(host.invoke(QStringLiteral("showLocal"), args));
        QCOMPARE(fake.shown.size(), 2);
        QCOMPARE(fake.shown.first().summary, QStringLiteral("Ann"));
        QCOMPARE(fake.shown.first().body, QStringLiteral("&lt;b&gt;hi&lt;/b&gt; &amp; bye"));
        QVERIFY(fake.shown.first().actions.contains(QStringLiteral("default")));

        Q_EMIT fake.ActionInvoked(99, QStringLiteral("default")); // not ours
        Q_EMIT fake.ActionInvoked(7, QStringLiteral("default"));
        QTRY_COMPARE(inward, QStringList {QStringLiteral("tapped:ann@x")});

        waitTask(host.invoke(QStringLiteral("clearChat"), QStringLiteral("ann@x")));
        QTRY_COMPARE(fake.closed, QList<uint> {7});
        // The empty JID of sign-out clears the rest.
        waitTask(host.invoke(QStringLiteral("clearChat"), QString()));
        QTRY_COMPARE(fake.closed, (QList<uint> {7, 8}));
        QVERIFY_THROWS_EXCEPTION(PushChannelError,
                                 waitTask(host.invoke(QStringLiteral("badge"), 3)));
    }

    // Without a session bus nothing is shown and nothing fails.
    void withoutSessionBus()
    {
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        DesktopPushHost host;
        QVERIFY(!host.hasNotificationService());
        QVariantMap args;
        args.insert(QStringLiteral("jid"), QStringLiteral("ann@x"));
        QVERIFY(!waitTask(host.invoke(QStringLiteral("showLocal"), args)).isValid());
        QVERIFY(
            !waitTask(host.invoke(QStringLiteral("clearChat"), QStringLiteral("ann@x"))).isValid());
        if (!saved.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    }
};

QTEST_GUILESS_MAIN(TestDesktopPushHost)
#include "tst_desktop_push_host.moc"
