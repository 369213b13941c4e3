#pragma once

#include "data/network/invite_settings.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace morvex {

// The invite token of a link in any accepted form ("preauth=<token>" anywhere,
// morvex://join?token=..., the operator's site /join/<token> or /join?token=...), or with
// allowBare the bare token itself. Never fails.
std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare = false);
std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare,
                                           const QStringList &siteHosts);

// A named method channel between the program and its desktop host.
class MethodChannel {
public:
    // Answers a call of the other side; the answer is sent back.
    using Handler = std::function<QVariant(const QString &method, const QVariant &argument)>;

    virtual ~MethodChannel() = default;
    // Calls a method of the host. Throws when the host has no such channel or method.
    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) = 0;
    // Installs the handler for calls from the host, replacing any previous one.
    virtual void setMethodCallHandler(Handler handler) = 0;
};

// The desktop host's side of "morvex/invite" inside the process: it knows the link the program
// was started with and hands over later links (from a second launch) as "onLink".
class InviteHostChannel final : public MethodChannel {
public:
    static inline const QString kName = QStringLiteral("morvex/invite");

    explicit InviteHostChannel(std::optional<QString> initialLink = std::nullopt)
        : m_initialLink(std::move(initialLink))
    { }

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) override;
    void setMethodCallHandler(Handler handler) override { m_handler = std::move(handler); }

    // Host to program: a call of method with argument; gives the program's answer.
    QVariant callProgram(const QString &method, const QVariant &argument);
    void deliverLink(const QString &link) { callProgram(QStringLiteral("onLink"), link); }

private:
    std::optional<QString> m_initialLink;
    Handler m_handler;
};

// Carries invite links from the host over "morvex/invite".
class InviteLinkBus {
public:
    // channel may be null (a host without the channel); it must outlive the bus.
    explicit InviteLinkBus(MethodChannel *channel) : m_channel(channel) { }

    // The link the program was started with, or none; every failure gives none.
    QCoro::Task<std::optional<QString>> initial();
    // Hands the text of every "onLink" call to listener; other calls are ignored. Every call
    // is answered with none.
    void listen(std::function<void(const QString &link)> listener);

private:
    MethodChannel *m_channel;
};

} // namespace morvex
