// The administration client against a scripted raw IQ transport: the request texts, the reading
// of replies, the account and session lists, deletes and their fallback, and the time limits on a
// manual clock.

#include "data/network/features/xmpp_admin_service.h"

#include "manual_scheduler.h"
#include "wait_task.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

const QString kClientNs = QStringLiteral("jabber:client");

// One scripted answer: the reply text ("@ID@" becomes the request's id) after delayMs on the
// manual clock, or none (an empty text) once the request's limit has passed.
struct Step {
    QString reply;
    qint64 delayMs = 0;
};

// A raw IQ transport that answers each request with the next scripted step and keeps what was
// sent and with which limit.
struct ScriptedIq {
    QList<Step> steps;
    QStringList sent;
    QList<qint64> limits;
    bool fail = false;
    ManualScheduler *clock = nullptr;

    XmppAdminService::RawIq fn()
    {
        return [this](QString xml, QString id, std::chrono::milliseconds limit) {
            return answer(this, std::move(xml), std::move(id), limit);
        };
    }

    static QCoro::Task<std::optional<xmpp::XmlElement>>
    answer(ScriptedIq *self, QString xml, QString id, std::chrono::milliseconds limit)
    {
        self->sent << xml;
        self->limits << qint64(limit.count());
        if (self->fail)
            throw std::runtime_error("transport broke");
        const Step step = self->steps.isEmpty() ? Step {} : self->steps.takeFirst();
        if (step.reply.isEmpty()) {
            if (self->clock)
                co_await self->clock->sleep(limit);
            co_return std::nullopt;
        }
        if (step.delayMs > 0)
            co_await self->clock->sleep(std::chrono::milliseconds(step.delayMs));
        QString text = step.reply;
        text.replace(QStringLiteral("@ID@"), id);
        co_return xmpp::XmlElement::parse(text, kClientNs);
    }
};

QString commandReply(const QString &status, const QString &inner = {}, const QString &extra = {})
{
    return QStringLiteral(
               "<iq type='result' id='@ID@' from='example.org'><command "
               "xmlns='http://jabber.org/protocol/commands' status='%1'%3>%2</command></iq>")
        .arg(status, inner, extra);
}

QString completed(const QString &info)
{
    return commandReply(QStringLiteral("completed"),
                        QStringLiteral("<note type='info'>%1</note>").arg(info));
}

QString resultForm(const QString &var, const QStringList &values)
{
    QString inner =
        QStringLiteral("<x xmlns='jabber:x:data' type='result'><field var='%1'>").arg(var);
    for (const QString &v : values)
        inner += QStringLiteral("<value>%1</value>").arg(v);
    inner += QStringLiteral("</field></x>");
    return commandReply(QStringLiteral("completed"), inner);
}

XmppAdminService::UuidGenerator counter()
{
    auto n = std::make_shared<int>(0);
    return [n] { return QStringLiteral("u%1").arg(++*n); };
}

// The request the service writes for admin@example.org, with its form's fields after FORM_TYPE.
QString request(const QString &id, const QString &node, const QString &formType,
                const QString &fields = {}, const QString &actionAndSession = "action='execute'")
{
    return "<iq type='set' id='" + id +
        "' to='example.org' from='admin@example.org'><command "
        "xmlns='http://jabber.org/protocol/commands' node='" +
        node + "' " + actionAndSession +
        "><x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>" + formType +
        "</value></field>" + fields + "</x></command></iq>";
}

QString field(const QString &var, const QString &value)
{
    return "<field var='" + var + "'><value>" + value + "</value></field>";
}

