#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Message archive results (XEP-0313): a <result id queryid/> holding one archived message,
// forwarded with the archive's delay stamp.
// Reading: the result's id is the server's id of the message, whatever the copy inside says.
// Only the account itself may send results; the caller drops them from anyone else.
namespace morvex::stanzas::archive {

struct Result {
    std::optional<QString> id;
    std::optional<QString> queryId;
    // The archived message; null when the result holds none.
    const xmpp::XmlElement *message = nullptr;
    // When the archive stored it, in milliseconds since the epoch.
    std::optional<qint64> stamp;
};

std::optional<Result> find(const xmpp::XmlElement *stanza);

} // namespace morvex::stanzas::archive
