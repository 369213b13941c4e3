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
    const qint64 v = s->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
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

} // namespace morvex::stanzas::conversationDelete
