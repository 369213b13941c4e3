/*
 * Makes an empty store hint, with no attributes, for a message to carry.
 */
#include "data/network/stanzas/hints.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::hints {

xmpp::XmlElement storeElement()
{
    return element(QLatin1String("store"), ns::hints);
}

} // namespace morvex::stanzas::hints
