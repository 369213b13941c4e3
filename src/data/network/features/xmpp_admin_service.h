#pragma once

// XmppAdminService: server administration over the account's own XMPP connection. Each command
// is an ad-hoc command carrying a submitted data form, sent as one raw IQ through the messaging
// service; a command that answers "executing" is completed with a second IQ in the same session.
//
// The operations are virtual so that the administration pages can be tested against a fake: a
// fake derives from this class (with the raw IQ constructor and an empty transport) and
// overrides what its test needs.

#include "async/task_scope.h"
#include "data/network/features/raw_iq_channel.h"
#include "data/network/stanzas/adhoc.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace morvex {

class Scheduler;

// The failure of an administration command, with a message the pages show as it is: the
// service's own messages are English, the server's are passed on unchanged. A request refused
// before sending because a text in it cannot travel in XML says which kind of text it was, so
// that a page can show that in the user's language.
class AdminException : public std::runtime_error {
public:
    enum class Kind {
        Failed, // the command failed or got no answer
        UnsendablePassword, // a password holds a character XML cannot carry
        UnsendableAddress, // the same for an account address
        UnsendableText, // the same for any other text of the request
    };

    explicit AdminException(const QString &message, Kind kind = Kind::Failed)
        : std::runtime_error(message.toStdString()), m_message(message), m_kind(kind)
    { }
    QString message() const { return m_message; }
    Kind kind() const { return m_kind; }

private:
    QString m_message;
    Kind m_kind;
};

// One account in the administration list.
struct AdminUserRow {
    QString username; // the JID up to its first "@"
    QString jid; // as the server listed it
    bool online = false;
    bool disabled = false;
    bool operator==(const AdminUserRow &) const = default;
};

// One online session in the administration list.
struct AdminOnlineSession {
    QString jid; // up to the first "/"
    QString username; // jid up to its first "@"
    std::optional<QString> resource;
    // jid + "/" + resource, or jid alone when there is no (or an empty) resource.
    QString fullJid() const;
    bool operator==(const AdminOnlineSession &) const = default;
};

// The accounts of the operator's "list-users" notes: one "jid<TAB>flags" line each; the flags
// "1", "disabled", "true" or "yes" (any case) mark a banned account. Sorted by username in
// code-unit order.
QList<AdminUserRow> parseAdminUserList(const QString &text, const QSet<QString> &onlineJids);

class XmppAdminService {
public:
    // Sends the whole IQ and completes with the reply, or nothing when none came within limit
    // (the messaging service's raw IQ call).
    using RawIq = std::function<QCoro::Task<std::optional<xmpp::XmlElement>>(
        QString xml, QString id, std::chrono::milliseconds limit)>;
    using UuidGenerator = std::function<QString()>;
    // Form fields in the order they are written.
    using Fields = stanzas::adhoc::Fields;
    using MultiFields = stanzas::adhoc::MultiFields;

    static constexpr std::chrono::milliseconds kCommandLimit {15000};
    static constexpr std::chrono::milliseconds kBulkDeleteLimit {30000};

    static inline const QString kServiceAdminNs =
        QStringLiteral("http://jabber.org/protocol/admin");
    // The server software's module list and configuration reload (build settings).
    static QString modulesNamespace();
    static QString configNamespace();
    // The operator's administration namespace (a build setting).
    static QString operatorNamespace();

    // Over the account's service, with random version 4 UUIDs when uuid is empty.
    explicit XmppAdminService(RawIqChannel *xmpp, UuidGenerator uuid = {},
                              Scheduler *scheduler = nullptr);
    // Over any raw IQ transport, for an account with that JID. An empty transport never answers.
    XmppAdminService(QString ownJid, RawIq rawIq, UuidGenerator uuid = {},
                     Scheduler *scheduler = nullptr);
    virtual ~XmppAdminService();
    XmppAdminService(const XmppAdminService &) = delete;
    XmppAdminService &operator=(const XmppAdminService &) = delete;

