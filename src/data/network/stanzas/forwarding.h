#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Stanza forwarding (XEP-0297): <forwarded/> holding a copy of a message; carbons and archive
// results carry their message the same way.
// Writing: the copy keeps its stanza id (else its local id) and first sender, with text, media,
// reply and its local id as origin-id.
// Reading: the first <message/> (in any namespace) of the first <forwarded/>.
namespace morvex {

// A stored message as copied into a forward.
struct ForwardedCopy {
    std::optional<QString> stanzaId;
    QString localId;
    // The first sender's bare JID: the receiver names the forward after it.
    std::optional<QString> from;
    std::optional<QString> body;
    std::optional<QString> attachmentUrl;
    std::optional<QString> attachmentMime;
    std::optional<int> attachmentWidth;
    std::optional<int> attachmentHeight;
    std::optional<QString> replyToStanzaId;
};

namespace stanzas::forwarding {

// `<forwarded xmlns="urn:xmpp:forward:0">` holding the copy; `recipient` goes into its reply.
xmpp::XmlElement element(const ForwardedCopy &copy, const QString &recipient);
// The <forwarded/> child, or null.
const xmpp::XmlElement *find(const xmpp::XmlElement *element);
// The message inside the element's <forwarded/>, or null.
const xmpp::XmlElement *message(const xmpp::XmlElement *element);

} // namespace stanzas::forwarding
} // namespace morvex
