#pragma once

#include <QException>
#include <QString>

#include <exception>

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

// A failure as the store's callers get it: a StoreError as it is, anything else as a StoreError
// with its text (unknown names a failure that carries none).
inline std::exception_ptr asStoreError(std::exception_ptr e, const char *unknown)
{
    try {
        std::rethrow_exception(e);
    } catch (const StoreError &) {
        return e;
    } catch (const std::exception &x) {
        return std::make_exception_ptr(StoreError(QString::fromUtf8(x.what())));
    } catch (...) {
        return std::make_exception_ptr(StoreError(QString::fromUtf8(unknown)));
    }
}

} // namespace morvex