// Runs one named operation of the service to its end; the text of the failure, if any.
QString runOperation(XmppAdminService &svc, const QString &op)
{
    const QString carol = QStringLiteral("carol@example.org");
    try {
        if (op == u"checkIsAdmin")
            waitTask(svc.checkIsAdmin());
        else if (op == u"listUsers")
            waitTask(svc.listUsers({}));
        else if (op == u"createInvite")
            waitTask(svc.createInvite());
        else if (op == u"addUser")
            waitTask(svc.addUser(QStringLiteral("carol"), QStringLiteral("pw'<&\t\"x")));
        else if (op == u"writeVcard")
            waitTask(svc.writeVcard(carol));
        else if (op == u"resetPassword")
            waitTask(svc.resetPassword(carol, QStringLiteral("n3w&amp;")));
        else if (op == u"disableUser")
            waitTask(svc.disableUser(carol));
        else if (op == u"enableUser")
            waitTask(svc.enableUser(carol));
        else if (op == u"endUserSession")
            waitTask(svc.endUserSession(carol + QStringLiteral("/desk")));
        else if (op == u"deleteUsers")
            waitTask(svc.deleteUsers({QStringLiteral(" a@example.org "), QStringLiteral("nope"),
                                      QStringLiteral("b@example.org")}));
        else if (op == u"listOnlineSessions")
            waitTask(svc.listOnlineSessions());
        else if (op == u"listModules")
            waitTask(svc.listModules());
        else if (op == u"reloadConfig")
            waitTask(svc.reloadConfig());
        else if (op == u"shutdownServer")
            waitTask(svc.shutdownServer());
        else
            return QStringLiteral("unknown operation ") + op;
    } catch (const AdminException &e) {
        return e.message();
    }
    return {};
}

// Follows a task that runs on the manual clock.
struct AdminOutcome {
    bool done = false;
    QString error;
};

template<typename T> QCoro::Task<void> track(QCoro::Task<T> task, std::shared_ptr<AdminOutcome> out)
{
    try {
        co_await std::move(task);
    } catch (const AdminException &e) {
        out->error = e.message();
    }
    out->done = true;
}

// Lets the resumptions that timers caused run: each goes through the event queue.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// Moves the clock timer by timer, so that what a timer starts is timed from when it fired.
void advance(ManualScheduler &clock, qint64 ms)
{
    const qint64 target = clock.nowMs() + ms;
    settle();
    for (qint64 next = clock.nextDelay(); next >= 0 && clock.nowMs() + next <= target;
         next = clock.nextDelay()) {
        clock.advance(next);
        settle();
    }
    clock.advance(target - clock.nowMs());
    settle();
}

