#pragma once

#include "data/network/xmpp_event.h"

#include <QString>

#include <optional>

namespace morvex {

// The connection as the views show it.
enum class ConnectionStatus { connected, connecting, disconnected };

// The status a state event of the messaging service moves to; none for an event that leaves it
// unchanged (keyBackupRequired, and every kind that is not a connection state).
std::optional<ConnectionStatus> connectionStatusFor(XmppEventType type);

QString toString(ConnectionStatus status);

} // namespace morvex
