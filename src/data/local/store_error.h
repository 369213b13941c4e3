#pragma once

#include <QException>
#include <QString>

namespace morvex {

// Failure of the account store (closed database, SQL error, malformed side file). It crosses the
// database worker thread through QFuture, hence QException.
class StoreError : public QException {
public:
    explicit StoreError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    { }
    void raise() const override { throw *this; }
    StoreError *clone() const override { return new StoreError(*this); }
    const char *what() const noexcept override { return m_utf8.constData(); }
    QString message() const { return m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace morvex
