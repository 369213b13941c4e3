#pragma once

// XmppAdminService: server administration over the account's own XMPP connection. Each command
// is an ad-hoc command carrying a submitted data form, sent as one raw IQ through the messaging
// service; a command that answers "executing" is completed with a second IQ in the same session.

#include "domain/task_scope.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace morvex {

class Scheduler;
class XmppService;

// The failure of an administration command, with a message the pages show as it is: the
// service's own messages are English, the server's are passed on unchanged.
class AdminException : public std::runtime_error {
public:
    explicit AdminException(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

class XmppAdminService {
public:
    // Sends the whole IQ and completes with the reply, or nothing when none came within limit
    // (the messaging service's raw IQ call).
    using RawIq = std::function<QCoro::Task<std::optional<xmpp::XmlElement>>(
        QString xml, QString id, std::chrono::milliseconds limit)>;
    using UuidGenerator = std::function<QString()>;
    using Fields = QList<QPair<QString, QString>>;
    using MultiFields = QList<QPair<QString, QStringList>>;

    static constexpr std::chrono::milliseconds kCommandLimit {15000};

    static inline const QString kCommandsNs = QStringLiteral("http://jabber.org/protocol/commands");
    static inline const QString kDataFormsNs = QStringLiteral("jabber:x:data");
    // The operator's administration namespace (a build setting).
    static QString operatorNamespace();

    // Over the account's service, with random version 4 UUIDs when uuid is empty.
    explicit XmppAdminService(XmppService *xmpp, UuidGenerator uuid = {},
                              Scheduler *scheduler = nullptr);
    // Over any raw IQ transport, for an account with that JID.
    XmppAdminService(QString ownJid, RawIq rawIq, UuidGenerator uuid = {},
                     Scheduler *scheduler = nullptr);

    QString ownBareJid() const;
    // The text after the last "@" of the own bare JID (all of it without one).
    QString domain() const;

    // True when the operator's "ping" answers "ok" (trimmed, any case); false when it fails with
    // an AdminException. Other failures pass through.
    QCoro::Task<bool> checkIsAdmin();

    // Runs a command and returns the texts of its notes, joined with "\n" and trimmed.
    QCoro::Task<QString> runCommand(QString node, QString formType, Fields fields = {},
                                    MultiFields multiFields = {},
                                    std::chrono::milliseconds limit = kCommandLimit);

    static QString buildFormXml(const QString &formType, const Fields &fields,
                                const MultiFields &multiFields);
    static QString escapeText(const QString &text);
    static QString escapeAttr(const QString &text);
    // The command element's status attribute, else the first non-empty "status" child's text.
    static std::optional<QString> commandStatus(const xmpp::XmlElement &command);
    static std::optional<QString> iqErrorText(const xmpp::XmlElement &reply);

private:
    QCoro::Task<xmpp::XmlElement> executeCommand(QString node, QString formType, Fields fields,
                                                 MultiFields multiFields,
                                                 std::chrono::milliseconds limit);
    QCoro::Task<xmpp::XmlElement> sendAdhoc(QString node, QString action, Fields fields,
                                            QString formType, MultiFields multiFields,
                                            std::chrono::milliseconds limit, QString sessionId);

    QString m_ownJid;
    RawIq m_rawIq;
    UuidGenerator m_uuid;
    Scheduler *m_scheduler;
    TaskScope m_tasks;
};

} // namespace morvex
