#pragma once

#include "xmpp/xml_element.h"

#include <QString>

// Chat markers (XEP-0333): we write and read the <displayed id/> marker only.
namespace morvex::stanzas::markers {

// A chat message (with its own id) saying the message messageId was displayed.
xmpp::XmlElement displayedStanza(const QString &to, const QString &id, const QString &messageId);

// The <displayed/> child, or null.
const xmpp::XmlElement *displayed(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::markers
