/*
 * Administers the accounts and the server behind the signed-in account by sending ad-hoc commands
 * and turning the replies into lists, texts or an AdminException. A public operation picks a node
 * and its namespace, then goes through runCommand when the notes' text is enough, or straight to
 * executeCommand when it reads form fields or deletes accounts. executeCommand takes one or two
 * steps through sendAdhoc, which checks the texts, writes one IQ and judges the reply. The raw IQ
 * runs as its own task and reports through a shared PendingReply, so a wait may end before it.
 * Waits are tied to m_tasks, so that they end when the service goes.
 */
#include "data/network/features/xmpp_admin_service.h"

#include "async/completer.h"
#include "async/scheduler.h"
#include "data/network/stanzas/adhoc.h"
#include "data/network/stanzas/message.h"
#include "domain/jid_helpers.h"
#include "xmpp/jid.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>

#ifndef MORVEX_ADMIN_NAMESPACE
// Can be set by the build; it must be a string literal, because QStringLiteral takes it below.
#define MORVEX_ADMIN_NAMESPACE "http://morvex.example/protocol/admin"
#endif
#ifndef MORVEX_SERVER_PROJECT_DOMAIN
// Has to be a quoted string literal as well: it is joined with the literals around it at compile
// time.
#define MORVEX_SERVER_PROJECT_DOMAIN "prosody.im"
#endif

