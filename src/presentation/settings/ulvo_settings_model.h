#pragma once

#include <QString>

namespace morvex {

// The 23 values of the options window. Of these only languagePref takes effect on its own; the
// others are read where a built feature honours them.
struct UlvoSettingsValues {
    QString connectionMode = QStringLiteral("auto");
    QString host;
    QString port = QStringLiteral("5222");
    QString wsUrl;
    QString proxyType = QStringLiteral("none");
    QString proxyHost;
    QString proxyPort = QStringLiteral("0");
    bool proxyAuth = false;
    QString proxyUser;
    QString proxyPass;
    QString resource = QStringLiteral("morvex-desktop");
    bool launchAtLogin = false;
    QString themePref = QStringLiteral("light");
    QString languagePref = QStringLiteral("system");
    bool desktopNotifs = true;
    bool soundNotifs = true;
    bool previewLinks = true;
    QString autoDownloadMedia = QStringLiteral("wifi");
    bool readReceipts = true;
    QString lastSeen = QStringLiteral("contacts");
    bool encryptDefault = true;
    QString historyDays = QStringLiteral("forever");
    bool checkUpdates = true;

    // The defaults on the service's default host: its WebSocket URL is "wss://", the host and
    // "/xmpp-websocket".
    static UlvoSettingsValues defaults(const QString &defaultHost);
    static QString defaultWsUrl(const QString &defaultHost);

    bool manualConnection() const { return connectionMode == QLatin1String("manual"); }
    // The ten connection and proxy fields back to their defaults; the rest copied.
    UlvoSettingsValues restoreConnectionDefaults(const QString &defaultHost) const;

    bool operator==(const UlvoSettingsValues &) const = default;
};

// The pages of the options window; the order is fixed.
enum class UlvoSettingsTab {
    general,
    appearance,
    notifications,
    messages,
    privacy,
    encryption,
    history,
    connection,
    updates,
    advanced,
    adminUsers,
    adminOnline,
    adminServer,
    adminHost,
};

// The four administration pages, open only to server administrators.
bool isAdminSettingsTab(UlvoSettingsTab tab);

} // namespace morvex
