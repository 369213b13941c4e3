// Media and voice messages: stored at once, uploaded through an HTTP upload slot, then delivered.
#include "data/network/xmpp_service.h"

namespace morvex { } // namespace morvex
