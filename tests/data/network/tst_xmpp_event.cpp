#include "data/network/xmpp_event.h"

#include <QObject>
#include <QSignalSpy>
#include <QtTest>

using morvex::XmppEvent;
using morvex::XmppEventType;

// The dispatcher of incoming events switches on these numbers.
static_assert(static_cast<int>(XmppEventType::connected) == 0);
static_assert(static_cast<int>(XmppEventType::disconnected) == 1);
static_assert(static_cast<int>(XmppEventType::reconnecting) == 2);
static_assert(static_cast<int>(XmppEventType::authFailed) == 3);
static_assert(static_cast<int>(XmppEventType::message) == 4);
static_assert(static_cast<int>(XmppEventType::edited) == 5);
static_assert(static_cast<int>(XmppEventType::retracted) == 6);
static_assert(static_cast<int>(XmppEventType::chatState) == 8);
static_assert(static_cast<int>(XmppEventType::delivered) == 9);
static_assert(static_cast<int>(XmppEventType::displayed) == 10);
static_assert(static_cast<int>(XmppEventType::conversationDeleted) == 12);
static_assert(static_cast<int>(XmppEventType::keyBackupRequired) == 13);
static_assert((static_cast<int>(XmppEventType::presence) == 7 &&
               static_cast<int>(XmppEventType::subscriptionGranted) == 11) ||
              (static_cast<int>(XmppEventType::presence) == 11 &&
               static_cast<int>(XmppEventType::subscriptionGranted) == 7));

class EventSource : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void emitted(const morvex::XmppEvent &event);
};

class TestXmppEvent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textForm_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("connected") << 0 << "XmppEventType.connected";
        QTest::newRow("message") << 4 << "XmppEventType.message";
        QTest::newRow("presence") << int(XmppEventType::presence) << "XmppEventType.presence";
        QTest::newRow("subscriptionGranted")
            << int(XmppEventType::subscriptionGranted) << "XmppEventType.subscriptionGranted";
        QTest::newRow("conversationDeleted") << 12 << "XmppEventType.conversationDeleted";
        QTest::newRow("keyBackupRequired") << 13 << "XmppEventType.keyBackupRequired";
        QTest::newRow("out of range") << 99 << "XmppEventType.99";
    }
    void textForm()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(morvex::toString(static_cast<XmppEventType>(value)), text);
    }

    void defaultsAreEmpty()
    {
        const XmppEvent e {.type = XmppEventType::delivered};
        QVERIFY(!e.peer && !e.body && !e.stanzaId && !e.originId && !e.messageId);
        QVERIFY(!e.mediaWidth && !e.timestamp && !e.deletedAt && !e.revision);
        QVERIFY(!e.available && !e.outgoing && !e.edited && !e.fromArchive && !e.receiptRequested);
        // Null and empty are different values.
        XmppEvent withEmptyBody = e;
        withEmptyBody.body = QString();
        QVERIFY(!(withEmptyBody == e));
    }

    // Events cross queued connections intact and in emission order, after the emitter returned.
    void queuedDeliveryKeepsOrderAndFields()
    {
        EventSource source;
        QList<XmppEvent> received;
        connect(
            &source, &EventSource::emitted, this, [&](const XmppEvent &e) { received << e; },
            Qt::QueuedConnection);
        XmppEvent a {.type = XmppEventType::message};
        a.peer = QStringLiteral("bob@localhost");
        a.body = QStringLiteral("hi");
        a.mediaWidth = 640;
        a.timestamp = 1700000000123;
        XmppEvent b {.type = XmppEventType::displayed};
        b.stanzaId = QStringLiteral("t1");
        Q_EMIT source.emitted(a);
        Q_EMIT source.emitted(b);
        QVERIFY(received.isEmpty());
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received.at(0), a);
        QCOMPARE(received.at(1), b);
    }
};

QTEST_GUILESS_MAIN(TestXmppEvent)
#include "tst_xmpp_event.moc"