namespace morvex {

namespace {

using Kind = AdminException::Kind;

QString newUuid()
{
    // createUuid() gives a random UUID, and toString() would put braces around it by default.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A text with a character that XML 1.0 cannot carry would make the server close the whole
// stream, so such a request is refused before it is written.
bool sendable(const QString &text)
{
    // Stripping changes the text exactly when it holds a forbidden character: "a", U+0001, "b"
    // comes back as "ab" and differs. An empty text passes.
    return xmpp::stripInvalidXmlChars(text) == text;
}

// Chooses the kind of refusal from the form field's name, so that a page can tell a bad password
// from a bad address. The match is exact and case-sensitive; a new password or address field must
// be added here, or its refusal is reported as plain text.
Kind kindOfField(const QString &name)
{
    if (name == u"password" || name == u"password-verify")
        return Kind::UnsendablePassword;
    if (name == u"accountjid" || name == u"accountjids" || name == u"jid")
        return Kind::UnsendableAddress;
    return Kind::UnsendableText;
}

// What a command tells its caller when the service goes while it waits, as for a lost answer.
[[noreturn]] void raiseNoAnswer()
{
    throw AdminException(QStringLiteral("Server did not respond"));
}

[[noreturn]] void refuse(Kind kind)
{
    // There is no default branch, so a compiler can warn when a new Kind is not handled here.
    switch (kind) {
    case Kind::UnsendablePassword:
        throw AdminException(QStringLiteral("The password contains characters that cannot be sent"),
                             kind);
    case Kind::UnsendableAddress:
        throw AdminException(QStringLiteral("The address contains characters that cannot be sent"),
                             kind);
    // Failed has no wording of its own as a refusal. Both cases leave the switch for the throw
    // below it, which also keeps the promise of noreturn for every value.
    case Kind::UnsendableText:
    case Kind::Failed:
        break;
    }
    throw AdminException(QStringLiteral("The text contains characters that cannot be sent"),
                         Kind::UnsendableText);
}

// The exception tells only the kind of text and does not quote it, so a refused password does not
// reach a message that pages show.
void ensureSendable(const QString &text, Kind kind)
{
    if (!sendable(text))
        refuse(kind);
}

// What a "delete-user" reply says about the accounts: the server lists the deleted ones and
// those it could not delete in its notes, and answers "completed" either way.
void ensureDeleted(const xmpp::XmlElement &command, const QStringList &requested)
{
    // The heading read last decides what the address lines after it mean; addresses before the
    // first heading count for neither side.
    enum class Section { None, Deleted, NotDeleted };
    Section section = Section::None;
    // Tells a reply that lists deleted accounts from one that lists none. Only in the first case
    // does an account's absence from the list count as a failure.
    bool listsDeleted = false;
    QSet<QString> deleted;
    QStringList notDeleted;
    for (const QString &raw : stanzas::adhoc::notesText(command).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const QString lower = line.toLower();
        // Headings are tested before addresses, so a heading that holds an "@" is not taken for an
        // account. The failure wording comes first and wins when a line holds both phrases.
        if (lower.contains(u"could not be deleted")) {
            section = Section::NotDeleted;
        } else if (lower.contains(u"successfully deleted")) {
            section = Section::Deleted;
            listsDeleted = true;
        } else if (line.contains(QLatin1Char('@'))) {
            if (section == Section::Deleted)
                deleted.insert(xmpp::Jid::normalizedBare(line));
            else if (section == Section::NotDeleted)
                notDeleted << line;
        }
    }
    // Compared in normalized form, while notDeleted keeps the server's spelling for the message.
    QSet<QString> refused;
    for (const QString &jid : std::as_const(notDeleted))
        refused.insert(xmpp::Jid::normalizedBare(jid));

    QStringList failed;
    QSet<QString> named;
    for (const QString &jid : requested) {
        const QString key = xmpp::Jid::normalizedBare(jid);
        // With a@x and b@x requested and only a@x under "successfully deleted", b@x fails although
        // no line refuses it. With no such heading and no refusals, both pass.
        if (refused.contains(key) || (listsDeleted && !deleted.contains(key))) {
            failed << jid;
            named.insert(key);
        }
    }
    // Named as not deleted but written differently from every request.
    for (const QString &jid : std::as_const(notDeleted))
        if (!named.contains(xmpp::Jid::normalizedBare(jid)))
            failed << jid;
    // One exception names all failed accounts: the requested ones as the caller wrote them, then
    // those only the server named.
    if (!failed.isEmpty())
        throw AdminException(QStringLiteral("Could not delete ") +
                             failed.join(QStringLiteral(", ")));
}

// Shared by runRawIq, which fills it, and sendAdhoc, which reads it after the wake-up. With
// neither reply nor error set, the transport ended without an answer.
struct PendingReply {
    std::optional<xmpp::XmlElement> reply;
    std::exception_ptr error;
    // Does not own the Completer. It turns null once the waiting side has deleted it, so a late
    // answer wakes nobody.
    QPointer<Completer> done;
};

// Runs one raw IQ to its end, also after the command has stopped waiting for it. Everything it
// touches comes in by value, so nothing of the waiting side needs to live on.
QCoro::Task<void> runRawIq(std::shared_ptr<const XmppAdminService::RawIq> raw, QString xml,
                           QString id, std::chrono::milliseconds limit,
                           std::shared_ptr<PendingReply> pending)
{
    try {
        // An empty function would throw when called. Skipping it leaves reply unset, which the
        // waiting side reports as no answer.
        if (raw && *raw)
            pending->reply = co_await (*raw)(std::move(xml), std::move(id), limit);
    } catch (...) {
        // Nobody awaits this task for its result, so the exception is stored here and sendAdhoc
        // throws it again on the waiting side.
        pending->error = std::current_exception();
    }
    // Must come after reply or error is stored, because the waiting side reads them as soon as it
    // wakes.
    if (pending->done)
        pending->done->complete();
}

QCoro::Task<std::optional<xmpp::XmlElement>> serviceRawIq(RawIqChannel *service,
                                                          QPointer<QObject> alive, QString xml,
                                                          QString id,
                                                          std::chrono::milliseconds limit)
{
    // The plain service pointer cannot show that the channel is gone, but the watched object can.
    // A null channel gives a null alive too, so service is not touched in either case.
    if (!alive)
        co_return std::nullopt;
    co_return co_await service->sendRawIq(std::move(xml), std::move(id), limit);
}

} // namespace

QString AdminOnlineSession::fullJid() const
{
    // A listed value such as "a@x/" yields a resource that is set but empty; the result is then
    // "a@x", without the slash.
    if (resource && !resource->isEmpty())
        return jid + QLatin1Char('/') + *resource;
    return jid;
}

// Reads one account per line: "ann@x<TAB>1" becomes username "ann", disabled and not online, while
// "bob@x" has no flags and is online if onlineJids holds "bob@x".
QList<AdminUserRow> parseAdminUserList(const QString &text, const QSet<QString> &onlineJids)
{
    QList<AdminUserRow> rows;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        // Also removes a trailing tab, so a line with empty flags is read as a JID alone.
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QString jid = tab < 0 ? line : line.left(tab);
        // Lines without an "@" before the tab are not accounts and are skipped.
        if (!jid.contains(QLatin1Char('@')))
            continue;
        const QString flags = tab < 0 ? QString() : line.mid(tab + 1).trimmed().toLower();
        AdminUserRow row;
        row.jid = jid;
        row.username = jid.left(jid.indexOf(QLatin1Char('@')));
        row.disabled = flags == u"1" || flags == u"disabled" || flags == u"true" || flags == u"yes";
        // A banned account is never shown as online. The lookup is by exact text, so onlineJids
        // must hold bare JIDs spelled as the server lists them.
        row.online = !row.disabled && onlineJids.contains(jid);
        rows << row;
    }
    // Stable, so accounts with the same username on different domains keep the server's order.
    std::stable_sort(rows.begin(), rows.end(), [](const AdminUserRow &a, const AdminUserRow &b) {
        return a.username < b.username;
    });
    return rows;
}

QString XmppAdminService::operatorNamespace()
{
    return QStringLiteral(MORVEX_ADMIN_NAMESPACE);
}

QString XmppAdminService::modulesNamespace()
{
    // The three literals are joined by the compiler before QStringLiteral sees them.
    return QStringLiteral("http://" MORVEX_SERVER_PROJECT_DOMAIN "/protocol/modules");
}

QString XmppAdminService::configNamespace()
{
    return QStringLiteral("http://" MORVEX_SERVER_PROJECT_DOMAIN "/protocol/config");
}

// The JID is read once, here, and stays the same for the life of this object. An empty uuid or
// null scheduler falls back to the default.
XmppAdminService::XmppAdminService(RawIqChannel *xmpp, UuidGenerator uuid, Scheduler *scheduler)
    : m_ownJid(xmpp ? xmpp->jid() : QString()),
      m_uuid(uuid ? std::move(uuid) : UuidGenerator(newUuid)),
      m_scheduler(scheduler ? scheduler : &Scheduler::system())
{
    // A null channel leaves this null, and each request then ends without a reply.
    const QPointer<QObject> alive(xmpp ? xmpp->channelObject() : nullptr);
    // The lambda captures the channel and its watcher by value, not this object, so a request
    // still running does not depend on the service.
    m_rawIq = std::make_shared<const RawIq>(
        [xmpp, alive](QString xml, QString id, std::chrono::milliseconds limit) {
            return serviceRawIq(xmpp, alive, std::move(xml), std::move(id), limit);
        });
}

// An empty rawIq is still wrapped in a non-null pointer, which is why runRawIq tests both the
// pointer and the function.
XmppAdminService::XmppAdminService(QString ownJid, RawIq rawIq, UuidGenerator uuid,
                                   Scheduler *scheduler)
    : m_ownJid(std::move(ownJid)), m_rawIq(std::make_shared<const RawIq>(std::move(rawIq))),
      m_uuid(uuid ? std::move(uuid) : UuidGenerator(newUuid)),
      m_scheduler(scheduler ? scheduler : &Scheduler::system())
{ }

// m_tasks is the last member and so is destroyed first, while the other members still exist.
XmppAdminService::~XmppAdminService() = default;

QString XmppAdminService::ownBareJid() const
{
    return xmpp::Jid::normalizedBare(m_ownJid);
}

QString XmppAdminService::domain() const
{
    // Both the address that commands are sent to and the domain of accounts made by addUser.
    return domainOf(ownBareJid());
}

QString XmppAdminService::escapeText(const QString &text)
{
    return stanzas::adhoc::escapeText(text);
}

QString XmppAdminService::escapeAttr(const QString &text)
{
    return stanzas::adhoc::escapeAttr(text);
}

// Checks every name and value before any XML is written. Values are refused by the kind of their
// field, names as plain text: a control character in the value of "password" gives
// UnsendablePassword.
QString XmppAdminService::buildFormXml(const QString &formType, const Fields &fields,
                                       const MultiFields &multiFields)
{
    ensureSendable(formType, Kind::UnsendableText);
    for (const auto &[name, value] : fields) {
        ensureSendable(name, Kind::UnsendableText);
        ensureSendable(value, kindOfField(name));
    }
    for (const auto &[name, values] : multiFields) {
        ensureSendable(name, Kind::UnsendableText);
        for (const QString &v : values)
            ensureSendable(v, kindOfField(name));
    }

    return stanzas::adhoc::submitForm(formType, fields, multiFields);
}

std::optional<QString> XmppAdminService::commandStatus(const xmpp::XmlElement &command)
{
    return stanzas::adhoc::commandStatus(command);
}

std::optional<QString> XmppAdminService::iqErrorText(const xmpp::XmlElement &reply)
{
    return stanzas::adhoc::iqErrorText(reply);
}

QStringList XmppAdminService::fieldValues(const xmpp::XmlElement &command, const QString &name)
{
    return stanzas::adhoc::fieldValues(command, name);
}

// Sends one step of a command and returns the reply's command element. An empty sessionId belongs
// to a first step; the limit covers this step alone.
QCoro::Task<xmpp::XmlElement> XmppAdminService::sendAdhoc(QString node, QString action,
                                                          Fields fields, QString formType,
                                                          MultiFields multiFields,
                                                          std::chrono::milliseconds limit,
                                                          QString sessionId)
{
    // Each step gets a new id, which goes both into the IQ and to the transport.
    const QString id = m_uuid();
    const QString own = ownBareJid();
    const QString to = domain();
    // Every text of the request is checked, even the id, since it may come from a caller's
    // generator. The checks and buildFormXml run before the task is spawned, so a refused request
    // sends nothing.
    ensureSendable(node, Kind::UnsendableText);
    ensureSendable(action, Kind::UnsendableText);
    ensureSendable(sessionId, Kind::UnsendableText);
    ensureSendable(id, Kind::UnsendableText);
    ensureSendable(own, Kind::UnsendableAddress);
    const QString form = buildFormXml(formType, fields, multiFields);

    // The text carries passwords: it is never logged.
    const QString xml = stanzas::adhoc::commandIq(id, to, own, node, action, sessionId, form);

    // The raw IQ applies the limit to its wait for a session and again to its wait for the
    // reply; the step as a whole also ends when the limit has passed.
    auto pending = std::make_shared<PendingReply>();
    // Let go however the wait ends; the raw IQ, which may outlive the wait, only completes it.
    const std::unique_ptr<Completer, void (*)(Completer *)> done(
        new Completer, [](Completer *c) { c->deleteLater(); });
    // Only a weak link: done stays the owner and frees the Completer when this coroutine ends, by
    // return or by exception.
    pending->done = done.get();
    // Spawned rather than awaited, so that the wait below can give up at the limit while the raw
    // IQ goes on.
    m_tasks.spawn("[XmppAdminService] send", runRawIq(m_rawIq, xml, id, limit, pending));
    // False when the limit passes before the raw IQ completes. A closed scope throws the no-answer
    // failure instead.
    const bool finished =
        co_await guarded(m_tasks, waitForCompleter(done.get(), *m_scheduler, limit))
            .orThrow(raiseNoAnswer);
    // Tested before the missing reply, since a failed transport leaves reply unset too and its own
    // exception would be hidden as no answer.
    if (finished && pending->error)
        std::rethrow_exception(pending->error);
    // Covers both ways of getting nothing: the limit passed here, or the transport ended without a
    // reply.
    if (!finished || !pending->reply)
        raiseNoAnswer();

    const xmpp::XmlElement &reply = *pending->reply;
    // Only the own server answers for its commands.
    const QString from = reply.attribute(QStringLiteral("from"));
    if (!from.isEmpty() && xmpp::Jid::normalizedBare(from) != xmpp::Jid::normalizedBare(to))
        throw AdminException(QStringLiteral("Server did not respond"));
    // The server's own text is preferred; the fixed one stands in when the error carries none.
    if (reply.attribute(QStringLiteral("type")) == u"error")
        throw AdminException(iqErrorText(reply).value_or(QStringLiteral("Permission denied")));
    const xmpp::XmlElement command =
        reply.firstChild(QStringLiteral("command"), stanzas::adhoc::kCommandsNs);
    // A result without a command element in the ad-hoc namespace has neither status nor notes to
    // judge.
    if (command.isNull())
        throw AdminException(QStringLiteral("Invalid admin response"));
    co_return command;
}

// Runs a command to its end and returns the final command element, or throws. Callers can rely on
// a "completed" status with no error or warning note among its direct children.
QCoro::Task<xmpp::XmlElement> XmppAdminService::executeCommand(QString node, QString formType,
                                                               Fields fields,
                                                               MultiFields multiFields,
                                                               std::chrono::milliseconds limit)
{
    // The first step already carries the filled-in form, so a server that accepts it at once needs
    // no second IQ.
    xmpp::XmlElement reply = co_await guarded(m_tasks,
                                              sendAdhoc(node, QStringLiteral("execute"), fields,
                                                        formType, multiFields, limit, QString()))
                                 .orThrow(raiseNoAnswer);
    std::optional<QString> status = commandStatus(reply);
    // The same form is sent again with the action "complete" in the server's session. Each step
    // has its own limit, so with 15 seconds the whole command may take about 30.
    if (status == u"executing") {
        const QString session = reply.attribute(QStringLiteral("sessionid"));
        // Without a session id the second step could not refer to the first.
        if (session.isEmpty())
            throw AdminException(QStringLiteral("Admin command incomplete"));
        reply = co_await guarded(m_tasks,
                                 sendAdhoc(node, QStringLiteral("complete"), fields, formType,
                                           multiFields, limit, session))
                    .orThrow(raiseNoAnswer);
        status = commandStatus(reply);
    }
    if (status == u"completed") {
        for (const xmpp::XmlElement &note : reply.childElements(QStringLiteral("note"))) {
            const QString type = note.attribute(QStringLiteral("type"));
            // A "completed" status alone is not success: the first error or warn note turns it
            // into a failure with that note's text. Notes of other types pass.
            if (type == u"error" || type == u"warn") {
                const QString text = stanzas::deepText(note).trimmed();
                throw AdminException(text.isEmpty() ? QStringLiteral("Command failed") : text);
            }
        }
        co_return reply;
    }
    // Reached for any other status, including a second "executing", as only one completing step is
    // made. The server's notes explain the failure if there are any; otherwise "canceled" gives
    // "Command failed (canceled)" and a missing status "Command failed (null)".
    const QString joined = stanzas::adhoc::notesText(reply);
    if (!joined.isEmpty())
        throw AdminException(joined);
    throw AdminException(QStringLiteral("Command failed (") +
                         status.value_or(QStringLiteral("null")) + QStringLiteral(")"));
}

// Being virtual, this is where a fake can answer most text commands. Deletion, the session list
// and the module list call executeCommand directly and do not pass here.
QCoro::Task<QString> XmppAdminService::runCommand(QString node, QString formType, Fields fields,
                                                  MultiFields multiFields,
                                                  std::chrono::milliseconds limit)
{
    const xmpp::XmlElement reply =
        co_await guarded(m_tasks,
                         executeCommand(std::move(node), std::move(formType), std::move(fields),
                                        std::move(multiFields), limit))
            .orThrow(raiseNoAnswer);
    co_return stanzas::adhoc::notesText(reply);
}

QCoro::Task<bool> XmppAdminService::checkIsAdmin()
{
    const QString ns = operatorNamespace();
    try {
        const QString notes =
            co_await guarded(m_tasks, runCommand(ns + QStringLiteral("#ping"), ns))
                .orThrow(raiseNoAnswer);
        // An exact match after lowering the case: "OK" counts, "ok, ready" does not.
        co_return notes.toLower() == u"ok";
    } catch (const AdminException &) {
        // False therefore also covers a timeout, an error reply and a service that went away, not
        // just a refusal by the server.
        co_return false;
    }
}

QCoro::Task<QList<AdminUserRow>> XmppAdminService::listUsers(QSet<QString> onlineJids)
{
    const QString ns = operatorNamespace();
    const QString notes =
        co_await guarded(m_tasks, runCommand(ns + QStringLiteral("#list-users"), ns))
            .orThrow(raiseNoAnswer);
    co_return parseAdminUserList(notes, onlineJids);
}

QCoro::Task<QString> XmppAdminService::createInvite()
{
    const QString ns = operatorNamespace();
    const QString link =
        co_await guarded(m_tasks, runCommand(ns + QStringLiteral("#create-invite"), ns))
            .orThrow(raiseNoAnswer);
    // The link is the text of the notes, so a command that completed without notes has delivered
    // nothing usable.
    if (link.isEmpty())
        throw AdminException(QStringLiteral("Invite link missing"));
    co_return link;
}

QCoro::Task<void> XmppAdminService::addUser(QString username, QString password)
{
    // New accounts are always made on the signed-in account's own domain.
    const QString jid = username + QLatin1Char('@') + domain();
    // A failure here leaves the function, so the vCard step runs only for an account that was
    // created.
    co_await guarded(m_tasks,
                     runCommand(kServiceAdminNs + QStringLiteral("#add-user"), kServiceAdminNs,
                                {{QStringLiteral("accountjid"), jid},
                                 {QStringLiteral("password"), password},
                                 {QStringLiteral("password-verify"), password}}))
        .orThrow(raiseNoAnswer);
    try {
        co_await guarded(m_tasks, writeVcard(jid)).orThrow(raiseNoAnswer);
    } catch (...) {
        // The account exists; a missing card is no reason to report a failure.
    }
}

// The command comes with its leading "#" and is appended to the operator namespace, which also
// serves as the form type.
QCoro::Task<QString> XmppAdminService::runAccountCommand(QString command, QString jid)
{
    const QString ns = operatorNamespace();
    co_return co_await guarded(m_tasks,
                               runCommand(ns + command, ns, {{QStringLiteral("jid"), jid}}))
        .orThrow(raiseNoAnswer);
}

QCoro::Task<QString> XmppAdminService::writeVcard(QString jid)
{
    co_return co_await guarded(m_tasks,
                               runAccountCommand(QStringLiteral("#set-vcard"), std::move(jid)))
        .orThrow(raiseNoAnswer);
}

QCoro::Task<QString> XmppAdminService::resetPassword(QString jid, QString password)
{
    co_return co_await guarded(
        m_tasks,
        runCommand(kServiceAdminNs + QStringLiteral("#change-user-password"), kServiceAdminNs,
                   {{QStringLiteral("accountjid"), jid}, {QStringLiteral("password"), password}}))
        .orThrow(raiseNoAnswer);
}

QCoro::Task<QString> XmppAdminService::disableUser(QString jid)
{
    co_return co_await guarded(m_tasks,
                               runAccountCommand(QStringLiteral("#disable-user"), std::move(jid)))
        .orThrow(raiseNoAnswer);
}

QCoro::Task<QString> XmppAdminService::enableUser(QString jid)
{
    co_return co_await guarded(m_tasks,
                               runAccountCommand(QStringLiteral("#enable-user"), std::move(jid)))
        .orThrow(raiseNoAnswer);
}

QCoro::Task<QString> XmppAdminService::endUserSession(QString jid)
{
    co_return co_await guarded(
        m_tasks, runAccountCommand(QStringLiteral("#end-user-session"), std::move(jid)))
        .orThrow(raiseNoAnswer);
}

QCoro::Task<void> XmppAdminService::deleteUsers(QStringList jids)
{
    // deleteAccounts lets ScopeClosed pass; here a closed service becomes the usual no-answer
    // failure.
    co_await guarded(m_tasks, deleteAccounts(std::move(jids))).orThrow(raiseNoAnswer);
}

QCoro::Task<void> XmppAdminService::deleteAccounts(QStringList jids)
{
    // Entries without an "@" are dropped silently, and a list with nothing left ends as success
    // without sending anything.
    QStringList kept;
    for (const QString &jid : jids) {
        const QString trimmed = jid.trimmed();
        if (trimmed.contains(QLatin1Char('@')))
            kept << trimmed;
    }
    if (kept.isEmpty())
        co_return;
    // A refusal of the bulk command for such a text must not start the one-by-one deletes.
    for (const QString &jid : std::as_const(kept))
        ensureSendable(jid, Kind::UnsendableAddress);

    const QString node = kServiceAdminNs + QStringLiteral("#delete-user");
    const QString field = QStringLiteral("accountjids");
    // A handler may not contain co_await, so the failure is only noted there and the single
    // deletes start after it.
    bool bulkFailed = false;
    xmpp::XmlElement reply;
    try {
        // A service that goes meanwhile ends this at the wait (ScopeClosed passes the handler
        // below), rather than failing the bulk command and going on one by one.
        reply =
            co_await guarded(m_tasks,
                             executeCommand(node, kServiceAdminNs, {}, {{field, kept}},
                                            kept.size() == 1 ? kCommandLimit : kBulkDeleteLimit));
    } catch (const AdminException &) {
        // With one account the bulk command already was the single delete, so repeating it would
        // gain nothing.
        if (kept.size() == 1)
            throw;
        bulkFailed = true;
    }
    // ensureDeleted stands outside the try block on purpose: its AdminException would otherwise be
    // caught above and start the one-by-one deletes.
    if (!bulkFailed) {
        // The command ran: what it could not delete stays its answer, since trying those again
        // one by one gets the same answer.
        ensureDeleted(reply, kept);
        co_return;
    }
    // Strictly one after the other; the first failure ends the loop, and the accounts after it are
    // not tried.
    for (const QString &jid : std::as_const(kept)) {
        const xmpp::XmlElement single = co_await guarded(
            m_tasks, executeCommand(node, kServiceAdminNs, {}, {{field, {jid}}}, kCommandLimit));
        ensureDeleted(single, {jid});
    }
}

QCoro::Task<QList<AdminOnlineSession>> XmppAdminService::listOnlineSessions()
{
    const xmpp::XmlElement reply =
        co_await guarded(m_tasks,
                         executeCommand(kServiceAdminNs + QStringLiteral("#get-online-users-list"),
                                        kServiceAdminNs,
                                        {{QStringLiteral("max_items"), QStringLiteral("all")}}, {},
                                        kCommandLimit))
            .orThrow(raiseNoAnswer);
    QList<AdminOnlineSession> sessions;
    for (const QString &value : fieldValues(reply, QStringLiteral("onlineuserjids"))) {
        AdminOnlineSession s;
        const qsizetype slash = value.indexOf(QLatin1Char('/'));
        // The resource stays unset here, unlike the empty one that a trailing slash gives.
        if (slash < 0) {
            s.jid = value;
        } else {
            s.jid = value.left(slash);
            s.resource = value.mid(slash + 1);
        }
        const qsizetype at = s.jid.indexOf(QLatin1Char('@'));
        // A JID without an "@" serves as its own username, so the row still has a name to sort by.
        s.username = at < 0 ? s.jid : s.jid.left(at);
        sessions << s;
    }
    // Stable, so several sessions of one user stay in the order the server listed them.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const AdminOnlineSession &a, const AdminOnlineSession &b) {
                         return a.username < b.username;
                     });
    co_return sessions;
}

QCoro::Task<QStringList> XmppAdminService::listModules()
{
    const QString ns = modulesNamespace();
    const xmpp::XmlElement reply =
        co_await guarded(m_tasks,
                         executeCommand(ns + QStringLiteral("#list"), ns, {}, {}, kCommandLimit))
            .orThrow(raiseNoAnswer);
    QStringList modules = fieldValues(reply, QStringLiteral("modules"));
    // Equal names cannot be told apart, so a plain sort is enough here.
    std::sort(modules.begin(), modules.end());
    co_return modules;
}

QCoro::Task<QString> XmppAdminService::reloadConfig()
{
    const QString ns = configNamespace();
    co_return co_await guarded(m_tasks, runCommand(ns + QStringLiteral("#reload"), ns))
        .orThrow(raiseNoAnswer);
}

QCoro::Task<QString> XmppAdminService::shutdownServer()
{
    // The reply is awaited as for any other command, and its notes are returned to the caller.
    co_return co_await guarded(
        m_tasks, runCommand(kServiceAdminNs + QStringLiteral("#shutdown"), kServiceAdminNs))
        .orThrow(raiseNoAnswer);
}

} // namespace morvex
