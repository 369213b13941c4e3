#pragma once

// The host's end of the "morvex/push" method channel: a method name and one argument each way
// (none, a text, an integer, a number or a map with text keys), answered with a result or an
// error.

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace morvex {

// An error answer of the host (or, inward, of the program) to a channel call.
class PushChannelError : public std::runtime_error {
public:
    PushChannelError(QString code, QString message)
        : std::runtime_error((code + QLatin1Char(' ') + message).toStdString()),
          m_code(std::move(code)), m_message(std::move(message))
    { }
    QString code() const { return m_code; }
    QString message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

class PushHost {
public:
    // Receives the host's calls; an exception becomes the host's error answer.
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

    virtual ~PushHost() = default;

    // One call to the host. Throws PushChannelError for an error answer; any other exception is
    // a failure of the channel itself.
    virtual QCoro::Task<QVariant> invoke(QString method, QVariant argument) = 0;
    // Installs the receiver of the host's calls (replacing any earlier one).
    virtual void setHandler(Handler handler) = 0;
};

} // namespace morvex
