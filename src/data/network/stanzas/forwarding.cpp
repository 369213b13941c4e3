/*
 * Wraps a stored message for forwarding and finds the message inside a received wrapper. The
 * writer fills an inner message with parts built by the media, reply and id units, then moves it
 * into the wrapper.
 */
#include "data/network/stanzas/forwarding.h"

#include "data/network/stanzas/media.h"
#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"
#include "data/network/stanzas/reply.h"
#include "data/network/stanzas/stanza_ids.h"

namespace morvex::stanzas::forwarding {

using xmpp::XmlElement;

XmlElement element(const ForwardedCopy &copy, const QString &recipient)
{
    const bool hasStanzaId = copy.stanzaId && !copy.stanzaId->isEmpty();
    // An empty stanza id counts as absent, so the inner message then takes the local id.
    const QString innerId = hasStanzaId ? *copy.stanzaId : copy.localId;
    XmlElement inner = stanzas::element(
        QLatin1String("message"), ns::client,
        {{QLatin1String("type"), QStringLiteral("chat")}, {QLatin1String("id"), innerId}});
    if (copy.from && !copy.from->isEmpty())
        inner.setAttribute(QStringLiteral("from"), *copy.from);
    if (copy.body && !copy.body->isEmpty())
        inner.appendChild(bodyElement(ns::client, *copy.body));
    // MIME type and size travel only on the media element, so without a URL they are left out.
    if (copy.attachmentUrl)
        inner.appendChild(mediaElement(*copy.attachmentUrl, copy.attachmentMime,
                                       copy.attachmentWidth, copy.attachmentHeight));
    if (copy.replyToStanzaId && !copy.replyToStanzaId->isEmpty())
        inner.appendChild(reply::element(recipient, *copy.replyToStanzaId));
    // When the stanza id took the id attribute, this is the only place the local id is kept.
    inner.appendChild(ids::originElement(copy.localId));
    XmlElement f = stanzas::element(QLatin1String("forwarded"), ns::forward);
    f.appendChild(std::move(inner));
    return f;
}

const XmlElement *find(const XmlElement *element)
{
    return findChild(element, QStringLiteral("forwarded"), QString(ns::forward));
}

const XmlElement *message(const XmlElement *element)
{
    // No null check is needed: findChild answers null for a missing wrapper.
    return findChild(find(element), QStringLiteral("message"));
}

} // namespace morvex::stanzas::forwarding