QString rowsText(const QList<AdminUserRow> &rows)
{
    QStringList out;
    for (const AdminUserRow &r : rows)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(r.username, r.jid, r.online ? "online" : "offline",
                        r.disabled ? "disabled" : "enabled");
    return out.join(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TstXmppAdminService : public QObject {
    Q_OBJECT
private slots:
    // Every operation's request, byte for byte, with a counting id generator.
    void requests_data()
    {
        const QString op = XmppAdminService::operatorNamespace();
        const QString admin = QStringLiteral("http://jabber.org/protocol/admin");
        const QString modules = XmppAdminService::modulesNamespace();
        const QString config = XmppAdminService::configNamespace();
        const QString carol = QStringLiteral("carol@example.org");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("checkIsAdmin")
            << "checkIsAdmin" << QStringList {request("u1", op + "#ping", op)};
        QTest::newRow("listUsers")
            << "listUsers" << QStringList {request("u1", op + "#list-users", op)};
        QTest::newRow("createInvite")
            << "createInvite" << QStringList {request("u1", op + "#create-invite", op)};
        QTest::newRow("addUser, then its vCard")
            << "addUser"
            << QStringList {request("u1", admin + "#add-user", admin,
                                    field("accountjid", carol) +
                                        field("password", "pw'&lt;&amp;\t\"x") +
                                        field("password-verify", "pw'&lt;&amp;\t\"x")),
                            request("u2", op + "#set-vcard", op, field("jid", carol))};
        QTest::newRow("writeVcard")
            << "writeVcard"
            << QStringList {request("u1", op + "#set-vcard", op, field("jid", carol))};
        QTest::newRow("resetPassword")
            << "resetPassword"
            << QStringList {
                   request("u1", admin + "#change-user-password", admin,
                           field("accountjid", carol) + field("password", "n3w&amp;amp;"))};
        QTest::newRow("disableUser")
            << "disableUser"
            << QStringList {request("u1", op + "#disable-user", op, field("jid", carol))};
        QTest::newRow("enableUser")
            << "enableUser"
            << QStringList {request("u1", op + "#enable-user", op, field("jid", carol))};
        QTest::newRow("endUserSession") << "endUserSession"
                                        << QStringList {request("u1", op + "#end-user-session", op,
                                                                field("jid", carol + "/desk"))};
        QTest::newRow("deleteUsers keeps trimmed addresses")
            << "deleteUsers"
            << QStringList {request("u1", admin + "#delete-user", admin,
                                    "<field var='accountjids'><value>a@example.org</value>"
                                    "<value>b@example.org</value></field>")};
        QTest::newRow("listOnlineSessions")
            << "listOnlineSessions"
            << QStringList {request("u1", admin + "#get-online-users-list", admin,
                                    field("max_items", "all"))};
        QTest::newRow("listModules")
            << "listModules" << QStringList {request("u1", modules + "#list", modules)};
        QTest::newRow("reloadConfig")
            << "reloadConfig" << QStringList {request("u1", config + "#reload", config)};
        QTest::newRow("shutdownServer")
            << "shutdownServer" << QStringList {request("u1", admin + "#shutdown", admin)};
    }

    void requests()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, expected);
        ScriptedIq iq;
        for (int i = 0; i < expected.size(); ++i)
            iq.steps << Step {completed(QStringLiteral("ok"))};
        XmppAdminService svc(QStringLiteral("admin@example.org/desk"), iq.fn(), counter());
        QCOMPARE(runOperation(svc, operation), QString());
        QCOMPARE(iq.sent, expected);
    }

    void ownAddress()
    {
        XmppAdminService svc(QStringLiteral("Admin@Example.org/desk"), {});
        QCOMPARE(svc.ownBareJid(), QString("admin@example.org"));
        QCOMPARE(svc.domain(), QString("example.org"));
        XmppAdminService bare(QStringLiteral("example.org"), {});
        QCOMPARE(bare.domain(), QString("example.org"));
    }

    void formEscaping_data()
    {
        using Fields = XmppAdminService::Fields;
        using MultiFields = XmppAdminService::MultiFields;
        QTest::addColumn<QString>("formType");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<MultiFields>("multiFields");
        QTest::addColumn<QString>("expected");
        const QString head =
            "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>";
        QTest::newRow("an apostrophe in a name")
            << "t" << Fields {{"it's", "v"}} << MultiFields {}
            << head + "t</value></field><field var='it&apos;s'><value>v</value></field></x>";
        QTest::newRow("markup and an escaped ampersand in a value")
            << "t" << Fields {{"f", "a<b&amp;c>"}} << MultiFields {}
            << head +
                "t</value></field><field var='f'><value>a&lt;b&amp;amp;c&gt;</value></field></x>";
        QTest::newRow("a double quote in a name, markup in the form type")
            << "<t>" << Fields {{"say \"hi\"", "'x'"}} << MultiFields {}
            << head +
                "&lt;t&gt;</value></field><field var='say &quot;hi&quot;'><value>'x'</value>"
                "</field></x>";
        QTest::newRow("an empty value")
            << "t" << Fields {{"e", ""}} << MultiFields {}
            << head + "t</value></field><field var='e'><value></value></field></x>";
        QTest::newRow("multi-fields after the fields, one without values")
            << "t" << Fields {{"f", "1"}} << MultiFields {{"jids", {"x@y", "z<@w"}}, {"none", {}}}
            << head +
                "t</value></field><field var='f'><value>1</value></field><field "
                "var='jids'><value>x@y</value><value>z&lt;@w</value></field><field "
                "var='none'></field></x>";
        QTest::newRow("tab, line feed and carriage return travel")
            << "t" << Fields {{"password", "a\tb\nc\rd"}} << MultiFields {}
            << head +
                "t</value></field><field var='password'><value>a\tb\nc\rd</value></field></x>";
    }

    void formEscaping()
    {
        QFETCH(QString, formType);
        QFETCH(XmppAdminService::Fields, fields);
        QFETCH(XmppAdminService::MultiFields, multiFields);
        QFETCH(QString, expected);
        QCOMPARE(XmppAdminService::buildFormXml(formType, fields, multiFields), expected);
    }

    void escapers()
    {
        QCOMPARE(XmppAdminService::escapeText("&amp; <a> 'q' \"d\""),
                 QString("&amp;amp; &lt;a&gt; 'q' \"d\""));
        QCOMPARE(XmppAdminService::escapeAttr("&amp; <a> 'q' \"d\""),
                 QString("&amp;amp; &lt;a&gt; &apos;q&apos; &quot;d&quot;"));
    }

    void attributesOfTheRequest()
    {
        ScriptedIq iq;
        iq.steps << Step {commandReply("executing", {}, " sessionid='s&apos;1'")}
                 << Step {completed("done")};
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        QCOMPARE(waitTask(svc.runCommand("urn:x#it's", "urn:x")), QString("done"));
        QCOMPARE(iq.sent.value(1),
                 request("u2", "urn:x#it&apos;s", "urn:x", {},
                         "action='complete' sessionid='s&apos;1'"));
    }

    // A text XML cannot carry is refused before anything is sent, with the kind of text named.
    void unsendableText_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const int password = int(AdminException::Kind::UnsendablePassword);
        const int address = int(AdminException::Kind::UnsendableAddress);
        const int text = int(AdminException::Kind::UnsendableText);
        const QString pw = "The password contains characters that cannot be sent";
        const QString addr = "The address contains characters that cannot be sent";
        QTest::newRow("U+0001 in a new password")
            << "resetPassword" << QString("a\x01b") << password << pw;
        QTest::newRow("a lone surrogate in a password")
            << "addUserPassword" << QString(QChar(0xD800)) + "pw" << password << pw;
        QTest::newRow("U+FFFE in a password")
            << "resetPassword" << QString(QChar(0xFFFE)) << password << pw;
        QTest::newRow("U+001F in a user name")
            << "addUserName" << QString("ca\x1Frol") << address << addr;
        QTest::newRow("U+0000 in an account to delete")
            << "deleteUsers" << QString("x") + QChar(0) + "@example.org" << address << addr;
        QTest::newRow("U+FFFF in another field")
            << "runCommand" << QString(QChar(0xFFFF)) << text
            << "The text contains characters that cannot be sent";
    }

    void unsendableText()
    {
        QFETCH(QString, operation);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, message);
        ScriptedIq iq;
        iq.steps << Step {completed("ok")} << Step {completed("ok")};
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        try {
            if (operation == u"resetPassword")
                waitTask(svc.resetPassword("carol@example.org", text));
            else if (operation == u"addUserPassword")
                waitTask(svc.addUser("carol", text));
            else if (operation == u"addUserName")
                waitTask(svc.addUser(text, "secret"));
            else if (operation == u"deleteUsers")
                waitTask(svc.deleteUsers({"a@example.org", text}));
            else
                waitTask(svc.runCommand("urn:x#c", "urn:x", {{"note", text}}));
            QFAIL("no failure");
        } catch (const AdminException &e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.message(), message);
        }
        QVERIFY(iq.sent.isEmpty());
    }

    // How a reply becomes the notes text or a failure.
    void replies_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("iqs");
        const QString none;
        QTest::newRow("completed, an info note with blanks")
            << QList<Step> {{completed("  x  ")}} << "x" << none << 1;
        QTest::newRow("completed, notes joined")
            << QList<Step> {{commandReply("completed",
                                          "<note>a</note><note type='info'>b </note>")}}
            << "a\nb" << none << 1;
        QTest::newRow("completed without notes")
            << QList<Step> {{commandReply("completed")}} << "" << none << 1;
        QTest::newRow("executing without a session id")
            << QList<Step> {{commandReply("executing")}, {completed("late")}} << none
            << "Admin command incomplete" << 1;
        QTest::newRow("executing with a session id, then completed")
            << QList<Step> {{commandReply("executing", "<note>first</note>", " sessionid='s1'")},
                            {completed("second")}}
            << "second" << none << 2;
        QTest::newRow("executing twice is not followed again")
            << QList<Step> {{commandReply("executing", {}, " sessionid='s1'")},
                            {commandReply("executing", {}, " sessionid='s1'")}}
            << none << "Command failed (executing)" << 2;
        QTest::newRow("a warning note")
            << QList<Step> {{commandReply("completed",
                                          "<note type='info'>fine</note><note "
                                          "type='warn'> careful </note>")}}
            << none << "careful" << 1;
        QTest::newRow("an error note")
            << QList<Step> {{commandReply("completed",
                                          "<note type='error'>Account already "
                                          "exists</note>")}}
            << none << "Account already exists" << 1;
        QTest::newRow("an empty warning")
            << QList<Step> {{commandReply("completed", "<note type='warn'>  </note>")}} << none
            << "Command failed" << 1;
        QTest::newRow("canceled without notes")
            << QList<Step> {{commandReply("canceled")}} << none << "Command failed (canceled)" << 1;
        QTest::newRow("canceled with notes")
            << QList<Step> {{commandReply("canceled", "<note>a</note><note> b </note>")}} << none
            << "a\n b" << 1;
        QTest::newRow("no status")
            << QList<Step> {{commandReply("")}} << none << "Command failed (null)" << 1;
        QTest::newRow("a status child")
            << QList<Step> {{commandReply("", "<status/><status> canceled </status>")}} << none
            << "Command failed (canceled)" << 1;
        QTest::newRow("an error without text or type")
            << QList<Step> {{"<iq type='error' id='@ID@'><error/></iq>"}} << none
            << "Permission denied" << 1;
        QTest::newRow("an error with a text")
            << QList<Step> {{"<iq type='error' id='@ID@'><error type='auth'><forbidden "
                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text "
                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Forbidden</text>"
                             "</error></iq>"}}
            << none << "Forbidden" << 1;
        QTest::newRow("an error with a type only")
            << QList<Step> {{"<iq type='error' id='@ID@'><error type='cancel'/></iq>"}} << none
            << "cancel" << 1;
        QTest::newRow("no reply") << QList<Step> {{}} << none << "Server did not respond" << 1;
        QTest::newRow("no command") << QList<Step> {{"<iq type='result' id='@ID@'/>"}} << none
                                    << "Invalid admin response" << 1;
        QTest::newRow("a command of another namespace")
            << QList<Step> {{"<iq type='result' id='@ID@'><command xmlns='urn:other' "
                             "status='completed'/></iq>"}}
            << none << "Invalid admin response" << 1;
        QTest::newRow("a reply from another sender")
            << QList<Step> {{"<iq type='result' id='@ID@' from='evil.example'><command "
                             "xmlns='http://jabber.org/protocol/commands' status='completed'>"
                             "<note>ok</note></command></iq>"}}
            << none << "Server did not respond" << 1;
    }

    void replies()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QString, notes);
        QFETCH(QString, failure);
        QFETCH(int, iqs);
        ScriptedIq iq;
        iq.steps = steps;
        XmppAdminService svc(QStringLiteral("admin@example.org/desk"), iq.fn(), counter());
        try {
            const QString result = waitTask(svc.runCommand("urn:x#c", "urn:x"));
            QVERIFY2(failure.isEmpty(), qPrintable("no failure, notes: " + result));
            QCOMPARE(result, notes);
        } catch (const AdminException &e) {
            QCOMPARE(e.message(), failure);
            QCOMPARE(int(e.kind()), int(AdminException::Kind::Failed));
        }
        QCOMPARE(iq.sent.size(), iqs);
        if (iqs == 2) {
            QVERIFY(iq.sent[1].contains("id='u2'"));
            QVERIFY(iq.sent[1].contains("action='complete' sessionid='s1'"));
        }
    }

    void probe_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("admin");
        QTest::newRow("\" OK \"") << completed(" OK ") << true;
        QTest::newRow("another answer") << completed("nope") << false;
        QTest::newRow("forbidden")
            << "<iq type='error' id='@ID@'><error type='auth'/></iq>" << false;
        QTest::newRow("no answer") << QString() << false;
        QTest::newRow("a warning saying ok")
            << commandReply("completed", "<note type='warn'>ok</note>") << false;
    }

    void probe()
    {
        QFETCH(QString, reply);
        QFETCH(bool, admin);
        ScriptedIq iq;
        iq.steps << Step {reply};
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        QCOMPARE(waitTask(svc.checkIsAdmin()), admin);
    }

    // A failure handing the text to the transport is not an administration failure.
    void transportFailuresPassThrough()
    {
        ScriptedIq iq;
        iq.fail = true;
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(svc.checkIsAdmin()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(svc.deleteUsers({"a@x", "b@x"})));
        QCOMPARE(iq.sent.size(), 2); // no one-by-one fallback either
    }

    void emptyInvite()
    {
        ScriptedIq iq;
        iq.steps << Step {commandReply("completed", "<note type='info'>  </note>")}
                 << Step {completed("morvex://join?token=abcdefgh12")};
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        try {
            waitTask(svc.createInvite());
            QFAIL("no failure");
        } catch (const AdminException &e) {
            QCOMPARE(e.message(), QString("Invite link missing"));
        }
        QCOMPARE(waitTask(svc.createInvite()), QString("morvex://join?token=abcdefgh12"));
    }

    void userList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("online");
        QTest::addColumn<QString>("rows");
        QTest::newRow("flags in capitals with blanks: banned, so offline")
            << "a@x\t YES " << QStringList {"a@x"} << "a|a@x|offline|disabled";
        QTest::newRow("every banning flag")
            << "a@x\t1\nb@x\tdisabled\nc@x\ttrue\nd@x\tyes\ne@x\tno\nf@x\t0\ng@x" << QStringList {}
            << "a|a@x|offline|disabled b|b@x|offline|disabled c|c@x|offline|disabled "
               "d|d@x|offline|disabled e|e@x|offline|enabled f|f@x|offline|enabled "
               "g|g@x|offline|enabled";
        QTest::newRow("no \"@\" before the tab, blank lines")
            << "nope\tx@y\n\n   \n  b@x  \n"
            << QStringList {} << "b|b@x|offline|enabled";
        QTest::newRow("capitals sort first") << "amy@x\nZed@x\nbob@x" << QStringList {}
                                             << "Zed|Zed@x|offline|enabled "
                                                "amy|amy@x|offline|enabled "
                                                "bob|bob@x|offline|enabled";
        QTest::newRow("online is an exact match")
            << "amy@x\nbob@x" << QStringList {"amy@x", "Bob@x"}
            << "amy|amy@x|online|enabled "
               "bob|bob@x|offline|enabled";
        QTest::newRow("a second @ stays in the address")
            << "a@b@x\tdisabled" << QStringList {} << "a|a@b@x|offline|disabled";
    }

    void userList()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, online);
        QFETCH(QString, rows);
        const QSet<QString> set(online.begin(), online.end());
        QCOMPARE(rowsText(parseAdminUserList(text, set)), rows);

        ScriptedIq iq;
        iq.steps << Step {completed(text.toHtmlEscaped())};
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        QCOMPARE(rowsText(waitTask(svc.listUsers(set))), rows);
    }

    void onlineSessions()
    {
        ScriptedIq iq;
        iq.steps << Step {
            resultForm("onlineuserjids", {"zoe@x/r1/r2", " amy@x/ ", "bob@x", "", "nodomain/r"})};
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        const QList<AdminOnlineSession> sessions = waitTask(svc.listOnlineSessions());
        QCOMPARE(sessions.size(), 4);
        QCOMPARE(sessions[0], (AdminOnlineSession {"amy@x", "amy", QString()}));
        QCOMPARE(sessions[0].fullJid(), QString("amy@x"));
        QCOMPARE(sessions[1], (AdminOnlineSession {"bob@x", "bob", std::nullopt}));
        QCOMPARE(sessions[1].fullJid(), QString("bob@x"));
        QCOMPARE(sessions[2], (AdminOnlineSession {"nodomain", "nodomain", "r"}));
        QCOMPARE(sessions[3], (AdminOnlineSession {"zoe@x", "zoe", "r1/r2"}));
        QCOMPARE(sessions[3].fullJid(), QString("zoe@x/r1/r2"));
    }

    void modules()
    {
        ScriptedIq iq;
        iq.steps << Step {resultForm("modules", {"vcard", "Zed", " adhoc ", " ", "admin_adhoc"})};
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        QCOMPARE(waitTask(svc.listModules()),
                 (QStringList {"Zed", "adhoc", "admin_adhoc", "vcard"}));
    }

    void fieldValues()
    {
        const auto reply = xmpp::XmlElement::parse(
            QStringLiteral("<command xmlns='http://jabber.org/protocol/commands'>"
                           "<x xmlns='urn:not-a-form'><field var='f'><value>no</value></field></x>"
                           "<x xmlns='jabber:x:data'><field var='f'><value> a </value><value/>"
                           "</field><field var='g'><value>no</value></field><field var='f'>"
                           "<value>b<b>c</b></value></field></x></command>"));
        QVERIFY(reply);
        QCOMPARE(XmppAdminService::fieldValues(*reply, "f"), (QStringList {"a", "bc"}));
        QCOMPARE(XmppAdminService::fieldValues(*reply, "h"), QStringList {});
    }

    // The bulk delete, its one-by-one fallback and what the server says it could not delete.
    void deletes_data()
    {
        QTest::addColumn<QStringList>("jids");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("sentAccounts");
        QTest::addColumn<QString>("failure");
        const QString bulkFailed = commandReply("completed", "<note type='error'>bulk no</note>");
        const QString none;
        QTest::newRow("only texts without @")
            << QStringList {"nope", "  ", ""} << QList<Step> {} << QStringList {} << none;
        QTest::newRow("nothing at all")
            << QStringList {} << QList<Step> {} << QStringList {} << none;
        QTest::newRow("one account, failing: no fallback")
            << QStringList {"a@x"} << QList<Step> {{bulkFailed}} << QStringList {"a@x"}
            << "bulk no";
        QTest::newRow("three, bulk and the second single fail")
            << QStringList {"a@x", "b@x", "c@x"}
            << QList<Step> {{bulkFailed},
                            {completed("ok")},
                            {commandReply("completed", "<note type='error'>b no</note>")},
                            {completed("ok")}}
            << QStringList {"a@x b@x c@x", "a@x", "b@x"} << "b no";
        QTest::newRow("two, bulk fails, singles pass")
            << QStringList {"a@x", "b@x"}
            << QList<Step> {{bulkFailed}, {completed("ok")}, {completed("ok")}}
            << QStringList {"a@x b@x", "a@x", "b@x"} << none;
        QTest::newRow("every account reported deleted")
            << QStringList {"a@x", "Carol@X"}
            << QList<Step> {{completed("The following accounts were successfully deleted:\n"
                                       "a@x\ncarol@x\n")}}
            << QStringList {"a@x Carol@X"} << none;
        QTest::newRow("one reported as not deleted: named, no fallback")
            << QStringList {"carol@x", "ghost@x"}
            << QList<Step> {{completed("The following accounts were successfully deleted:\n"
                                       "carol@x\nThe following accounts could not be deleted:\n"
                                       "ghost@x")}}
            << QStringList {"carol@x ghost@x"} << "Could not delete ghost@x";
        QTest::newRow("none deleted")
            << QStringList {"a@x", "b@x"}
            << QList<Step> {{completed("The following accounts could not be deleted:\na@x\nb@x")}}
            << QStringList {"a@x b@x"} << "Could not delete a@x, b@x";
        QTest::newRow("missing from the deleted list")
            << QStringList {"a@x", "b@x"}
            << QList<Step> {{completed("The following accounts were successfully deleted:\na@x")}}
            << QStringList {"a@x b@x"} << "Could not delete b@x";
        QTest::newRow("a single delete of the fallback not done")
            << QStringList {"a@x", "b@x"}
            << QList<Step> {{bulkFailed},
                            {completed("The following accounts could not be deleted:\na@x")}}
            << QStringList {"a@x b@x", "a@x"} << "Could not delete a@x";
        QTest::newRow("another server's wording")
            << QStringList {"a@x"} << QList<Step> {{completed("Deleted.")}} << QStringList {"a@x"}
            << none;
    }

    void deletes()
    {
        QFETCH(QStringList, jids);
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, sentAccounts);
        QFETCH(QString, failure);
        ScriptedIq iq;
        iq.steps = steps;
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter());
        try {
            waitTask(svc.deleteUsers(jids));
            QVERIFY2(failure.isEmpty(), "no failure");
        } catch (const AdminException &e) {
            QCOMPARE(e.message(), failure);
        }
        QStringList accounts;
        for (const QString &xml : std::as_const(iq.sent)) {
            const auto e = xmpp::XmlElement::parse(xml, kClientNs);
            QVERIFY(e);
            const auto command = e->firstChild("command", "http://jabber.org/protocol/commands");
            QCOMPARE(command.attribute("node"),
                     QString("http://jabber.org/protocol/admin#delete-user"));
            QStringList values;
            const auto form = command.firstChild("x", "jabber:x:data");
            for (const auto &f : form.childElements("field"))
                if (f.attribute("var") == u"accountjids")
                    for (const auto &v : f.childElements("value"))
                        values << v.text();
            accounts << values.join(' ');
        }
        QCOMPARE(accounts, sentAccounts);
    }

    // Each step waits at most its limit, on the manual clock.
    void limits_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<qint64>("pendingUntil"); // still running just before this
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QList<qint64>>("limits");
        const QList<qint64> one {15000};
        QTest::newRow("answered in 20 s with the default limit")
            << "ping" << QList<Step> {{completed("ok"), 20000}} << qint64(15000)
            << "Server did not respond" << one;
        QTest::newRow("answered in 14.9 s") << "ping" << QList<Step> {{completed("ok"), 14900}}
                                            << qint64(14900) << QString() << one;
        QTest::newRow("two accounts answered in 20 s")
            << "delete2" << QList<Step> {{completed("ok"), 20000}} << qint64(20000) << QString()
            << QList<qint64> {30000};
        QTest::newRow("one account answered in 20 s")
            << "delete1" << QList<Step> {{completed("ok"), 20000}} << qint64(15000)
            << "Server did not respond" << one;
        QTest::newRow("a silent bulk, then singles")
            << "delete2" << QList<Step> {{}, {completed("ok"), 1000}, {completed("ok"), 1000}}
            << qint64(32000) << QString() << QList<qint64> {30000, 15000, 15000};
        QTest::newRow("each of two steps has its own limit")
            << "ping"
            << QList<Step> {{commandReply("executing", {}, " sessionid='s'"), 10000},
                            {completed("ok"), 10000}}
            << qint64(20000) << QString() << QList<qint64> {15000, 15000};
        QTest::newRow("addUser ends when the vCard command times out")
            << "addUser" << QList<Step> {{completed("created"), 100}, {}} << qint64(15100)
            << QString() << one + one;
    }

    void limits()
    {
        QFETCH(QString, operation);
        QFETCH(QList<Step>, steps);
        QFETCH(qint64, pendingUntil);
        QFETCH(QString, failure);
        QFETCH(QList<qint64>, limits);
        ManualScheduler clock;
        ScriptedIq iq;
        iq.clock = &clock;
        iq.steps = steps;
        XmppAdminService svc(QStringLiteral("admin@example.org"), iq.fn(), counter(), &clock);
        auto out = std::make_shared<AdminOutcome>();
        QCoro::Task<void> running = operation == u"ping"
            ? track(svc.runCommand("urn:x#c", "urn:x"), out)
            : operation == u"addUser"
            ? track(svc.addUser("carol", "secret"), out)
            : track(svc.deleteUsers(operation == u"delete1" ? QStringList {"a@x"}
                                                            : QStringList {"a@x", "b@x"}),
                    out);
        advance(clock, pendingUntil - 1);
        QVERIFY(!out->done);
        advance(clock, 1);
        QVERIFY(out->done);
        QCOMPARE(out->error, failure);
        QCOMPARE(iq.limits, limits);
        // A reply that comes after its wait has ended changes nothing.
        advance(clock, 60000);
    }

    // The service goes while a command waits: the command ends without touching it, and sends
    // nothing more (a bulk delete whose wait ended must not go on to the accounts one by one).
    void serviceGoneWhileWaiting_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("command") << "command";
        QTest::newRow("delete of two accounts") << "delete2";
    }
    void serviceGoneWhileWaiting()
    {
        QFETCH(QString, operation);
        ManualScheduler clock;
        ScriptedIq iq;
        iq.clock = &clock;
        iq.steps << Step {completed("ok"), 5000} << Step {completed("ok"), 10}
                 << Step {completed("ok"), 10};
        auto svc = std::make_unique<XmppAdminService>(QStringLiteral("admin@example.org"), iq.fn(),
                                                      counter(), &clock);
        auto out = std::make_shared<AdminOutcome>();
        auto running = operation == u"command" ? track(svc->runCommand("urn:x#c", "urn:x"), out)
                                               : track(svc->deleteUsers({"a@x", "b@x"}), out);
        svc.reset();
        advance(clock, 5000);
        QVERIFY(out->done);
        QCOMPARE(out->error, QString("Server did not respond"));
        advance(clock, 20000);
        QCOMPARE(iq.sent.size(), 1);
    }

    // The pages' fakes derive from the service and replace what they need.
    void fakeable()
    {
        struct Fake : XmppAdminService {
            Fake() : XmppAdminService(QStringLiteral("admin@example.org"), {}) { }
            QCoro::Task<bool> checkIsAdmin() override { co_return true; }
        };
        Fake fake;
        XmppAdminService &svc = fake;
        QVERIFY(waitTask(svc.checkIsAdmin()));
    }
};

QTEST_GUILESS_MAIN(TstXmppAdminService)
#include "tst_xmpp_admin_service.moc"
