#pragma once

#include <QString>

#include <stdexcept>

namespace morvex {

// An operation of the messaging service that cannot go on in the current state ("message still
// on wire queue", "pgp not ready", ...). Never carries message content or key material.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString &message) : std::runtime_error(message.toStdString()) { }
    QString message() const { return QString::fromStdString(what()); }
};

// For guarded(...).orThrow(): what an operation that promises an answer or a StateError tells
// its caller when the service closes under it.
[[noreturn]] inline void raiseServiceGone()
{
    throw StateError(QStringLiteral("service gone"));
}

} // namespace morvex
