// ChatState and ChatEvent: value equality with identity for records, the connection mapping.

#include "presentation/chat_bloc/chat_event.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QtTest>

using namespace morvex;

namespace {

// Each call allocates a new record, so two results with the same id hold equal values but are
// different objects. A test that needs equal states or events has to pass the same returned
// pointer to both sides.
MessagePtr stateMessage(const QString &id)
{
    ChatMessage m;
    m.localId = id;
    m.chatJid = QStringLiteral("a@x");
    m.body = QStringLiteral("hi");
    return std::make_shared<const ChatMessage>(m);
}

} // namespace

// QtTest runs each private slot as a test of its own, and a slot ending in _data supplies the rows
// for the slot without that ending. The tests share no members, so they can run in any order or
// alone.
class TestChatState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialStateIsTheDefaults()
    {
        const ChatState s;
        QVERIFY(s.connectionStatus == ConnectionStatus::disconnected);
        QVERIFY(s.sessions.isEmpty() && s.activeMessages.isEmpty());
        QVERIFY(!s.activeChatJid && !s.ownJid && !s.replyingTo && !s.editingMessage &&
                !s.ownPresence && !s.composerSeed && !s.feedbackLogPath && !s.scrollToLocalId &&
                !s.nudgeSignalJid);
        QVERIFY(!s.isLoading && !s.reservedFlag);
        // Seven counters are added up so that one comparison covers them. The sum is compared with
        // a qint64 so that both sides have the same type.
        QCOMPARE(s.rosterEpoch + s.messagesEpoch + s.contentEpoch + s.unreadBannerCount +
                     s.nudgeSignalEpoch + s.nudgeViewportEpoch + s.scrollToEpoch,
                 qint64(0));
        QVERIFY(s == ChatState());
    }

    // Records compare by identity: the same object is equal, a re-read copy is not.
    void recordsCompareByIdentity()
    {
        const MessagePtr m = stateMessage(QStringLiteral("1"));
        ChatState a;
        a.activeMessages = {m};
        // Copying the state copies the list of shared pointers, so both lists refer to the same
        // message object and the states are equal.
        ChatState b = a;
        QVERIFY(a == b);
        // The copy constructor gives a second object with the same field values. Only the pointer
        // differs, so the inequality below can come from nothing but identity.
        b.activeMessages = {std::make_shared<const ChatMessage>(*m)};
        QVERIFY(a != b);

        // The same rule for a single record outside a list.
        ChatState c;
        c.replyingTo = m;
        ChatState d;
        d.replyingTo = std::make_shared<const ChatMessage>(*m);
        QVERIFY(c != d);

        // Both presences are built from empty(), yet they are separate allocations and so make the
        // states differ.
        ChatState e;
        e.ownPresence = std::make_shared<const StoredPresence>(StoredPresence::empty());
        ChatState f;
        f.ownPresence = std::make_shared<const StoredPresence>(StoredPresence::empty());
        QVERIFY(e != f);
    }

    // Each row number selects one case of the switch in the test. The loop bound and the switch
    // must grow together: a row without a case leaves both states equal and fails, and a case
    // without a row is not run.
    void everyFieldTakesPartInEquality_data()
    {
        QTest::addColumn<int>("field");
        for (int i = 0; i < 14; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << i;
    }
    // Both states start as defaults and only b gets one change, so a failing row points at the one
    // field that the comparison leaves out.
    void everyFieldTakesPartInEquality()
    {
        QFETCH(int, field);
        ChatState a;
        ChatState b;
        switch (field) {
        case 0:
            b.connectionStatus = ConnectionStatus::connected;
            break;
        case 1:
            b.activeChatJid = QStringLiteral("a@x");
            break;
        case 2:
            b.ownJid = QStringLiteral("me@x");
            break;
        case 3:
            b.rosterEpoch = 1;
            break;
        case 4:
            b.messagesEpoch = 1;
            break;
        case 5:
            b.contentEpoch = 1;
            break;
        case 6:
            b.unreadBannerCount = 1;
            break;
        case 7:
            b.nudgeSignalEpoch = 1;
            break;
        // The jid is changed without its epoch, so it has to count on its own.
        case 8:
            b.nudgeSignalJid = QStringLiteral("a@x");
            break;
        case 9:
            b.nudgeViewportEpoch = 1;
            break;
        case 10:
            b.composerSeed = QStringLiteral("draft");
            break;
        case 11:
            b.feedbackLogPath = QStringLiteral("/tmp/x");
            break;
        case 12:
            b.scrollToLocalId = QStringLiteral("1");
            break;
        case 13:
            b.scrollToEpoch = 1;
            break;
        }
        QVERIFY(a != b);
    }

    // The fields get non-default values first, so the checks show what clearActive() resets: the
    // banner goes from 7 to 0 and the jid becomes empty. The one message stays, so code that
    // closes a chat must replace the list itself.
    void clearActiveEmptiesTheChatAndTheBanner()
    {
        ChatState s;
        s.activeChatJid = QStringLiteral("a@x");
        s.unreadBannerCount = 7;
        s.activeMessages = {stateMessage(QStringLiteral("1"))};
        s.clearActive();
        QVERIFY(!s.activeChatJid);
        QCOMPARE(s.unreadBannerCount, qint64(0));
        QCOMPARE(s.activeMessages.size(), 1); // left to the caller
    }

    // A hit returns the very pointer that the state holds, and an unknown jid or local id gives
    // null. Callers must test the result before using it.
    void lookups()
    {
        ChatState s;
        ChatSession a;
        a.remoteJid = QStringLiteral("a@x");
        s.sessions = {std::make_shared<const ChatSession>(a)};
        const MessagePtr m = stateMessage(QStringLiteral("7"));
        s.activeMessages = {m};
        QVERIFY(s.sessionFor(QStringLiteral("a@x")) == s.sessions.first());
        QVERIFY(!s.sessionFor(QStringLiteral("b@x")));
        QVERIFY(s.activeMessage(QStringLiteral("7")) == m);
        QVERIFY(!s.activeMessage(QStringLiteral("8")));
    }

    void eventsCompareByTheirFields()
    {
        QVERIFY(ChatEvent(ConnectionChanged {ConnectionStatus::connected}) ==
                ChatEvent(ConnectionChanged {ConnectionStatus::connected}));
        QVERIFY(ChatEvent(ConnectionChanged {ConnectionStatus::connected}) !=
                ChatEvent(ConnectionChanged {ConnectionStatus::connecting}));
        QVERIFY(ChatEvent(CancelReply {}) == ChatEvent(CancelReply {}));
        // Neither event is given a value here, so the kind of event alone has to make them differ.
        QVERIFY(ChatEvent(CancelReply {}) != ChatEvent(ClearComposerSeed {}));
        const CreateChat create {QStringLiteral("a@x"), QStringLiteral("d"), QStringLiteral("n"),
                                 QStringLiteral("/l")};
        CreateChat other = create;
        QVERIFY(ChatEvent(create) == ChatEvent(other));
        // The other three fields stay equal, so an absent path against a present one decides the
        // result.
        other.logPath.reset();
        QVERIFY(ChatEvent(create) != ChatEvent(other));
        // A message inside an event compares by identity too.
        const MessagePtr m = stateMessage(QStringLiteral("1"));
        QVERIFY(ChatEvent(DeleteMessage {m}) == ChatEvent(DeleteMessage {m}));
        QVERIFY(ChatEvent(DeleteMessage {m}) !=
                ChatEvent(DeleteMessage {std::make_shared<const ChatMessage>(*m)}));
    }

    // The enums travel as int, a type QtTest columns take without registration. A refused login
    // counts as disconnected, while events that say nothing about the connection expect no status.
    void connectionStatusOfServiceStates_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status"); // -1: unchanged
        QTest::newRow("connected")
            << int(XmppEventType::connected) << int(ConnectionStatus::connected);
        QTest::newRow("reconnecting")
            << int(XmppEventType::reconnecting) << int(ConnectionStatus::connecting);
        QTest::newRow("disconnected")
            << int(XmppEventType::disconnected) << int(ConnectionStatus::disconnected);
        QTest::newRow("authFailed")
            << int(XmppEventType::authFailed) << int(ConnectionStatus::disconnected);
        QTest::newRow("keyBackupRequired") << int(XmppEventType::keyBackupRequired) << -1;
        QTest::newRow("message") << int(XmppEventType::message) << -1;
    }
    void connectionStatusOfServiceStates()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        // The result is optional: an empty one means that the event leaves the current status as
        // it is.
        const auto mapped = connectionStatusFor(XmppEventType(type));
        if (status < 0)
            QVERIFY(!mapped);
        else
            QCOMPARE(int(*mapped), status);
    }
};

QTEST_GUILESS_MAIN(TestChatState)
#include "tst_chat_state.moc"
