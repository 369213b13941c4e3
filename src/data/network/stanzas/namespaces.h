/*
 * Keeps one spelling of each namespace for writers and readers alike. The values are compile-time
 * Latin-1 views, so code that needs a QString converts them, as the child lookups do. Matching is
 * by the exact string, including any version at the end, so a changed digit stops us recognising
 * what peers send.
 */
#pragma once

#include <QString>

// Namespaces of the message stanzas we write and read; each extension's unit beside this file
// builds and reads its own.
namespace morvex::ns {

// The stream's default namespace, which toText takes as already declared.
inline constexpr QLatin1String client {"jabber:client"};
// Our own namespace, not a registered XMPP one.
inline constexpr QLatin1String media {"morvex:media"};
inline constexpr QLatin1String reply {"urn:xmpp:message-reply:0"};
inline constexpr QLatin1String correct {"urn:xmpp:message-correct:0"};
inline constexpr QLatin1String sid {"urn:xmpp:sid:0"};
inline constexpr QLatin1String conversationDelete {"urn:yourapp:conversation-delete:1"};
inline constexpr QLatin1String receipts {"urn:xmpp:receipts:0"};
inline constexpr QLatin1String openpgp {"urn:xmpp:openpgp:0"};
inline constexpr QLatin1String senderCopy {"urn:morvex:sender-copy:0"};
inline constexpr QLatin1String eme {"urn:xmpp:eme:0"};
inline constexpr QLatin1String hints {"urn:xmpp:hints"};
inline constexpr QLatin1String forward {"urn:xmpp:forward:0"};
inline constexpr QLatin1String retract {"urn:xmpp:message-retract:1"};
inline constexpr QLatin1String mam {"urn:xmpp:mam:2"};
inline constexpr QLatin1String carbons {"urn:xmpp:carbons:2"};
inline constexpr QLatin1String chatMarkers {"urn:xmpp:chat-markers:0"};
inline constexpr QLatin1String chatStates {"http://jabber.org/protocol/chatstates"};
// A separate string from the one above; an element in one does not match a lookup for the other.
inline constexpr QLatin1String chatStatesAlt {"urn:xmpp:chatstates"};
inline constexpr QLatin1String delay {"urn:xmpp:delay"};

} // namespace morvex::ns
