#include "data/network/stanzas/archive.h"

#include "data/network/stanzas/delay.h"
#include "data/network/stanzas/forwarding.h"
#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::archive {

std::optional<Result> find(const xmpp::XmlElement *stanza)
{
    const xmpp::XmlElement *result = findChild(stanza, QStringLiteral("result"), QString(ns::mam));
    if (!result)
        return std::nullopt;
    const xmpp::XmlElement *forwarded = forwarding::find(result);
    return Result {attr(result, "id"), attr(result, "queryid"), forwarding::message(result),
                   delay::stampOf(forwarded)};
}

} // namespace morvex::stanzas::archive
