/*
 * Gives each event kind a stable printable name. The switch only picks a literal; the prefix and
 * the conversion to QString happen once, after it.
 */
#include "data/network/xmpp_event.h"

namespace morvex {

QString toString(XmppEventType type)
{
    const char *name = nullptr;
    // There is no default label, so a compiler that checks enum switches can warn when a new
    // enumerator has no case here.
    switch (type) {
    case XmppEventType::connected:
        name = "connected";
        break;
    case XmppEventType::disconnected:
        name = "disconnected";
        break;
    case XmppEventType::reconnecting:
        name = "reconnecting";
        break;
    case XmppEventType::authFailed:
        name = "authFailed";
        break;
    case XmppEventType::message:
        name = "message";
        break;
    case XmppEventType::edited:
        name = "edited";
        break;
    case XmppEventType::retracted:
        name = "retracted";
        break;
    case XmppEventType::presence:
        name = "presence";
        break;
    case XmppEventType::chatState:
        name = "chatState";
        break;
    case XmppEventType::delivered:
        name = "delivered";
        break;
    case XmppEventType::displayed:
        name = "displayed";
        break;
    case XmppEventType::subscriptionGranted:
        name = "subscriptionGranted";
        break;
    case XmppEventType::conversationDeleted:
        name = "conversationDeleted";
        break;
    case XmppEventType::keyBackupRequired:
        name = "keyBackupRequired";
        break;
    }
    const QString prefix = QStringLiteral("XmppEventType.");
    // The name is still null when no case matched, for example for 14 cast to the enum, which
    // gives "XmppEventType.14".
    if (!name)
        return prefix + QString::number(static_cast<int>(type));
    return prefix + QLatin1String(name);
}

} // namespace morvex
