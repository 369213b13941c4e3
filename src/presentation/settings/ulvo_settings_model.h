#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace morvex {

class AppLocalizations;
struct UlvoSettingsPatch;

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
    // A copy with every field the patch names replaced; the others copied.
    UlvoSettingsValues copyWith(const UlvoSettingsPatch &patch) const;

    bool operator==(const UlvoSettingsValues &) const = default;
};

// One optional value per field of the options, for copyWith; an absent one keeps the field.
struct UlvoSettingsPatch {
    std::optional<QString> connectionMode;
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> wsUrl;
    std::optional<QString> proxyType;
    std::optional<QString> proxyHost;
    std::optional<QString> proxyPort;
    std::optional<bool> proxyAuth;
    std::optional<QString> proxyUser;
    std::optional<QString> proxyPass;
    std::optional<QString> resource;
    std::optional<bool> launchAtLogin;
    std::optional<QString> themePref;
    std::optional<QString> languagePref;
    std::optional<bool> desktopNotifs;
    std::optional<bool> soundNotifs;
    std::optional<bool> previewLinks;
    std::optional<QString> autoDownloadMedia;
    std::optional<bool> readReceipts;
    std::optional<QString> lastSeen;
    std::optional<bool> encryptDefault;
    std::optional<QString> historyDays;
    std::optional<bool> checkUpdates;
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

// "UlvoSettingsTab." and the tab's name.
QString settingsTabText(UlvoSettingsTab tab);
// The page title of the tab in the language of texts.
QString settingsPaneTitle(UlvoSettingsTab tab, const AppLocalizations &texts);
// The tab's short label in the navigation.
QString settingsTabLabel(UlvoSettingsTab tab, const AppLocalizations &texts);
// The tab's line glyph in the navigation.
QString settingsTabGlyph(UlvoSettingsTab tab);

// A group of the navigation; the English title is its key.
struct UlvoSettingsNavGroup {
    QString title;
    QList<UlvoSettingsTab> tabs;
    bool operator==(const UlvoSettingsNavGroup &) const = default;
};

// The navigation's groups in display order: three for everyone, "Administration" last for
// administrators.
QList<UlvoSettingsNavGroup> ulvoSettingsNavGroupsFor(bool isAdmin);
// The caption the navigation shows for a group, in the language of texts.
QString settingsGroupCaption(const UlvoSettingsNavGroup &group, const AppLocalizations &texts);

// Which inputs of the connection page take edits for the given values.
struct ConnectionEnabledStates {
    bool server = false; // the server box: host, port, WebSocket URL
    bool proxy = false; // the proxy box: type, host, port, authentication
    bool credentials = false; // proxy user name and password
    bool operator==(const ConnectionEnabledStates &) const = default;
};
ConnectionEnabledStates connectionEnabledStates(const UlvoSettingsValues &values);

// Whether the Updates page offers the feedback chat: not to the feedback inbox itself.
bool showFeedbackEntry(const QString &ownLocalPart);

} // namespace morvex
