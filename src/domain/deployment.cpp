#include "domain/deployment.h"

#ifndef MORVEX_DEFAULT_DOMAIN
#define MORVEX_DEFAULT_DOMAIN "morvex.example"
#endif

namespace morvex {

QString defaultDomain()
{
    return QStringLiteral(MORVEX_DEFAULT_DOMAIN).trimmed().toLower();
}

} // namespace morvex
