#pragma once

#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Presence (RFC 6121) with our own status marks: <standard show/> in morvex:standard names a
// status of the catalogue, <xstatus id birthday desc/> (or <xstatus clear="true"/>) in
// morvex:xstatus the extended status.
// Writing: no <show/> for "online"; blank texts are left out; a presence with no status at all
// clears the extended status. A subscription request is a bare <presence to type="subscribe"/>,
// its approval a bare <presence to type="subscribed"/>.
// Reading: a mark's attribute is taken from the first child of that name outside jabber:client,
// whatever its namespace, else from the first child of that name in the mark's namespace; a
// missing attribute reads as absent. The values are the peer's own words: the caller bounds them.
namespace morvex::stanzas::presence {

struct StatusMarks {
    std::optional<QString> standardId;
    std::optional<QString> xstatusId;
    std::optional<QString> xstatusDesc;
    bool birthday = false;
    // The peer cleared its status: an empty standard mark or an xstatus with clear="true".
    bool clear = false;
};

xmpp::XmlElement statusPresence(const std::optional<QString> &show,
                                const std::optional<QString> &standardId,
                                const std::optional<QString> &statusText, bool birthday,
                                const std::optional<QString> &xstatusDesc,
                                const std::optional<QString> &xstatusId);
xmpp::Presence subscribePresence(const QString &to);
xmpp::XmlElement subscribedPresence(const QString &to);

StatusMarks statusMarks(const xmpp::Presence &presence);

} // namespace morvex::stanzas::presence
