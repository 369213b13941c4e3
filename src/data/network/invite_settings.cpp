/*
 * Builds the invite settings from the operator domain fixed at compile time and derives the
 * registration URL; the endpoint host is the operator domain unless defined separately.
 */
#include "data/network/invite_settings.h"

#ifndef MORVEX_OPERATOR_DOMAIN
#define MORVEX_OPERATOR_DOMAIN "morvex.example"
#endif
#ifndef MORVEX_INVITE_ENDPOINT_HOST
#define MORVEX_INVITE_ENDPOINT_HOST MORVEX_OPERATOR_DOMAIN
#endif

namespace morvex {

InviteSettings InviteSettings::defaults()
{
    const QString domain = QStringLiteral(MORVEX_OPERATOR_DOMAIN).toLower();
    InviteSettings s;
    s.siteHosts = {domain, QStringLiteral("www.") + domain};
    s.registrationBase =
        QUrl(QStringLiteral("https://") + QStringLiteral(MORVEX_INVITE_ENDPOINT_HOST));
    return s;
}

QUrl InviteSettings::registrationUrl() const
{
    QUrl url = registrationBase;
    // Whatever path, query or fragment registrationBase carries is dropped.
    url.setPath(QStringLiteral("/morvex-invite/register"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace morvex
