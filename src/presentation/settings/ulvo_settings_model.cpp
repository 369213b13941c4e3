#include "presentation/settings/ulvo_settings_model.h"

namespace morvex {

QString UlvoSettingsValues::defaultWsUrl(const QString &defaultHost)
{
    return QStringLiteral("wss://") + defaultHost + QStringLiteral("/xmpp-websocket");
}

UlvoSettingsValues UlvoSettingsValues::defaults(const QString &defaultHost)
{
    UlvoSettingsValues v;
    v.host = defaultHost;
    v.wsUrl = defaultWsUrl(defaultHost);
    return v;
}

UlvoSettingsValues UlvoSettingsValues::restoreConnectionDefaults(const QString &defaultHost) const
{
    const UlvoSettingsValues d = defaults(defaultHost);
    UlvoSettingsValues v = *this;
    v.connectionMode = d.connectionMode;
    v.host = d.host;
    v.port = d.port;
    v.wsUrl = d.wsUrl;
    v.proxyType = d.proxyType;
    v.proxyHost = d.proxyHost;
    v.proxyPort = d.proxyPort;
    v.proxyAuth = d.proxyAuth;
    v.proxyUser = d.proxyUser;
    v.proxyPass = d.proxyPass;
    return v;
}

bool isAdminSettingsTab(UlvoSettingsTab tab)
{
    switch (tab) {
    case UlvoSettingsTab::adminUsers:
    case UlvoSettingsTab::adminOnline:
    case UlvoSettingsTab::adminServer:
    case UlvoSettingsTab::adminHost:
        return true;
    default:
        return false;
    }
}

} // namespace morvex