    // For holders that may outlive the service (a dialog over the window): reports closed once
    // the service is gone.
    GuardedPtr<XmppAdminService> guard() { return m_tasks.guard(this); }

    QString ownBareJid() const;
    // The text after the last "@" of the own bare JID (all of it without one).
    QString domain() const;

    // True when the operator's "ping" answers "ok" (trimmed, any case); false when it fails with
    // an AdminException. Other failures pass through.
    virtual QCoro::Task<bool> checkIsAdmin();
    virtual QCoro::Task<QList<AdminUserRow>> listUsers(QSet<QString> onlineJids);
    // A one-time invite link.
    virtual QCoro::Task<QString> createInvite();
    // Creates username@domain, then writes its vCard; a failure of the vCard step is ignored.
    virtual QCoro::Task<void> addUser(QString username, QString password);
    virtual QCoro::Task<QString> writeVcard(QString jid);
    virtual QCoro::Task<QString> resetPassword(QString jid, QString password);
    virtual QCoro::Task<QString> disableUser(QString jid);
    virtual QCoro::Task<QString> enableUser(QString jid);
    // All sessions of a bare JID, or the one of a full JID.
    virtual QCoro::Task<QString> endUserSession(QString jid);
    // Deletes the accounts (texts with "@", trimmed) in one command; when that fails and there
    // are several, one by one until the first failure. An account the server reports as not
    // deleted is a failure naming it.
    virtual QCoro::Task<void> deleteUsers(QStringList jids);
    // Sorted by username.
    virtual QCoro::Task<QList<AdminOnlineSession>> listOnlineSessions();
    // Sorted in code-unit order.
    virtual QCoro::Task<QStringList> listModules();
    virtual QCoro::Task<QString> reloadConfig();
    virtual QCoro::Task<QString> shutdownServer();

    // Runs a command and returns the texts of its notes, joined with "\n" and trimmed.
    virtual QCoro::Task<QString> runCommand(QString node, QString formType, Fields fields = {},
                                            MultiFields multiFields = {},
                                            std::chrono::milliseconds limit = kCommandLimit);

    // The request texts and reply readers of stanzas/adhoc.h.
    // The submitted form. Throws AdminException (of an Unsendable kind) when a name or value
    // holds a character XML cannot carry.
    static QString buildFormXml(const QString &formType, const Fields &fields,
                                const MultiFields &multiFields);
    static QString escapeText(const QString &text);
    static QString escapeAttr(const QString &text);
    // The command element's status attribute, else the first non-empty "status" child's text.
    static std::optional<QString> commandStatus(const xmpp::XmlElement &command);
    static std::optional<QString> iqErrorText(const xmpp::XmlElement &reply);
    // The trimmed, non-empty values of the command's form fields of that name, in order.
    static QStringList fieldValues(const xmpp::XmlElement &command, const QString &name);

private:
    // deleteUsers(), which fails with "Server did not respond" when the service goes meanwhile.
    QCoro::Task<void> deleteAccounts(QStringList jids);
    // One of the operator's commands on the account with that JID.
    QCoro::Task<QString> runAccountCommand(QString command, QString jid);
    QCoro::Task<xmpp::XmlElement> executeCommand(QString node, QString formType, Fields fields,
                                                 MultiFields multiFields,
                                                 std::chrono::milliseconds limit);
    QCoro::Task<xmpp::XmlElement> sendAdhoc(QString node, QString action, Fields fields,
                                            QString formType, MultiFields multiFields,
                                            std::chrono::milliseconds limit, QString sessionId);

    QString m_ownJid;
    // Shared with requests in flight, which may outlive a wait that gave up.
    std::shared_ptr<const RawIq> m_rawIq;
    UuidGenerator m_uuid;
    Scheduler *m_scheduler;
    TaskScope m_tasks;
};

} // namespace morvex
