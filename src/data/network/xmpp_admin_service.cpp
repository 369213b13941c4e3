/*
 * Turns an administration command into raw IQ text, sends it to the account's domain and reduces
 * the answer to note text or an exception. A call runs from checkIsAdmin or runCommand through
 * executeCommand, which handles the status and the optional second step, to sendAdhoc, which does
 * one exchange over m_rawIq. The XML is assembled as strings, so outside values pass through
 * escapeAttr or escapeText on the way in. Timeouts, error replies and failed commands become
 * AdminException, while exceptions thrown by the transport keep their own type.
 */
#include "data/network/xmpp_admin_service.h"

#include "data/network/completer.h"
#include "data/network/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "domain/scheduler.h"

#include <QPointer>
#include <QUuid>

#ifndef MORVEX_ADMIN_NAMESPACE
// A build that defines this must give a string literal, since QStringLiteral takes it in
// operatorNamespace. The value serves both as the form type of the ping and as the prefix of its
// node.
#define MORVEX_ADMIN_NAMESPACE "http://morvex.example/protocol/admin"
#endif

namespace morvex {

namespace {

// All text below an element, joined.
QString deepText(const xmpp::XmlElement &e)
{
    // Recurses in document order and adds no separators or trimming: "x", then an element holding
    // "y", then "z" gives "xyz". Callers that care about surrounding whitespace trim the result
    // themselves.
    QString out;
    for (const auto &child : e.children()) {
        if (child.isText)
            out += child.text;
        else
            out += deepText(child.element);
    }
    return out;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

QString XmppAdminService::operatorNamespace()
{
    return QStringLiteral(MORVEX_ADMIN_NAMESPACE);
}

XmppAdminService::XmppAdminService(XmppService *xmpp, UuidGenerator uuid, Scheduler *scheduler)
    : m_uuid(uuid ? std::move(uuid) : UuidGenerator(newUuid)),
      m_scheduler(scheduler ? scheduler : &Scheduler::system())
{
    // The transport holds the service weakly, so a service that is null or already deleted gives
    // an empty reply, which sendAdhoc reports as "Server did not respond". The JID is read once
    // here; a later change in the service does not reach this object.
    QPointer<XmppService> service(xmpp);
    m_ownJid = xmpp ? xmpp->jid() : QString();
    m_rawIq =
        [service](QString xml, QString id,
                  std::chrono::milliseconds limit) -> QCoro::Task<std::optional<xmpp::XmlElement>> {
        if (!service)
            co_return std::nullopt;
        co_return co_await service->sendRawIq(std::move(xml), std::move(id), limit);
    };
}

XmppAdminService::XmppAdminService(QString ownJid, RawIq rawIq, UuidGenerator uuid,
                                   Scheduler *scheduler)
    : m_ownJid(std::move(ownJid)), m_rawIq(std::move(rawIq)),
      m_uuid(uuid ? std::move(uuid) : UuidGenerator(newUuid)),
      m_scheduler(scheduler ? scheduler : &Scheduler::system())
{ }

QString XmppAdminService::ownBareJid() const
{
    return bareJid(m_ownJid);
}

QString XmppAdminService::domain() const
{
    return domainOf(ownBareJid());
}

QString XmppAdminService::escapeText(const QString &text)
{
    // Characters XML 1.0 cannot carry are dropped first.
    QString s = xmpp::stripInvalidXmlChars(text);
    // The ampersand goes first, or it would escape the entities added below: "a<b&c" becomes
    // "a&lt;b&amp;c", while the other order would turn the "<" into "&amp;lt;".
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return s;
}

QString XmppAdminService::escapeAttr(const QString &text)
{
    // Quotes are replaced after escapeText for the same reason: "it's" becomes "it&apos;s", and
    // its ampersand must not be escaped again. Both quote kinds are covered, so the result fits
    // either attribute style.
    QString s = escapeText(text);
    s.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return s;
}

QString XmppAdminService::buildFormXml(const QString &formType, const Fields &fields,
                                       const MultiFields &multiFields)
{
    QString x = QStringLiteral("<x xmlns='jabber:x:data' type='submit'>");
    x += QStringLiteral("<field var='FORM_TYPE'><value>") + escapeText(formType) +
        QStringLiteral("</value></field>");
    // List order is kept and a repeated name gives a second field element. An empty value still
    // sends an empty value element, so it differs from leaving the field out.
    for (const auto &[name, value] : fields) {
        x += QStringLiteral("<field var='") + escapeAttr(name) + QStringLiteral("'><value>") +
            escapeText(value) + QStringLiteral("</value></field>");
    }
    // One field element carries all values of a name; an empty list leaves a field without a value
    // element.
    for (const auto &[name, values] : multiFields) {
        x += QStringLiteral("<field var='") + escapeAttr(name) + QStringLiteral("'>");
        for (const QString &v : values)
            x += QStringLiteral("<value>") + escapeText(v) + QStringLiteral("</value>");
        x += QStringLiteral("</field>");
    }
    x += QStringLiteral("</x>");
    return x;
}

std::optional<QString> XmppAdminService::commandStatus(const xmpp::XmlElement &command)
{
    const QString attr = command.attribute(QStringLiteral("status"));
    // An empty attribute counts as absent, so the child elements still get their turn.
    if (!attr.isEmpty())
        return attr;
    for (const xmpp::XmlElement &child : command.childElements()) {
        if (child.name() != u"status")
            continue;
        const QString text = deepText(child).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

std::optional<QString> XmppAdminService::iqErrorText(const xmpp::XmlElement &reply)
{
    const xmpp::XmlElement error = reply.firstChild(QStringLiteral("error"));
    if (error.isNull())
        return std::nullopt;
    // The human-readable text wins, then the error's type: an error of type "auth" without text
    // gives "auth". With neither, the caller picks the wording.
    const xmpp::XmlElement text = error.firstChild(QStringLiteral("text"));
    if (!text.isNull()) {
        const QString t = deepText(text);
        if (!t.isEmpty())
            return t;
    }
    if (error.hasAttribute(QStringLiteral("type")))
        return error.attribute(QStringLiteral("type"));
    return std::nullopt;
}

QCoro::Task<xmpp::XmlElement> XmppAdminService::sendAdhoc(QString node, QString action,
                                                          Fields fields, QString formType,
                                                          MultiFields multiFields,
                                                          std::chrono::milliseconds limit,
                                                          QString sessionId)
{
    const TaskGuard guard = m_tasks.guard();
    // The id goes both into the XML and separately to the transport, because an IQ reply carries
    // the id of its request. Each exchange, the completing one included, draws a new one.
    const QString id = m_uuid();
    QString xml = QStringLiteral("<iq type='set' id='") + escapeAttr(id) +
        QStringLiteral("' to='") + escapeAttr(domain()) + QStringLiteral("' from='") +
        escapeAttr(ownBareJid()) +
        QStringLiteral("'><command xmlns='http://jabber.org/protocol/commands' node='") +
        escapeAttr(node) + QStringLiteral("' action='") + escapeAttr(action) + QStringLiteral("'");
    if (!sessionId.isEmpty())
        xml += QStringLiteral(" sessionid='") + escapeAttr(sessionId) + QStringLiteral("'");
    xml += QStringLiteral(">") + buildFormXml(formType, fields, multiFields) +
        QStringLiteral("</command></iq>");

    // The raw IQ applies the limit to its wait for a session and again to its wait for the
    // reply; the command as a whole also ends when the limit has passed.
    struct Outcome {
        std::optional<xmpp::XmlElement> reply;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    QPointer<Completer> done = new Completer;
    const RawIq raw = m_rawIq;
    auto send = [raw, xml, id, limit, outcome, done]() -> QCoro::Task<void> {
        try {
            outcome->reply = co_await raw(xml, id, limit);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        if (done)
            done->complete();
    };
    m_tasks.spawn("[XmppAdminService] send", send());
    // With a limit of 15 s the two waits inside the raw call could add up to 30 s; this wait ends
    // the exchange after 15 s.
    const bool finished = co_await waitForCompleter(done, *m_scheduler, limit);
    if (done)
        done->deleteLater();
    if (finished && outcome->error)
        std::rethrow_exception(outcome->error);
    // A closed scope ends here as well, so executeCommand never goes on to a second exchange on a
    // service that is gone.
    if (!guard || !finished || !outcome->reply)
        throw AdminException(QStringLiteral("Server did not respond"));

    const xmpp::XmlElement &reply = *outcome->reply;
    // Checked before looking for the command element, because an error reply may echo the
    // request's own command, which would then pass for an answer.
    if (reply.attribute(QStringLiteral("type")) == u"error")
        throw AdminException(iqErrorText(reply).value_or(QStringLiteral("Permission denied")));
    const xmpp::XmlElement command = reply.firstChild(QStringLiteral("command"), kCommandsNs);
    if (command.isNull())
        throw AdminException(QStringLiteral("Invalid admin response"));
    co_return command;
}

QCoro::Task<xmpp::XmlElement> XmppAdminService::executeCommand(QString node, QString formType,
                                                               Fields fields,
                                                               MultiFields multiFields,
                                                               std::chrono::milliseconds limit)
{
    xmpp::XmlElement reply = co_await sendAdhoc(node, QStringLiteral("execute"), fields, formType,
                                                multiFields, limit, QString());
    std::optional<QString> status = commandStatus(reply);
    // The same form is sent again with the session id. Only one such step is made: a second
    // "executing" falls through to the failure below. Each exchange gets the full limit, so a
    // command can take twice that long.
    if (status == u"executing") {
        const QString session = reply.attribute(QStringLiteral("sessionid"));
        if (session.isEmpty())
            throw AdminException(QStringLiteral("Admin command incomplete"));
        reply = co_await sendAdhoc(node, QStringLiteral("complete"), fields, formType, multiFields,
                                   limit, session);
        status = commandStatus(reply);
    }
    const QList<xmpp::XmlElement> notes = reply.childElements(QStringLiteral("note"));
    if (status == u"completed") {
        // A "warn" note fails the command even though the server reports it completed, so an
        // exception from here does not mean that nothing changed on the server.
        for (const xmpp::XmlElement &note : notes) {
            const QString type = note.attribute(QStringLiteral("type"));
            if (type == u"error" || type == u"warn") {
                const QString text = deepText(note).trimmed();
                throw AdminException(text.isEmpty() ? QStringLiteral("Command failed") : text);
            }
        }
        co_return reply;
    }
    // Any other status fails, with the notes as the message if they hold text. Without them,
    // "canceled" gives "Command failed (canceled)" and a missing status gives "Command failed
    // (null)".
    QStringList texts;
    for (const xmpp::XmlElement &note : notes)
        texts << deepText(note);
    const QString joined = texts.join(QLatin1Char('\n')).trimmed();
    if (!joined.isEmpty())
        throw AdminException(joined);
    throw AdminException(QStringLiteral("Command failed (") +
                         status.value_or(QStringLiteral("null")) + QStringLiteral(")"));
}

QCoro::Task<QString> XmppAdminService::runCommand(QString node, QString formType, Fields fields,
                                                  MultiFields multiFields,
                                                  std::chrono::milliseconds limit)
{
    const xmpp::XmlElement reply = co_await executeCommand(
        std::move(node), std::move(formType), std::move(fields), std::move(multiFields), limit);
    // Only a completed command without error or warning notes gets this far, so an empty string
    // means success without a message.
    QStringList texts;
    for (const xmpp::XmlElement &note : reply.childElements(QStringLiteral("note")))
        texts << deepText(note);
    co_return texts.join(QLatin1Char('\n')).trimmed();
}

QCoro::Task<bool> XmppAdminService::checkIsAdmin()
{
    const QString ns = operatorNamespace();
    try {
        // The whole joined text must match: "OK" passes, but a second note with text makes it
        // false. A timeout is an AdminException too, so false can also mean that the server did
        // not answer.
        const QString notes = co_await runCommand(ns + QStringLiteral("#ping"), ns);
        co_return notes.toLower() == u"ok";
    } catch (const AdminException &) {
        co_return false;
    }
}

} // namespace morvex
