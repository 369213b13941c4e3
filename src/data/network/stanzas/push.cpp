/*
 * Builds two set requests, one registering a device token and one reporting a conversation as
 * read, each handed to iqRequest() without a recipient.
 */
#include "data/network/stanzas/push.h"

#include "data/network/stanzas/message.h"

#include <algorithm>

namespace morvex::stanzas::push {

xmpp::XmlElement registerRequest(const QString &id, const QString &token, bool sandbox)
{
    const QString n(ns);
    xmpp::XmlElement r(QStringLiteral("register"), n);
    r.appendChild(textElement(QStringLiteral("token"), n, token));
    r.appendChild(textElement(QStringLiteral("platform"), n, QStringLiteral("unknown")));
    // The flag is written in both cases, so false is stated and not left out.
    r.appendChild(textElement(QStringLiteral("sandbox"), n,
                              sandbox ? QStringLiteral("true") : QStringLiteral("false")));
    return iqRequest(xmpp::Iq::Type::Set, id, std::nullopt, r);
}

// jid and id are both strings and id comes last here, unlike in registerRequest(); swapped
// arguments would still compile.
xmpp::XmlElement syncReadRequest(int badge, const QString &jid, const QString &id)
{
    const QString n(ns);
    xmpp::XmlElement read(QStringLiteral("read"), n);
    read.setAttribute(QStringLiteral("jid"), jid);
    // -3 is sent as "0" and 12000 as "9999".
    read.setAttribute(QStringLiteral("badge"), QString::number(std::clamp(badge, 0, 9999)));
    xmpp::XmlElement sync(QStringLiteral("sync"), n);
    sync.appendChild(std::move(read));
    return iqRequest(xmpp::Iq::Type::Set, id, std::nullopt, sync);
}

} // namespace morvex::stanzas::push
