#include "data/network/xmpp_admin_service.h"

#include "live_rig.h"
#include "prosody_fixture.h"
#include "wait_task.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// A raw IQ transport that answers each request with the next scripted reply (nothing for an
// empty one) and keeps what was sent.
struct ScriptedIq {
    QStringList replies;
    QStringList sent;
    bool fail = false;

    XmppAdminService::RawIq fn()
    {
        return [this](QString xml, QString id,
                      std::chrono::milliseconds) -> QCoro::Task<std::optional<xmpp::XmlElement>> {
            sent << xml;
            if (fail)
                throw std::runtime_error("transport broke");
            const QString reply = replies.isEmpty() ? QString() : replies.takeFirst();
            if (reply.isEmpty())
                co_return std::nullopt;
            QString text = reply;
            text.replace("ID", id);
            co_return xmpp::XmlElement::parse(text, QStringLiteral("jabber:client"));
        };
    }
};

QString commandReply(const QString &status, const QString &inner, const QString &extra = {})
{
    return QStringLiteral(
               "<iq type='result' id='ID'><command "
               "xmlns='http://jabber.org/protocol/commands' status='%1'%3>%2</command></iq>")
        .arg(status, inner, extra);
}

XmppAdminService::UuidGenerator counter()
{
    auto n = std::make_shared<int>(0);
    return [n] { return QStringLiteral("u%1").arg(++*n); };
}

} // namespace

class TstXmppAdminService : public QObject {
    Q_OBJECT
private slots:
    void probeMapping_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<int>("iqs");
        QTest::newRow("notes \" OK \"")
            << QStringList {commandReply("completed", "<note type='info'> OK </note>")} << true
            << 1;
        QTest::newRow("another answer")
            << QStringList {commandReply("completed", "<note type='info'>nope</note>")} << false
            << 1;
        QTest::newRow("forbidden")
            << QStringList {"<iq type='error' id='ID'><error type='auth'><forbidden "
                            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"}
            << false << 1;
        QTest::newRow("no answer") << QStringList {QString()} << false << 1;
        QTest::newRow("a warning note")
            << QStringList {commandReply("completed", "<note type='warn'>ok</note>")} << false << 1;
        QTest::newRow("no command element")
            << QStringList {"<iq type='result' id='ID'/>"} << false << 1;
        QTest::newRow("executing, then completed")
            << QStringList {commandReply("executing", "", " sessionid='s1'"),
                            commandReply("completed", "<note type='info'>ok</note>")}
            << true << 2;
        QTest::newRow("executing without a session id")
            << QStringList {commandReply("executing", "")} << false << 1;
        QTest::newRow("canceled") << QStringList {commandReply("canceled", "")} << false << 1;
    }

    void probeMapping()
    {
        QFETCH(QStringList, replies);
        QFETCH(bool, admin);
        QFETCH(int, iqs);
        ScriptedIq iq;
        iq.replies = replies;
        XmppAdminService svc("admin@example.org/desk", iq.fn(), counter());
        QCOMPARE(waitTask(svc.checkIsAdmin()), admin);
        QCOMPARE(iq.sent.size(), iqs);
        if (iqs == 2) {
            QVERIFY(iq.sent[1].contains("action='complete' sessionid='s1'"));
            QVERIFY(iq.sent[1].contains("id='u2'"));
        }
    }

    void otherFailuresPassThrough()
    {
        ScriptedIq iq;
        iq.fail = true;
        XmppAdminService svc("admin@example.org", iq.fn(), counter());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(svc.checkIsAdmin()));
    }

    void requestText()
    {
        ScriptedIq iq;
        iq.replies = {commandReply("completed", "<note type='info'>ok</note>")};
        XmppAdminService svc("admin@example.org/desk", iq.fn(), counter());
        QCOMPARE(svc.ownBareJid(), QString("admin@example.org"));
        waitTask(svc.checkIsAdmin());
        const QString ns = XmppAdminService::operatorNamespace();
        QCOMPARE(iq.sent.value(0),
                 "<iq type='set' id='u1' to='example.org' from='admin@example.org'><command "
                 "xmlns='http://jabber.org/protocol/commands' node='" +
                     ns +
                     "#ping' action='execute'><x xmlns='jabber:x:data' type='submit'>"
                     "<field var='FORM_TYPE'><value>" +
                     ns + "</value></field></x></command></iq>");
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("error text") << "<iq type='error' id='ID'><error type='auth'><text "
                                       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>No way</text>"
                                       "</error></iq>"
                                    << "No way";
        QTest::newRow("error type only") << "<iq type='error' id='ID'><error type='cancel'/></iq>"
                                         << "cancel";
        QTest::newRow("bare error") << "<iq type='error' id='ID'><error/></iq>"
                                    << "Permission denied";
        QTest::newRow("canceled without notes")
            << commandReply("canceled", "") << "Command failed (canceled)";
        QTest::newRow("no status") << commandReply("", "") << "Command failed (null)";
        QTest::newRow("status child")
            << commandReply("", "<status> canceled </status>") << "Command failed (canceled)";
        QTest::newRow("empty warning")
            << commandReply("completed", "<note type='warn'>  </note>") << "Command failed";
    }

    void errorTexts()
    {
        QFETCH(QString, reply);
        QFETCH(QString, message);
        ScriptedIq iq;
        iq.replies = {reply};
        XmppAdminService svc("a@b", iq.fn(), counter());
        try {
            waitTask(svc.runCommand("n", "t"));
            QFAIL("no failure");
        } catch (const AdminException &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void formEscaping()
    {
        const QString form =
            XmppAdminService::buildFormXml("t", {{"it's", "a<b&amp;c"}, {"empty", ""}},
                                           {{"jids", {"x@y", "z\x01@w"}}, {"none", {}}});
        QCOMPARE(form,
                 QString("<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'>"
                         "<value>t</value></field><field var='it&apos;s'><value>a&lt;b&amp;"
                         "amp;c</value></field><field var='empty'><value></value></field>"
                         "<field var='jids'><value>x@y</value><value>z@w</value></field>"
                         "<field var='none'></field></x>"));
        QCOMPARE(XmppAdminService::escapeAttr("\"q\">"), QString("&quot;q&quot;&gt;"));
    }

    // Against the test server: its administrator passes the probe, an ordinary account does not.
    void probeOnTheServer_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("admin");
        QTest::newRow("the server's administrator") << "admin" << true;
        QTest::newRow("an ordinary account") << "test1" << false;
    }

    void probeOnTheServer()
    {
        QFETCH(QString, user);
        QFETCH(bool, admin);
        if (!ProsodyFixture::available())
            QSKIP("needs the Prosody fixture");
        const ProsodyFixture server = ProsodyFixture::fromEnvironment();
        QVERIFY(addTestCaToDefaultSslConfiguration(server.caFile()));
        Account acc;
        const QString jid = user + "@" + server.domain();
        QVERIFY(connectAccount(acc, jid, user + "pass", server.wssUrl()));
        XmppAdminService svc(acc.service.get());
        QCOMPARE(waitTask(svc.checkIsAdmin()), admin);
    }
};

QTEST_GUILESS_MAIN(TstXmppAdminService)
#include "tst_xmpp_admin_service.moc"
