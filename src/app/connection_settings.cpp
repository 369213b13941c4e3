#include "app/connection_settings.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace morvex {

namespace {

const QString kEndpointVariable = QStringLiteral("MORVEX_DEV_XMPP_ENDPOINT");
const QString kCaFileVariable = QStringLiteral("MORVEX_DEV_CA_FILE");
const QString kInviteEndpointVariable = QStringLiteral("MORVEX_DEV_INVITE_ENDPOINT");

} // namespace

ConnectionSettings ConnectionSettings::fromVariables(const QProcessEnvironment &env)
{
    ConnectionSettings s;
    const QUrl endpoint(env.value(kEndpointVariable), QUrl::StrictMode);
    if (endpoint.isValid() && !endpoint.host().isEmpty())
        s.endpoint = endpoint;
    s.caFile = env.value(kCaFileVariable);
    // The password travels to it: nothing but https is taken.
    const QUrl invite(env.value(kInviteEndpointVariable), QUrl::StrictMode);
    if (invite.isValid() && invite.scheme() == u"https" && !invite.host().isEmpty())
        s.registrationBase = invite;
    return s;
}

ConnectionSettings ConnectionSettings::fromEnvironment()
{
#ifdef MORVEX_DEV_SETTINGS
    return fromVariables(QProcessEnvironment::systemEnvironment());
#else
    return {};
#endif
}

QUrl ConnectionSettings::endpointFor(const QString &host) const
{
    return endpoint ? *endpoint : defaultEndpointFor(host);
}

bool ConnectionSettings::installTrust() const
{
    if (caFile.isEmpty())
        return true;
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(caFile);
    if (certs.isEmpty())
        return false;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(conf);
    return true;
}

QUrl defaultEndpointFor(const QString &host)
{
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(host);
    url.setPort(443);
    url.setPath(QStringLiteral("/xmpp-websocket"));
    return url;
}

std::optional<QUrl> uploadOriginOf(const QUrl &endpoint)
{
    const QString scheme = endpoint.scheme().toLower();
    QUrl origin;
    if (scheme == u"wss" || scheme == u"https")
        origin.setScheme(QStringLiteral("https"));
    else if (scheme == u"ws" || scheme == u"http")
        origin.setScheme(QStringLiteral("http"));
    else
        return std::nullopt;
    if (endpoint.host().isEmpty())
        return std::nullopt;
    origin.setHost(endpoint.host());
    origin.setPort(endpoint.port(origin.scheme() == u"https" ? 443 : 80));
    return origin;
}

FetchPolicy mediaFetchPolicy(const ConnectionSettings &connection)
{
    if (!connection.endpoint)
        return FetchPolicy::standard();
    const QString host = connection.endpoint->host();
    const QHostAddress address(host);
    const bool local = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        (!address.isNull() && classifyAddress(address) == AddressClass::Loopback);
    const std::optional<QUrl> origin = uploadOriginOf(*connection.endpoint);
    if (!local || !origin)
        return FetchPolicy::standard();
    return FetchPolicy::allowingLoopbackOrigin(*origin);
}

QString endpointDisplayText(const QUrl &endpoint)
{
    QUrl shown = endpoint;
    const QString scheme = endpoint.scheme().toLower();
    const int usual = scheme == u"wss" || scheme == u"https" ? 443
        : scheme == u"ws" || scheme == u"http"               ? 80
                                                             : -1;
    if (usual != -1 && endpoint.port() == usual)
        shown.setPort(-1);
    // Whatever came with the URL besides where it leads is not shown.
    return shown.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace morvex
