/*
 * Carries out the shell's commands by editing the ShellModel, dispatching events to the chat bloc
 * and spawning coroutines on tasks_. The command palette feeds back into the same methods:
 * openCmdk() hands it callbacks, a chosen item comes back as an id, and onCmdkActivate() closes
 * the palette before it runs the action. The preference load and the feedback chat look again at
 * flags or pointers after they have waited, since the user may have acted or the bloc may have
 * gone in the meantime.
 */
#include "presentation/shell/adaptive_chat_shell.h"

// The shell's actions that go beyond layout: new chats and invites, the command palette, the
// Esc chain, the administrator probe, stored preferences and the feedback chat.

#include "data/feedback/feedback_log.h"
#include "data/feedback/feedback_report.h"
#include "data/network/features/xmpp_admin_service.h"
#include "data/network/session/xmpp_service.h"
#include "data/services/link_preview_service.h"
#include "domain/deployment.h"
#include "domain/feedback_target.h"
#include "presentation/admin/admin_feed.h"
#include "presentation/admin/admin_pages.h"
#include "presentation/chat/chrome/chat_chrome_slots.h"
#include "presentation/chat/rows/ulvo_nudge_shake.h"
#include "presentation/chat/ulvo_phone_chat_stack.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/command/ulvo_command_palette.h"
#include "presentation/composer/ulvo_composer_strip.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/roster/ulvo_conv_row.h"
#include "presentation/roster/ulvo_new_chat_dialog.h"
#include "presentation/roster/ulvo_roster_filter.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/settings/session_settings.h"
#include "presentation/shell/ulvo_rail.h"
#include "presentation/shell/ulvo_shell_views.h"
#include "presentation/shell/ulvo_tablet_wrappers.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_context_menu.h"

#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace morvex {

void AdaptiveChatShell::newChat()
{
    tasks_.spawn("[Shell] new chat", runNewChat());
}

// Waits for the dialog's answer; no value and an empty JID both end the coroutine before anything
// is dispatched.
QCoro::Task<void> AdaptiveChatShell::runNewChat()
{
    const std::optional<QString> jid =
        co_await guarded(tasks_, showUlvoNewChatDialog(this, bloc_->xmpp()));
    if (!jid || jid->isEmpty())
        co_return;
    bloc_->dispatch(CreateChat {*jid, std::nullopt, std::nullopt, std::nullopt});
}

void AdaptiveChatShell::openInvite()
{
    ShellEffects fx;
    // fx is filled by the callback and read by apply() below, so change() has to run the callback
    // before it returns. The invite request is placed in between, so it is already waiting when
    // the effects are applied.
    change([&](ShellModel &m) { fx = shellOpenInvite(m); });
    // The accounts page serves the request once, whether it is on show or created next.
    adminFeed_->requestInvite();
    apply(fx);
}

void AdaptiveChatShell::openCmdk()
{
    // palette_ and paletteEntry_ each hold one widget, so opening a second palette would lose
    // track of the first.
    if (model_.paletteOpen || !window())
        return;
    model_.paletteOpen = true;
    // The palette's entry over the window; the palette view fills it and takes its presses.
    auto *entry = new QWidget(this);
    // As a child of the shell, the entry uses the shell's own coordinates, so rect() covers it
    // exactly without any mapping.
    entry->setGeometry(rect());
    auto *fill = new QVBoxLayout(entry);
    fill->setContentsMargins(0, 0, 0, 0);
    // The entry is the palette's parent, so deleting the entry later takes the palette with it.
    palette_ = new UlvoCommandPalette(paletteInputs(), scheduler_, entry);
    fill->addWidget(palette_);
    entry->show();
    entry->raise();
    paletteEntry_ = entry;
    refresh();
}

