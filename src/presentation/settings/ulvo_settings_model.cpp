/*
 * Holds the rules behind the settings window without any widgets: default and patched values, the
 * texts and glyphs of each tab, the navigation groups and which connection inputs take edits. The
 * value functions are const and return changed copies, so a caller has to store the result. Tabs
 * are looked up by enum position in two tables and by switch elsewhere, so a new tab has to be
 * added in each of these places and to a navigation group.
 */
#include "presentation/settings/ulvo_settings_model.h"

#include "presentation/i18n/app_localizations.h"

namespace morvex {

// The host goes in as given, so it must come without a scheme or path.
QString UlvoSettingsValues::defaultWsUrl(const QString &defaultHost)
{
    return QStringLiteral("wss://") + defaultHost + QStringLiteral("/xmpp-websocket");
}

UlvoSettingsValues UlvoSettingsValues::defaults(const QString &defaultHost)
{
    // Fields not set here keep the initial values from the struct, such as port "5222" and mode
    // "auto".
    UlvoSettingsValues v;
    v.host = defaultHost;
    v.wsUrl = defaultWsUrl(defaultHost);
    return v;
}

// The fields are listed by hand: a new connection field missing here would survive the reset. Mode
// returns to "auto", so connectionEnabledStates then gives false for all three boxes. The resource
// is kept.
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

// Presence decides, not the value: a patch holding false or an empty string overwrites the field,
// while an absent one leaves it. A field without its own test here would be ignored silently.
UlvoSettingsValues UlvoSettingsValues::copyWith(const UlvoSettingsPatch &p) const
{
    UlvoSettingsValues v = *this;
    if (p.connectionMode)
        v.connectionMode = *p.connectionMode;
    // Fields do not follow each other: a new host leaves wsUrl on the old one unless the patch
    // names both.
    if (p.host)
        v.host = *p.host;
    if (p.port)
        v.port = *p.port;
    if (p.wsUrl)
        v.wsUrl = *p.wsUrl;
    if (p.proxyType)
        v.proxyType = *p.proxyType;
    if (p.proxyHost)
        v.proxyHost = *p.proxyHost;
    if (p.proxyPort)
        v.proxyPort = *p.proxyPort;
    if (p.proxyAuth)
        v.proxyAuth = *p.proxyAuth;
    if (p.proxyUser)
        v.proxyUser = *p.proxyUser;
    if (p.proxyPass)
        v.proxyPass = *p.proxyPass;
    if (p.resource)
        v.resource = *p.resource;
    if (p.launchAtLogin)
        v.launchAtLogin = *p.launchAtLogin;
    if (p.themePref)
        v.themePref = *p.themePref;
    if (p.languagePref)
        v.languagePref = *p.languagePref;
    if (p.desktopNotifs)
        v.desktopNotifs = *p.desktopNotifs;
    if (p.soundNotifs)
        v.soundNotifs = *p.soundNotifs;
    if (p.previewLinks)
        v.previewLinks = *p.previewLinks;
    if (p.autoDownloadMedia)
        v.autoDownloadMedia = *p.autoDownloadMedia;
    if (p.readReceipts)
        v.readReceipts = *p.readReceipts;
    if (p.lastSeen)
        v.lastSeen = *p.lastSeen;
    if (p.encryptDefault)
        v.encryptDefault = *p.encryptDefault;
    if (p.historyDays)
        v.historyDays = *p.historyDays;
    if (p.checkUpdates)
        v.checkUpdates = *p.checkUpdates;
    return v;
}

QString settingsTabText(UlvoSettingsTab tab)
{
    // The order must match the enum, since the tab's number is the index: encryption is 5 and
    // gives "UlvoSettingsTab.encryption". There is no range check, so a tab added to the enum
    // needs its entry here.
    static const char *const names[] = {"general", "appearance", "notifications", "messages", "privacy", "encryption", "history", "connection", "updates", "advanced", "adminUsers", "adminOnline", "adminServer", "adminHost"};
    return QStringLiteral("UlvoSettingsTab.") + QLatin1String(names[int(tab)]);
}

QString settingsPaneTitle(UlvoSettingsTab tab, const AppLocalizations &t)
{
    // Having no default lets the compiler warn about a tab without a title. The empty string at
    // the end is reached just for a value outside the enum.
    switch (tab) {
    case UlvoSettingsTab::general:
        return t.settingsTitle_general();
    case UlvoSettingsTab::appearance:
        return t.settingsTitle_appearance();
    case UlvoSettingsTab::notifications:
        return t.settingsTitle_notifications();
    case UlvoSettingsTab::messages:
        return t.settingsTitle_messages();
    case UlvoSettingsTab::privacy:
        return t.settingsTitle_privacy();
    case UlvoSettingsTab::encryption:
        return t.settingsTitle_encryption();
    case UlvoSettingsTab::history:
        return t.settingsTitle_history();
    case UlvoSettingsTab::connection:
        return t.settingsTitle_connection();
    case UlvoSettingsTab::updates:
        return t.settingsTitle_updates();
    case UlvoSettingsTab::advanced:
        return t.settingsTitle_advanced();
    case UlvoSettingsTab::adminUsers:
        return t.settingsTitle_adminUsers();
    case UlvoSettingsTab::adminOnline:
        return t.settingsTitle_adminOnline();
    case UlvoSettingsTab::adminServer:
        return t.settingsTitle_adminServer();
    case UlvoSettingsTab::adminHost:
        return t.settingsTitle_adminHost();
    }
    return {};
}

// Built like settingsPaneTitle but from the separate settingsTab_ texts, so a new tab needs both.
QString settingsTabLabel(UlvoSettingsTab tab, const AppLocalizations &t)
{
    switch (tab) {
    case UlvoSettingsTab::general:
        return t.settingsTab_general();
    case UlvoSettingsTab::appearance:
        return t.settingsTab_appearance();
    case UlvoSettingsTab::notifications:
        return t.settingsTab_notifications();
    case UlvoSettingsTab::messages:
        return t.settingsTab_messages();
    case UlvoSettingsTab::privacy:
        return t.settingsTab_privacy();
    case UlvoSettingsTab::encryption:
        return t.settingsTab_encryption();
    case UlvoSettingsTab::history:
        return t.settingsTab_history();
    case UlvoSettingsTab::connection:
        return t.settingsTab_connection();
    case UlvoSettingsTab::updates:
        return t.settingsTab_updates();
    case UlvoSettingsTab::advanced:
        return t.settingsTab_advanced();
    case UlvoSettingsTab::adminUsers:
        return t.settingsTab_adminUsers();
    case UlvoSettingsTab::adminOnline:
        return t.settingsTab_adminOnline();
    case UlvoSettingsTab::adminServer:
        return t.settingsTab_adminServer();
    case UlvoSettingsTab::adminHost:
        return t.settingsTab_adminHost();
    }
    return {};
}

QString settingsTabGlyph(UlvoSettingsTab tab)
{
    // Indexed by enum order like the names above: connection is 7 and gives "plug".
    static const char *const glyphs[] = {"wrench", "palette", "bell", "image", "eye-off", "shield-check", "history", "plug", "download", "settings", "users", "radio", "server", "hard-drive"};
    return QLatin1String(glyphs[int(tab)]);
}

QList<UlvoSettingsNavGroup> ulvoSettingsNavGroupsFor(bool isAdmin)
{
    using T = UlvoSettingsTab;
    // Built on the first call and shared by later ones. The titles stay in English because they
    // serve as keys; settingsGroupCaption supplies the translated text.
    static const QList<UlvoSettingsNavGroup> base {
        {QStringLiteral("Customization"), {T::general, T::appearance, T::notifications, T::messages}},
        {QStringLiteral("Privacy & Security"), {T::privacy, T::encryption, T::history}},
        {QStringLiteral("Advanced"), {T::connection, T::updates, T::advanced}},
    };
    if (!isAdmin)
        return base;
    // Administration is appended to a copy, so the shared list keeps its three groups for the next
    // caller who is no administrator.
    QList<UlvoSettingsNavGroup> groups = base;
    groups.append({QStringLiteral("Administration"),
                   {T::adminUsers, T::adminOnline, T::adminServer, T::adminHost}});
    return groups;
}

// Administration is known by its title, the next two by a tab they contain, and whatever is left
// gets the Advanced caption. Moving general or privacy to another group therefore moves the
// caption with it.
QString settingsGroupCaption(const UlvoSettingsNavGroup &group, const AppLocalizations &t)
{
    if (group.title == QLatin1String("Administration"))
        return t.settingsGroupAdministration();
    if (group.tabs.contains(UlvoSettingsTab::general))
        return t.settingsGroupCustomization();
    if (group.tabs.contains(UlvoSettingsTab::privacy))
        return t.settingsGroupPrivacy();
    return t.settingsGroupAdvanced();
}

// Server and proxy inputs open together in manual mode; credentials also need proxyAuth. In "auto"
// with proxyAuth on, all three are false. proxyType is not consulted, so "none" does not close the
// proxy box.
ConnectionEnabledStates connectionEnabledStates(const UlvoSettingsValues &v)
{
    const bool manual = v.manualConnection();
    return {manual, manual, manual && v.proxyAuth};
}

bool showFeedbackEntry(const QString &ownLocalPart)
{
    // Ignores case, so "Feedback" gives false too. It compares the whole string and expects the
    // local part alone: a full address would not match and would give true.
    return ownLocalPart.toLower() != QLatin1String("feedback");
}

// Sorts tabs and does not look at the user's rights. An administration tab added to the enum
// counts as an ordinary one until it is listed here.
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
