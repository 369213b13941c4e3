/*
 * Maps messaging events to the three-way connection status and each status to a fixed lower-case
 * word, so a failed login reads the same as a lost connection.
 */
#include "presentation/chat_bloc/connection_status.h"

namespace morvex {

std::optional<ConnectionStatus> connectionStatusFor(XmppEventType type)
{
    switch (type) {
    case XmppEventType::connected:
        return ConnectionStatus::connected;
    case XmppEventType::reconnecting:
        return ConnectionStatus::connecting;
    case XmppEventType::disconnected:
    case XmppEventType::authFailed:
        return ConnectionStatus::disconnected;
    default:
        return std::nullopt;
    }
}

QString toString(ConnectionStatus status)
{
    switch (status) {
    case ConnectionStatus::connected:
        return QStringLiteral("connected");
    case ConnectionStatus::connecting:
        return QStringLiteral("connecting");
    case ConnectionStatus::disconnected:
        break;
    }
    // The disconnected case breaks out to here, which also gives a value outside the enumeration a
    // word.
    return QStringLiteral("disconnected");
}

} // namespace morvex