void AdaptiveChatShell::closeCmdk()
{
    // Either trace of an open palette, the flag or the widget, is enough to go on. With neither,
    // the call ends without even a refresh.
    if (!model_.paletteOpen && !paletteEntry_)
        return;
    model_.paletteOpen = false;
    // Cleared before refresh(), so refreshPalette() and paletteHandleKey() no longer reach a
    // palette whose widget still exists until its deferred deletion.
    palette_ = nullptr;
    if (paletteEntry_) {
        paletteEntry_->hide();
        // The call can come from inside the palette's own onActivate or onClose callback, so the
        // widget must survive until control is back in the event loop.
        paletteEntry_->deleteLater();
        paletteEntry_ = nullptr;
    }
    refresh();
}

// Closes first, so that the dialog, view or chat that follows does not open beneath the palette.
// The id is parsed after that, which relies on closeCmdk() only scheduling the deletion of the
// palette that passed it in.
void AdaptiveChatShell::onCmdkActivate(const QString &id)
{
    closeCmdk();
    const PaletteAction a = parsePaletteActivation(id);
    switch (a.kind) {
    case PaletteAction::Kind::None:
        break;
    case PaletteAction::Kind::NewChat:
        newChat();
        break;
    case PaletteAction::Kind::Feedback:
        openFeedbackChat();
        break;
    case PaletteAction::Kind::Find:
        // A counter still changes when Find is chosen twice in a row: 0 becomes 1, then 2, where a
        // flag would just stay true. It goes up before raise(), so code run by raise() sees the
        // new number.
        change([](ShellModel &m) { ++m.findRequests; });
        findRequests_->raise();
        break;
    case PaletteAction::Kind::Go:
        go(a.view);
        break;
    case PaletteAction::Kind::Invite:
        openInvite();
        break;
    case PaletteAction::Kind::SelectChat:
        // The shell's model changes before the bloc hears of the chat; the CreateChat case keeps
        // the same order.
        change([](ShellModel &m) { shellOpenPaletteChat(m); });
        bloc_->dispatch(SelectChat {a.jid, std::nullopt, std::nullopt});
        break;
    case PaletteAction::Kind::CreateChat:
        change([](ShellModel &m) { shellOpenPaletteChat(m); });
        bloc_->dispatch(CreateChat {a.jid, std::nullopt, std::nullopt, std::nullopt});
        break;
    }
}

void AdaptiveChatShell::toggleCmdk()
{
    if (model_.paletteOpen)
        closeCmdk();
    else
        openCmdk();
}

bool AdaptiveChatShell::paletteHandleKey(QKeyEvent *event)
{
    // Esc, the arrows and Enter are the palette's while it is open.
    return palette_ ? palette_->handleKey(event) : false;
}

// The cast is checked, so the result is null whenever the slot is empty or holds a widget of
// another type.
UlvoChatPane *AdaptiveChatShell::chatPane() const
{
    return qobject_cast<UlvoChatPane *>(chatSlot_);
}

UlvoCommandPalette *AdaptiveChatShell::palette() const
{
    return palette_.data();
}

// Gathers the whole input anew from the bloc, the model and the workspace. Both openCmdk() and
// refreshPalette() use it, so the callbacks are rebuilt on each refresh and anything remembered
// inside one would be lost.
UlvoCommandPaletteInputs AdaptiveChatShell::paletteInputs() const
{
    UlvoCommandPaletteInputs in;
    const ChatState &s = bloc_->state();
    for (const SessionPtr &session : s.sessions) {
        if (session)
            in.sessions << *session;
    }
    // Workspace contacts are offered only together with the demo content; the cast below skips
    // items that are not a ContactItem.
    if (model_.showDemoChrome && workspace_) {
        for (const WorkspaceItemPtr &item : workspace_->itemsFor(WorkspaceKind::contacts)) {
            if (const auto *c = dynamic_cast<const ContactItem *>(item.get()))
                in.contacts << CmdkContact {c->name, c->jid, c->role, c->group};
        }
    }
    in.ownJid = s.ownJid;
    in.activeJid = s.activeChatJid;
    in.inMessagesView = model_.view == UlvoShellView::messages;
    in.showDemoChrome = model_.showDemoChrome;
    in.isAdmin = model_.isAdmin;
    QPointer<ChatDatabase> db(bloc_->database());
    // A coroutine does not keep its lambda's captures alive, only its parameters. That is why text
    // comes by value and db is used only up to the co_await; after it just the local list is read.
    in.bodySearch = [db](QString text) -> QCoro::Task<QSet<QString>> {
        if (!db)
            co_return QSet<QString> {};
        const QStringList jids = co_await db->chatJidsMatchingQuery(std::move(text));
        co_return QSet<QString>(jids.begin(), jids.end());
    };
    // The method is const but the callbacks close the palette and run actions, hence the cast. The
    // QPointer turns onActivate and onClose into no-ops once the shell is gone.
    QPointer<AdaptiveChatShell> self(const_cast<AdaptiveChatShell *>(this));
    // The second lines read as the contact list's.
    in.previewFor = [self](const ChatSession &session, bool roomWording) {
        return rosterLastPreview(session, roomWording, AppLocalizations::of(self.data()));
    };
    in.onActivate = [self](const CmdkItem &item) {
        if (self)
            self->onCmdkActivate(item.id);
    };
    in.onClose = [self] {
        if (self)
            self->closeCmdk();
    };
    return in;
}

