#pragma once

#include "xmpp/xml_element.h"

// Message processing hints (XEP-0334): we write <store/> so that the server archives a message
// that has no body of its own. Nothing is read.
namespace morvex::stanzas::hints {

xmpp::XmlElement storeElement();

} // namespace morvex::stanzas::hints
