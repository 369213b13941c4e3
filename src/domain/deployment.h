#pragma once

#include <QString>

namespace morvex {

// The built-in settings of the deployment this copy was built for.
//
// The default domain is the XMPP domain of the deployment's accounts: a login without a domain
// gets it, the login screen names it, and the program connects to its server.
QString defaultDomain();

} // namespace morvex