void AdaptiveChatShell::refreshPalette()
{
    // Conversations, unread counts and typing stay live while the palette is open.
    if (palette_)
        palette_->setInputs(paletteInputs());
}

EscSnapshot AdaptiveChatShell::escSnapshot() const
{
    EscSnapshot s;
    s.settingsView = model_.view == UlvoShellView::settings;
    s.phone = isPhone();
    s.settingsPageOpen = model_.settingsPageOpen;
    s.railDrawerOpen = model_.railDrawerOpen;
    s.detailOpen = detailOpen();
    return s;
}

// The last three steps ask nothing of the shell. They are listed instead of covered by a default,
// so a compiler that checks enum switches can point out a step added later.
void AdaptiveChatShell::runEscStep(EscStep step)
{
    switch (step) {
    case EscStep::LeaveSettingsPage:
        change([](ShellModel &m) { m.settingsPageOpen = false; });
        break;
    case EscStep::CancelSettings:
        cancelSettings();
        break;
    case EscStep::CloseRailDrawer:
        closeRailDrawer();
        break;
    case EscStep::CloseDetail:
        closeActiveDetail();
        break;
    case EscStep::PassToModal:
    case EscStep::Overlay:
    case EscStep::Nothing:
        break;
    }
}

// --- Administrator probe, preferences, feedback -------------------------------------------------

void AdaptiveChatShell::ensureAdminChecked()
{
    // A probe that is already set is kept, and then no service is built here. Otherwise the
    // service and the probe are made once and reused, while each call still spawns a new run of
    // the probe.
    if (!adminProbe_) {
        if (!adminService_)
            adminService_ = std::make_unique<XmppAdminService>(
                bloc_->xmpp(), XmppAdminService::UuidGenerator {}, scheduler_);
        // The lambda keeps a bare pointer, so adminService_ must not be reset while adminProbe_
        // can still run.
        XmppAdminService *svc = adminService_.get();
        adminProbe_ = [svc]() { return svc->checkIsAdmin(); };
    }
    tasks_.spawn("[Shell] administrator probe", probeAdmin());
}

QString AdaptiveChatShell::ownDomain() const
{
    const QString own = ownBareJid();
    const qsizetype at = own.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? own : own.mid(at + 1);
}

void AdaptiveChatShell::refreshAdminOnline()
{
    const QString domain = ownDomain();
    QSet<QString> online;
    for (const SessionPtr &session : bloc_->state().sessions) {
        if (!session->isOnline)
            continue;
        const QString jid = session->remoteJid;
        online.insert(jid.contains(QLatin1Char('@')) ? jid : jid + QLatin1Char('@') + domain);
    }
    adminFeed_->setOnlineJids(online);
}

// Also updates the feed's online set, so the pages built from these inputs start with current
// presence. The service stays null until a probe has set isAdmin.
UlvoAdminPageInputs AdaptiveChatShell::adminPageInputs()
{
    refreshAdminOnline();
    UlvoAdminPageInputs in;
    in.service = model_.isAdmin ? adminService_.get() : nullptr;
    in.domain = ownDomain();
    in.ownLocalPart = ownBareJid().section(QLatin1Char('@'), 0, 0);
    in.feed = adminFeed_;
    in.scheduler = scheduler_;
    return in;
}

