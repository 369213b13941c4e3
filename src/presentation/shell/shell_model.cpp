/*
 * Changes the ShellModel in place and hands back what the caller still has to do, such as closing
 * the chat or storing a preference. The model is therefore already in its new state when the
 * effects are carried out. Marking workspace items read is the exception: it goes straight to the
 * repository, which may be null. Leaving settings by save, cancel or a palette chat runs through
 * one shared reset, while the view switch branches off for workspace sections.
 */
#include "presentation/shell/shell_model.h"

#include "domain/jid_helpers.h"

namespace morvex {

namespace {

// Picks the item to open: with the first item read and the next two unread, it is the second; with
// none unread, the first. Phones get no selection and nothing is marked read, so the section
// starts on its list.
ShellEffects switchToWorkspace(ShellModel &m, WorkspaceKind kind, bool phone,
                               WorkspaceRepository *repo)
{
    ShellEffects fx;
    fx.closeChat = true;
    m.searchText.clear();
    std::optional<WorkspaceSelection> selection;
    if (!phone && repo) {
        const QList<WorkspaceItemPtr> items = repo->itemsFor(kind);
        WorkspaceItemPtr pick;
        for (const WorkspaceItemPtr &item : items) {
            if (item && item->unread()) {
                pick = item;
                break;
            }
        }
        if (!pick && !items.isEmpty())
            pick = items.first();
        // An empty section leaves pick null, and the selection is then cleared rather than kept
        // from the previous section.
        if (pick) {
            selection = WorkspaceSelection {kind, pick->id};
            repo->markRead(kind, pick->id);
        }
    }
    m.view = shellViewFor(kind);
    m.workspaceSelection = selection;
    return fx;
}

// Leaves the workspace selection and the search text alone; callers that need them cleared do so
// themselves.
void resetToMessages(ShellModel &m)
{
    m.settingsDraft.reset();
    m.settingsTab = UlvoSettingsTab::connection;
    m.settingsPageOpen = false;
    m.view = UlvoShellView::messages;
}

} // namespace

ShellEffects shellGo(ShellModel &m, UlvoShellView view, bool phone, WorkspaceRepository *repo)
{
    ShellEffects fx;
    // A refused view returns empty effects and leaves the model untouched, so even the rail drawer
    // stays open.
    if (!m.showDemoChrome && isDemoChrome(view))
        return fx;
    m.railDrawerOpen = false;
    if (view == UlvoShellView::settings)
        fx.probeAdmin = true;
    if (const auto kind = workspaceKind(view)) {
        const ShellEffects ws = switchToWorkspace(m, *kind, phone, repo);
        fx.closeChat = ws.closeChat;
        return fx;
    }
    m.view = view;
    if (view == UlvoShellView::settings) {
        // A draft that already exists is kept, so choosing settings again doesn't discard unsaved
        // edits.
        if (!m.settingsDraft)
            m.settingsDraft = m.settingsValues;
        // Phones begin at the navigation and open a page on selecting a tab; wider windows show
        // both at once.
        m.settingsPageOpen = !phone;
    }
    m.workspaceSelection.reset();
    m.searchText.clear();
    // Going to messages keeps the open chat; every other view asks for it to be closed.
    fx.closeChat = view != UlvoShellView::messages;
    return fx;
}

// Does nothing outside a workspace view. The id is taken as given, without a look-up in the
// repository.
ShellEffects shellSelectWorkspace(ShellModel &m, const QString &id, WorkspaceRepository *repo)
{
    ShellEffects fx;
    const auto kind = workspaceKind(m.view);
    if (!kind)
        return fx;
    if (repo)
        repo->markRead(*kind, id);
    m.workspaceSelection = WorkspaceSelection {*kind, id};
    fx.closeChat = true;
    return fx;
}

// The order matters: a stack that can close wins in any view, and the model then stays unchanged.
// Only ClearSelection has already been carried out on return; the caller acts on the other
// results.
CloseDetailAction shellCloseActiveDetail(ShellModel &m, bool stackCanClose)
{
    if (stackCanClose)
        return CloseDetailAction::StackClose;
    if (m.view == UlvoShellView::messages)
        return CloseDetailAction::CloseChat;
    if (m.workspaceSelection) {
        m.workspaceSelection.reset();
        return CloseDetailAction::ClearSelection;
    }
    return CloseDetailAction::Nothing;
}

void shellSelectSettingsTab(ShellModel &m, UlvoSettingsTab tab, bool phone)
{
    if (isAdminSettingsTab(tab) && !m.isAdmin)
        return;
    m.settingsTab = tab;
    if (phone)
        m.settingsPageOpen = true;
}

ShellEffects shellSaveSettings(ShellModel &m)
{
    // Must come before the reset, which drops the draft that shownSettings reads.
    m.settingsValues = m.shownSettings();
    resetToMessages(m);
    ShellEffects fx;
    fx.language = m.settingsValues.languagePref;
    return fx;
}

void shellCancelSettings(ShellModel &m)
{
    resetToMessages(m);
}

ShellEffects shellSetShowDemoChrome(ShellModel &m, bool on, bool store)
{
    m.showDemoChrome = on;
    // Without this the window would stay on a view that shellGo now refuses to open.
    if (!on && isDemoChrome(m.view))
        m.view = UlvoShellView::messages;
    ShellEffects fx;
    fx.storeDemoChrome = store;
    return fx;
}

ShellEffects shellToggleTreeGroup(ShellModel &m, const QString &groupId)
{
    // A group without an entry counts as false, so its first toggle writes true.
    m.treeCollapse.set(groupId, !m.treeCollapse.value(groupId, false));
    ShellEffects fx;
    fx.storeTreeCollapse = true;
    return fx;
}

// Sets the administration tab directly, without the isAdmin test of shellSelectSettingsTab, and
// requests the probe along with it. The page is opened at once, on phones too.
ShellEffects shellOpenInvite(ShellModel &m)
{
    if (!m.settingsDraft)
        m.settingsDraft = m.settingsValues;
    m.settingsTab = UlvoSettingsTab::adminUsers;
    m.settingsPageOpen = true;
    m.view = UlvoShellView::settings;
    m.workspaceSelection.reset();
    m.searchText.clear();
    // A counter lets a second request be told from the first even when the pane is already
    // showing; a flag would just stay true.
    m.inviteRequests += 1;
    ShellEffects fx;
    fx.probeAdmin = true;
    fx.closeChat = true;
    return fx;
}

void shellOpenPaletteChat(ShellModel &m)
{
    resetToMessages(m);
    m.workspaceSelection.reset();
    m.searchText.clear();
}

// Unlike the palette path, this keeps the settings draft and tab.
void shellOpenContactChat(ShellModel &m)
{
    m.workspaceSelection.reset();
    m.view = UlvoShellView::messages;
    m.searchText.clear();
}

// Splits an id at its two-character prefix: "r:room1" gives SelectChat with jid "room1". A bare
// "c:", "r:" or "p:" and any unknown id stay None.
PaletteAction parsePaletteActivation(const QString &id)
{
    using K = PaletteAction::Kind;
    PaletteAction a;
    if (id == u"a:new-chat") {
        a.kind = K::NewChat;
    } else if (id == u"a:feedback") {
        a.kind = K::Feedback;
    } else if (id == u"a:find") {
        a.kind = K::Find;
    } else if (id == u"a:settings" || id == u"v:settings") {
        a.kind = K::Go;
        a.view = UlvoShellView::settings;
    } else if (id == u"a:invite") {
        a.kind = K::Invite;
    } else if (id == u"v:messages") {
        a.kind = K::Go;
        a.view = UlvoShellView::messages;
    } else if (id.startsWith(u"v:")) {
        static const QStringList names {
            QStringLiteral("rooms"),     QStringLiteral("contacts"), QStringLiteral("mail"),
            QStringLiteral("notes"),     QStringLiteral("calendar"), QStringLiteral("reminders"),
            QStringLiteral("agentmail"), QStringLiteral("search"),
        };
        const QString name = id.mid(2);
        // The list guards the dereference below, so a name outside it, as in "v:other", yields
        // None.
        if (names.contains(name)) {
            a.kind = K::Go;
            a.view = *shellViewNamed(name);
        }
    } else if ((id.startsWith(u"c:") || id.startsWith(u"r:")) && id.size() > 2) {
        a.kind = K::SelectChat;
        a.jid = id.mid(2);
    } else if (id.startsWith(u"p:") && id.size() > 2) {
        a.kind = K::CreateChat;
        a.jid = id.mid(2);
    }
    return a;
}

// Counts of 3, 0 and 2 give 5 messages and 2 contacts.
ShellBadges shellBadges(const QList<qint64> &unreadCounts)
{
    ShellBadges b;
    for (const qint64 n : unreadCounts) {
        b.messages += n;
        if (n > 0)
            ++b.contacts;
    }
    return b;
}

QString ownDomainOf(const QString &bareJid)
{
    return domainOf(bareJid);
}

QString ownLocalPartOf(const QString &bareJid)
{
    return localpart(bareJid);
}

// "room1" with domain "host" becomes "room1@host"; a JID that already has an "@" is returned
// unchanged, whatever its domain.
QString completeWithDomain(const QString &jid, const QString &domain)
{
    return jid.contains(QLatin1Char('@')) ? jid : jid + QLatin1Char('@') + domain;
}

} // namespace morvex
