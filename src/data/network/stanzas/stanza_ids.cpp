/*
 * Writes and reads the ids that travel as child elements of a stanza: the sender's own origin-id
 * and the stanza-id added by a server.
 */
#include "data/network/stanzas/stanza_ids.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::ids {

using xmpp::XmlElement;

XmlElement originElement(const QString &id)
{
    return element(QLatin1String("origin-id"), ns::sid, {{QLatin1String("id"), id}});
}

std::optional<QString> originId(const XmlElement *stanza)
{
    return childId(stanza, "origin-id", ns::sid);
}

std::optional<QString> serverId(const XmlElement *stanza, const QString &ownBareJid)
{
    if (!stanza)
        return std::nullopt;
    std::optional<QString> id;
    for (const XmlElement::Child &child : stanza->children()) {
        const XmlElement *c = &child.element;
        if (child.isText || c->name() != QLatin1String("stanza-id") ||
            c->namespaceUri() != QString(ns::sid))
            continue;
        const QString by = bare(attr(c, "by").value_or(QString()));
        // Only ids assigned by the own account count; one without a "by" is skipped. ownBareJid is
        // compared as given, so it must already be bare. The loop runs on, so the last match wins.
        if (!by.isEmpty() && by.compare(ownBareJid, Qt::CaseInsensitive) == 0)
            id = attr(c, "id");
    }
    return id;
}

} // namespace morvex::stanzas::ids
