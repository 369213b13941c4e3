#pragma once

#include "async/scheduler.h"
#include "data/network/invite_settings.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QString>

#include <exception>

namespace morvex {

// The registration endpoint refused: error is its reason ("invalid_token", "username_taken",
// "weak_password", "invalid_username", or "failed" for anything else).
class InviteRegisterException : public std::exception {
public:
    explicit InviteRegisterException(QString error);
    QString error() const { return m_error; }
    // "InviteRegisterException(<error>)"
    QString toString() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_error;
    QByteArray m_what;
};

// No full answer from an HTTP endpoint: a network error or the time limit. The text names the
// failure only, never the request.
class HttpRequestException : public std::exception {
public:
    HttpRequestException(QNetworkReply::NetworkError code, QString message, bool timedOut);
    QNetworkReply::NetworkError code() const { return m_code; }
    bool isTimeout() const { return m_timedOut; }
    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QNetworkReply::NetworkError m_code;
    QString m_message;
    bool m_timedOut;
    QByteArray m_what;
};

// Creates an account with a one-time invite token at the operator's endpoint and gives the new
// account's JID. Throws InviteRegisterException when the endpoint refuses and
// HttpRequestException when no full answer arrives within the limit.
QCoro::Task<QString> registerWithInvite(QString username, QString password, QString token,
                                        InviteSettings settings = InviteSettings::defaults(),
                                        Scheduler &scheduler = Scheduler::system());

} // namespace morvex
