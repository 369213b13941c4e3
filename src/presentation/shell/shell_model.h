#pragma once

#include "data/local/ui_prefs_store.h"
#include "domain/workspace/workspace_records.h"
#include "presentation/settings/ulvo_settings_model.h"
#include "presentation/widgets/ulvo_shell_view.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace morvex {

// The state that the signed-in window's panes share, and its transitions as plain functions, so
// that every rule can be checked without a window.
struct ShellModel {
    UlvoShellView view = UlvoShellView::messages;
    UlvoSettingsTab settingsTab = UlvoSettingsTab::connection;
    UlvoSettingsValues settingsValues;
    std::optional<UlvoSettingsValues> settingsDraft;
    bool settingsPageOpen = false; // phones: the options page lies over the navigation
    bool isAdmin = false;
    QString searchText;
    TreeCollapse treeCollapse = TreeCollapse::defaults();
    bool railDrawerOpen = false;
    bool showDemoChrome = false;
    std::optional<WorkspaceSelection> workspaceSelection;
    int inviteRequests = 0; // never lowered
    int findRequests = 0; // raised to ask the open chat pane to open its search
    bool paletteOpen = false;

    // The values the options pane shows: the draft, or the committed values without one.
    const UlvoSettingsValues &shownSettings() const
    {
        return settingsDraft ? *settingsDraft : settingsValues;
    }

    bool operator==(const ShellModel &) const = default;
};

// What a transition asks of the world around the model, in this order after the update.
struct ShellEffects {
    bool probeAdmin = false;
    bool closeChat = false;
    std::optional<QString> language; // the saved language preference for onLanguage
    bool storeDemoChrome = false;
    bool storeTreeCollapse = false;
    bool operator==(const ShellEffects &) const = default;
};

// Switches the view. Demo views are refused while the demo chrome is off; a workspace view on a
// wider window opens the section's first unread item (else its first item) and marks it read.
ShellEffects shellGo(ShellModel &m, UlvoShellView view, bool phone, WorkspaceRepository *repo);
// Opens an item of the current workspace view.
ShellEffects shellSelectWorkspace(ShellModel &m, const QString &id, WorkspaceRepository *repo);

enum class CloseDetailAction { StackClose, CloseChat, ClearSelection, Nothing };
// Closes the open chat or item: through the phone chat stack when it can close, else the chat
// in the messages view, else the workspace selection.
CloseDetailAction shellCloseActiveDetail(ShellModel &m, bool stackCanClose);

// Administration tabs are ignored unless the user is an administrator.
void shellSelectSettingsTab(ShellModel &m, UlvoSettingsTab tab, bool phone);
ShellEffects shellSaveSettings(ShellModel &m);
// Drops the draft and returns to messages; also for the feedback chat and palette chats.
void shellCancelSettings(ShellModel &m);
// store false when applying a loaded value.
ShellEffects shellSetShowDemoChrome(ShellModel &m, bool on, bool store = true);
ShellEffects shellToggleTreeGroup(ShellModel &m, const QString &groupId);
ShellEffects shellOpenInvite(ShellModel &m);
// Before a chat opened from the palette: draft dropped, back to messages, selection and search
// cleared.
void shellOpenPaletteChat(ShellModel &m);
// "Message" on a workspace contact.
void shellOpenContactChat(ShellModel &m);

// What an activated palette item asks for.
struct PaletteAction {
    enum class Kind { None, NewChat, Feedback, Find, Go, Invite, SelectChat, CreateChat };
    Kind kind = Kind::None;
    UlvoShellView view = UlvoShellView::messages; // for Go
    QString jid; // for SelectChat and CreateChat
    bool operator==(const PaletteAction &) const = default;
};
PaletteAction parsePaletteActivation(const QString &id);

// The rail's badges over the conversations' unread counts: the sum (not capped) and the number
// of conversations with unread messages.
struct ShellBadges {
    qint64 messages = 0;
    qint64 contacts = 0;
    bool operator==(const ShellBadges &) const = default;
};
ShellBadges shellBadges(const QList<qint64> &unreadCounts);

// The text after the last "@", and the text before the first "@" (the whole JID without one).
QString ownDomainOf(const QString &bareJid);
QString ownLocalPartOf(const QString &bareJid);
// A stored JID without "@" gets "@" and the own domain.
QString completeWithDomain(const QString &jid, const QString &domain);

} // namespace morvex
