/*
 * Builds the requests and the restore mark for deleting conversations, and reads the notices and
 * replies about them. A notice arrives in a message, while confirmation and listed read the IQ
 * replies to deleteRequest and listRequest. Numbers go through decimalLong or spacedLong, so a bad
 * one costs only its own field and not the whole result.
 */
#include "data/network/stanzas/conversation_delete.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::conversationDelete {

namespace {

std::optional<qint64> decimalLong(const std::optional<QString> &s)
{
    if (!s)
        return std::nullopt;
    bool ok = false;
    // Base 10 is fixed, so "010" is 10 and "0x10" fails. A number beyond 64 bits also clears ok
    // and reads as absent.
    const qint64 v = s->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<qint64> spacedLong(const std::optional<QString> &s)
{
    return s ? decimalLong(s->trimmed()) : std::nullopt;
}

} // namespace

xmpp::XmlElement restoreElement()
{
    return element(QLatin1String("conversation-restore"), ns::conversationDelete);
}

std::optional<Notice> notice(const xmpp::XmlElement *message)
{
    const xmpp::XmlElement *deleted =
        findChild(message, QStringLiteral("conversation-deleted"), QString(ns::conversationDelete));
    if (!deleted)
        return std::nullopt;
    return Notice {attr(deleted, "conversation-id"), decimalLong(attr(deleted, "deleted-at")),
                   decimalLong(attr(deleted, "revision"))};
}

xmpp::XmlElement deleteRequest(const QString &id, const QString &ownBareJid, const QString &peer)
{
    xmpp::XmlElement request(QStringLiteral("delete-conversation"), QString(ns::conversationDelete));
    request.setAttribute(QStringLiteral("conversation-id"), peer);
    request.setAttribute(QStringLiteral("scope"), QStringLiteral("both"));
    return iqRequest(xmpp::Iq::Type::Set, id, ownBareJid, request);
}

xmpp::XmlElement listRequest(const QString &id, const QString &ownBareJid)
{
    return iqRequest(
        xmpp::Iq::Type::Get, id, ownBareJid,
        xmpp::XmlElement(QStringLiteral("deleted-conversations-sync"), QString(ns::conversationDelete)));
}

std::optional<Confirmation> confirmation(const xmpp::XmlElement &reply)
{
    const xmpp::XmlElement *deleted =
        findChild(&reply, QStringLiteral("conversation-deleted"), QString(ns::conversationDelete));
    // The element alone confirms the delete; a missing or unreadable revision still gives a
    // Confirmation, with that field empty.
    if (!deleted)
        return std::nullopt;
    return Confirmation {spacedLong(attr(deleted, "revision"))};
}

std::optional<QList<Listed>> listed(const xmpp::XmlElement &reply)
{
    const xmpp::XmlElement *list = findChild(&reply, QStringLiteral("deleted-conversations-sync"),
                                             QString(ns::conversationDelete));
    if (!list)
        return std::nullopt;
    // A list without usable entries returns an empty QList, which callers can tell from nullopt,
    // the reply without a list.
    QList<Listed> out;
    for (const xmpp::XmlElement &item : list->childElements()) {
        if (item.name() != QLatin1String("deleted-conversation"))
            continue;
        const QString id = item.attribute(QStringLiteral("conversation-id"));
        if (id.isEmpty())
            continue;
        // Listed takes the revision before the deletion time, the reverse of Notice. Both have the
        // same type, so swapping them would still compile.
        out.append(Listed {id, spacedLong(attr(&item, "revision")),
                           spacedLong(attr(&item, "deleted-at"))});
    }
    return out;
}

} // namespace morvex::stanzas::conversationDelete