QCoro::Task<void> AdaptiveChatShell::probeAdmin()
{
    // The local copy keeps the callable alive across the wait, even if adminProbe_ is replaced
    // meanwhile.
    const auto probe = adminProbe_;
    bool admin = false;
    try {
        admin = co_await guarded(tasks_, probe());
    } catch (const std::exception &) {
        // A failure other than the command's own keeps the flag as it was.
        co_return;
    }
    change([admin](ShellModel &m) { m.isAdmin = admin; });
}

// Each stored flag is tested after its own wait, not before it. If the file says false but the
// user turns the demo content on during the read, storeDemoChrome() has set the flag and the false
// is dropped.
QCoro::Task<void> AdaptiveChatShell::loadPreferences()
{
    const UiPrefsStore prefs = uiPrefs_;
    // The file is read on a worker: a switch the user flipped meanwhile is newer than it.
    const TreeCollapse tree = co_await guarded(tasks_, prefs.loadTreeCollapse());
    if (!treeCollapseStored_)
        change([&](ShellModel &m) { m.treeCollapse = tree; });
    const bool demo = co_await guarded(tasks_, prefs.loadShowDemoChrome());
    if (!demoChromeStored_)
        change([demo](ShellModel &m) { shellSetShowDemoChrome(m, demo, false); });
}

void AdaptiveChatShell::storeDemoChrome()
{
    // Set before the save is spawned, so a load that finishes while the save is running already
    // leaves the model alone.
    demoChromeStored_ = true;
    tasks_.spawn("[Shell] store demo chrome", uiPrefs_.saveShowDemoChrome(model_.showDemoChrome));
}

void AdaptiveChatShell::storeTreeCollapse()
{
    treeCollapseStored_ = true;
    tasks_.spawn("[Shell] store tree collapse", uiPrefs_.saveTreeCollapse(model_.treeCollapse));
}

void AdaptiveChatShell::openFeedbackChat()
{
    tasks_.spawn("[Shell] feedback chat", runFeedbackChat());
}

// An empty target ends the run before specs are gathered or a report is written. After that the
// order follows the data: the specs go into the draft, the draft into the report, and the report's
// path into the event.
QCoro::Task<void> AdaptiveChatShell::runFeedbackChat()
{
    const ShellFeedbackHooks hooks = feedback_;
    // The waits below can outlast the bloc, so it is held weakly and tested again before use.
    QPointer<ChatBloc> bloc(bloc_);
    const QString own = ownBareJid();
    const QString target = hooks.targetJid ? hooks.targetJid(own) : QString();
    if (target.isEmpty())
        co_return;
    const QString specs =
        hooks.machineSpecs ? co_await guarded(tasks_, hooks.machineSpecs()) : QString();
    const QString arch = hooks.archLabel ? hooks.archLabel() : QString();
    const QString draft =
        hooks.draft ? hooks.draft(hooks.version, hooks.build, specs, arch) : QString();
    std::optional<QString> path;
    try {
        if (hooks.writeReport) {
            const QString written = co_await guarded(tasks_, hooks.writeReport(draft));
            // An empty path from the writer counts as no file, so the event then carries no path
            // at all.
            if (!written.isEmpty())
                path = written;
        }
    } catch (const std::exception &) {
        // The chat still opens with its first message, only without the log file.
        path.reset();
    }
    if (!bloc)
        co_return;
    change([](ShellModel &m) { shellCancelSettings(m); });
    // Looked up only after the waits, so a chat with the target that appeared meanwhile is
    // selected and not created again.
    const bool exists = bloc->state().sessionFor(target) != nullptr;
    if (exists) {
        bloc->dispatch(SelectChat {target, draft, path});
    } else {
        bloc->dispatch(
            CreateChat {target, draft, AppLocalizations::of(this).shell_feedbackChatName(), path});
    }
}

} // namespace morvex
