#pragma once

#include "xmpp/xml_element.h"

// Chat markers (XEP-0333): we read the <displayed id/> marker only.
namespace morvex::stanzas::markers {

// The <displayed/> child, or null.
const xmpp::XmlElement *displayed(const xmpp::XmlElement *message);

} // namespace morvex::stanzas::markers
