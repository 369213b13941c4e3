/*
 * Runs the shell's palette, invite, administrator, preference and feedback actions outside the
 * widget class, reaching the shell through the pointers and callbacks in ctx_. Most actions edit
 * the model through ctx_.change() and then dispatch to the bloc; slow ones are coroutines spawned
 * on tasks_. Palette callbacks lead back into onCmdkActivate() and closeCmdk(), so this object has
 * to stay alive as long as the palette can call it. The administrator probe sets isAdmin, which
 * decides whether adminService() and adminPageInputs() give out the service.
 */
#include "presentation/shell/shell_actions.h"

#include "data/feedback/feedback_log.h"
#include "data/feedback/feedback_report.h"
#include "data/network/features/xmpp_admin_service.h"
#include "data/network/session/xmpp_service.h"
#include "domain/deployment.h"
#include "domain/feedback_target.h"
#include "presentation/admin/admin_feed.h"
#include "presentation/admin/admin_pages.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/command/ulvo_command_palette.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/roster/ulvo_conv_row.h"
#include "presentation/roster/ulvo_new_chat_dialog.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace morvex {

// The domain is captured by value, since the hooks outlive this call. An empty one is replaced by
// defaultDomain() each time a target is asked for, not once here.
ShellFeedbackHooks ShellFeedbackHooks::defaults(const QString &domain)
{
    ShellFeedbackHooks h;
    // The namespace is spelled out because inside this struct the plain name means the
    // machineSpecs member, not the function.
    h.machineSpecs = [] { return morvex::machineSpecs(); };
    h.writeReport = [](QString header) { return FeedbackLog::instance().writeReport(header); };
    h.targetJid = [domain](const QString &own) {
        return feedbackTargetJid(own, domain.isEmpty() ? defaultDomain() : domain);
    };
    h.draft = feedbackDraft;
    h.archLabel = feedbackArchLabel;
    h.version = QCoreApplication::applicationVersion();
    // An application that has set no version falls back to the one compiled in.
    if (h.version.isEmpty())
        h.version = QStringLiteral(MORVEX_VERSION);
    return h;
}

// The initialisers read ctx_ and not context, which has been moved from by then. So ctx_ must be
// declared ahead of model_ and tasks_, and its model and tasks pointers must already be set.
ShellActions::ShellActions(Context context, std::function<QCoro::Task<bool>()> adminProbe,
                           ShellFeedbackHooks feedback, const QString &dataDir)
    : ctx_(std::move(context)), model_(*ctx_.model), tasks_(*ctx_.tasks),
      adminProbe_(std::move(adminProbe)), feedback_(std::move(feedback)), uiPrefs_(dataDir)
{ }

// Defined here, where XmppAdminService is a complete type, as the unique_ptr needs that to delete
// it.
ShellActions::~ShellActions() = default;

UlvoCommandPalette *ShellActions::palette() const
{
    return palette_.data();
}

// Deletes the entry at once and its child palette with it, so it must not be called from a palette
// callback; closeCmdk() is the way out there. The open flag is left as it is and no refresh
// follows.
void ShellActions::dropPaletteEntry()
{
    if (paletteEntry_)
        delete paletteEntry_.data();
}

void ShellActions::newChat()
{
    tasks_.spawn("[Shell] new chat", runNewChat());
}

// The chat is created only for a JID that is present and not empty; any other answer ends here.
QCoro::Task<void> ShellActions::runNewChat()
{
    const std::optional<QString> jid =
        co_await guarded(tasks_, showUlvoNewChatDialog(ctx_.shell, ctx_.bloc->xmpp()));
    if (!jid || jid->isEmpty())
        co_return;
    ctx_.bloc->dispatch(CreateChat {*jid, std::nullopt, std::nullopt, std::nullopt});
}

void ShellActions::openInvite()
{
    ShellEffects fx;
    // ctx_.change() must run the callback before returning, because fx is passed to ctx_.apply()
    // further down.
    ctx_.change([&](ShellModel &m) { fx = shellOpenInvite(m); });
    // The accounts page serves the request once, whether it is on show or created next.
    ctx_.adminFeed->requestInvite();
    ctx_.apply(fx);
}

void ShellActions::openCmdk()
{
    // One palette at a time, and none for a shell without a window.
    if (model_.paletteOpen || !ctx_.shell->window())
        return;
    // Written straight to the model, as the single refresh at the end covers the flag and the new
    // widgets together.
    model_.paletteOpen = true;
    // The palette's entry over the window; the palette view fills it and takes its presses.
    auto *entry = new QWidget(ctx_.shell);
    entry->setGeometry(ctx_.shell->rect());
    auto *fill = new QVBoxLayout(entry);
    fill->setContentsMargins(0, 0, 0, 0);
    palette_ = new UlvoCommandPalette(paletteInputs(), ctx_.scheduler, entry);
    fill->addWidget(palette_);
    entry->show();
    entry->raise();
    paletteEntry_ = entry;
    ctx_.refresh();
}

void ShellActions::closeCmdk()
{
    // Goes on if either the flag or the entry is left, so a half-closed state is still tidied up.
    if (!model_.paletteOpen && !paletteEntry_)
        return;
    model_.paletteOpen = false;
    palette_ = nullptr;
    if (paletteEntry_) {
        paletteEntry_->hide();
        // Deferred, because an activated item or the palette's own close request leads here while
        // the palette's code is still on the call stack.
        paletteEntry_->deleteLater();
        paletteEntry_ = nullptr;
    }
    ctx_.refresh();
}

// The palette is gone from view before the action runs, so a dialog or a new view is not covered
// by it. An id that parses to None therefore just closes the palette.
void ShellActions::onCmdkActivate(const QString &id)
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
        // Counting up makes each request a change of its own, 4 to 5 and then 5 to 6, even if
        // nothing reset it in between. raiseFind() comes second so that it finds the new count.
        ctx_.change([](ShellModel &m) { ++m.findRequests; });
        ctx_.raiseFind();
        break;
    case PaletteAction::Kind::Go:
        ctx_.go(a.view);
        break;
    case PaletteAction::Kind::Invite:
        openInvite();
        break;
    case PaletteAction::Kind::SelectChat:
        // The view is switched first and the chat chosen second, here and for CreateChat.
        ctx_.change([](ShellModel &m) { shellOpenPaletteChat(m); });
        ctx_.bloc->dispatch(SelectChat {a.jid, std::nullopt, std::nullopt});
        break;
    case PaletteAction::Kind::CreateChat:
        ctx_.change([](ShellModel &m) { shellOpenPaletteChat(m); });
        ctx_.bloc->dispatch(CreateChat {a.jid, std::nullopt, std::nullopt, std::nullopt});
        break;
    }
}

void ShellActions::toggleCmdk()
{
    if (model_.paletteOpen)
        closeCmdk();
    else
        openCmdk();
}

// False means the key was not used, which is also the answer when no palette is open.
bool ShellActions::paletteHandleKey(QKeyEvent *event)
{
    // Esc, the arrows and Enter are the palette's while it is open.
    return palette_ ? palette_->handleKey(event) : false;
}

// Reads everything afresh on each call, as refreshPalette() passes the result to a palette that is
// already open.
UlvoCommandPaletteInputs ShellActions::paletteInputs() const
{
    UlvoCommandPaletteInputs in;
    const ChatState &s = ctx_.bloc->state();
    for (const SessionPtr &session : s.sessions) {
        if (session)
            in.sessions << *session;
    }
    if (model_.showDemoChrome && ctx_.workspace) {
        for (const WorkspaceItemPtr &item : ctx_.workspace->itemsFor(WorkspaceKind::contacts)) {
            if (const auto *c = dynamic_cast<const ContactItem *>(item.get()))
                in.contacts << CmdkContact {c->name, c->jid, c->role, c->group};
        }
    }
    in.ownJid = s.ownJid;
    in.activeJid = s.activeChatJid;
    in.inMessagesView = model_.view == UlvoShellView::messages;
    in.showDemoChrome = model_.showDemoChrome;
    in.isAdmin = model_.isAdmin;
    QPointer<ChatDatabase> db(ctx_.bloc->database());
    // Only text lives in the coroutine's own frame; db belongs to the lambda. It is therefore
    // tested and used before the wait, and the resumed part works on the local result.
    in.bodySearch = [db](QString text) -> QCoro::Task<QSet<QString>> {
        if (!db)
            co_return QSet<QString> {};
        const QStringList jids = co_await db->chatJidsMatchingQuery(std::move(text));
        co_return QSet<QString>(jids.begin(), jids.end());
    };
    QPointer<QWidget> shell(ctx_.shell);
    // The callbacks need a non-const object, and a bare pointer cannot tell when it has gone. They
    // test the shell instead, so this object must not be destroyed before the shell while a
    // palette could still call.
    auto *self = const_cast<ShellActions *>(this);
    // The second lines read as the contact list's.
    in.previewFor = [shell](const ChatSession &session, bool roomWording) {
        return rosterLastPreview(session, roomWording, AppLocalizations::of(shell.data()));
    };
    in.onActivate = [shell, self](const CmdkItem &item) {
        if (shell)
            self->onCmdkActivate(item.id);
    };
    in.onClose = [shell, self] {
        if (shell)
            self->closeCmdk();
    };
    return in;
}

void ShellActions::refreshPalette()
{
    // Conversations, unread counts and typing stay live while the palette is open.
    if (palette_)
        palette_->setInputs(paletteInputs());
}

// Copies the state the Esc decision depends on into plain values, so the step can be chosen
// without access to the shell.
EscSnapshot ShellActions::escSnapshot() const
{
    EscSnapshot s;
    s.settingsView = model_.view == UlvoShellView::settings;
    s.phone = ctx_.isPhone();
    s.settingsPageOpen = model_.settingsPageOpen;
    s.railDrawerOpen = model_.railDrawerOpen;
    s.detailOpen = ctx_.detailOpen();
    return s;
}

// Performs one chosen step. PassToModal, Overlay and Nothing leave the model unchanged.
void ShellActions::runEscStep(EscStep step)
{
    switch (step) {
    case EscStep::LeaveSettingsPage:
        ctx_.change([](ShellModel &m) { m.settingsPageOpen = false; });
        break;
    case EscStep::CancelSettings:
        ctx_.cancelSettings();
        break;
    case EscStep::CloseRailDrawer:
        ctx_.closeRailDrawer();
        break;
    case EscStep::CloseDetail:
        ctx_.closeActiveDetail();
        break;
    case EscStep::PassToModal:
    case EscStep::Overlay:
    case EscStep::Nothing:
        break;
    }
}

// --- Administrator probe, preferences, feedback -------------------------------------------------

void ShellActions::ensureAdminChecked()
{
    // A probe passed to the constructor wins, and no service is made here, so adminService() then
    // has none from this method to return. The probe itself runs again on each call.
    if (!adminProbe_) {
        if (!adminService_)
            adminService_ = std::make_unique<XmppAdminService>(
                ctx_.bloc->xmpp(), XmppAdminService::UuidGenerator {}, ctx_.scheduler);
        // Captured as a bare pointer: the service has to outlive each run of the probe that uses
        // it.
        XmppAdminService *svc = adminService_.get();
        adminProbe_ = [svc]() { return svc->checkIsAdmin(); };
    }
    tasks_.spawn("[Shell] administrator probe", probeAdmin());
}

QString ShellActions::ownDomain() const
{
    const QString own = ctx_.ownBareJid();
    const qsizetype at = own.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? own : own.mid(at + 1);
}

void ShellActions::refreshAdminOnline()
{
    const QString domain = ownDomain();
    QSet<QString> online;
    for (const SessionPtr &session : ctx_.bloc->state().sessions) {
        if (!session->isOnline)
            continue;
        const QString jid = session->remoteJid;
        online.insert(jid.contains(QLatin1Char('@')) ? jid : jid + QLatin1Char('@') + domain);
    }
    ctx_.adminFeed->setOnlineJids(online);
}

// The feed is brought up to date before it is handed out. Before a successful probe the service is
// null, even if the object already exists.
UlvoAdminPageInputs ShellActions::adminPageInputs()
{
    refreshAdminOnline();
    UlvoAdminPageInputs in;
    in.service = model_.isAdmin ? adminService_.get() : nullptr;
    in.domain = ownDomain();
    in.ownLocalPart = ctx_.ownBareJid().section(QLatin1Char('@'), 0, 0);
    in.feed = ctx_.adminFeed;
    in.scheduler = ctx_.scheduler;
    return in;
}

// The service can exist before the probe has answered, so the flag and not the pointer decides who
// gets it.
XmppAdminService *ShellActions::adminService() const
{
    return model_.isAdmin ? adminService_.get() : nullptr;
}

// Uses the part after the first '@' as domain, which is empty if the own JID has none.
QSet<QString> ShellActions::onlineJids() const
{
    const QString own = ctx_.ownBareJid();
    const QString domain = own.section(QLatin1Char('@'), 1);
    QSet<QString> out;
    for (const SessionPtr &s : ctx_.bloc->state().sessions) {
        if (!s || !s->isOnline)
            continue;
        out.insert(s->remoteJid.contains(QLatin1Char('@'))
                       ? s->remoteJid
                       : s->remoteJid + QLatin1Char('@') + domain);
    }
    return out;
}

QCoro::Task<void> ShellActions::probeAdmin()
{
    // Copied, so the callable lives as long as this coroutine does while it waits.
    const auto probe = adminProbe_;
    bool admin = false;
    try {
        admin = co_await guarded(tasks_, probe());
    } catch (const std::exception &) {
        // A failure other than the command's own keeps the flag as it was.
        co_return;
    }
    ctx_.change([admin](ShellModel &m) { m.isAdmin = admin; });
}

QCoro::Task<void> ShellActions::loadPreferences()
{
    // The store is copied too, so the loads do not depend on uiPrefs_ during the waits.
    const UiPrefsStore prefs = uiPrefs_;
    // The file is read on a worker: a switch the user flipped meanwhile is newer than it.
    const TreeCollapse tree = co_await guarded(tasks_, prefs.loadTreeCollapse());
    // Tested after the wait: a group folded while the file was being read has set the flag, and
    // the older stored tree is then ignored.
    if (!treeCollapseStored_)
        ctx_.change([&](ShellModel &m) { m.treeCollapse = tree; });
    const bool demo = co_await guarded(tasks_, prefs.loadShowDemoChrome());
    if (!demoChromeStored_)
        ctx_.change([demo](ShellModel &m) { shellSetShowDemoChrome(m, demo, false); });
}

void ShellActions::storeDemoChrome()
{
    // Raised before the save begins, so loadPreferences() cannot put the old value back in the
    // meantime.
    demoChromeStored_ = true;
    tasks_.spawn("[Shell] store demo chrome", uiPrefs_.saveShowDemoChrome(model_.showDemoChrome));
}

void ShellActions::storeTreeCollapse()
{
    treeCollapseStored_ = true;
    tasks_.spawn("[Shell] store tree collapse", uiPrefs_.saveTreeCollapse(model_.treeCollapse));
}

void ShellActions::openFeedbackChat()
{
    tasks_.spawn("[Shell] feedback chat", runFeedbackChat());
}

QCoro::Task<void> ShellActions::runFeedbackChat()
{
    // Taken once, so all steps below use the same hooks. Each may be unset: without targetJid
    // nothing happens, while the others merely leave their text or the file out.
    const ShellFeedbackHooks hooks = feedback_;
    QPointer<ChatBloc> bloc(ctx_.bloc);
    const QString own = ctx_.ownBareJid();
    const QString target = hooks.targetJid ? hooks.targetJid(own) : QString();
    if (target.isEmpty())
        co_return;
    const QString specs =
        hooks.machineSpecs ? co_await guarded(tasks_, hooks.machineSpecs()) : QString();
    const QString arch = hooks.archLabel ? hooks.archLabel() : QString();
    const QString draft =
        hooks.draft ? hooks.draft(hooks.version, hooks.build, specs, arch) : QString();
    std::optional<QString> path;
    // Only the report may fail without stopping the chat. An exception from machineSpecs above
    // leaves the coroutine before any chat is opened.
    try {
        if (hooks.writeReport) {
            const QString written = co_await guarded(tasks_, hooks.writeReport(draft));
            if (!written.isEmpty())
                path = written;
        }
    } catch (const std::exception &) {
        // The chat still opens with its first message, only without the log file.
        path.reset();
    }
    // The bloc may have been destroyed during the waits, and then there is nothing left to open
    // the chat in.
    if (!bloc)
        co_return;
    // Settings are cancelled only now, so a run that ended earlier leaves the settings view and
    // its edits alone.
    ctx_.change([](ShellModel &m) { shellCancelSettings(m); });
    const bool exists = bloc->state().sessionFor(target) != nullptr;
    // A chat that already exists keeps its name and just receives the draft and the path; only a
    // new one is given the localized name.
    if (exists) {
        bloc->dispatch(SelectChat {target, draft, path});
    } else {
        bloc->dispatch(CreateChat {
            target, draft, AppLocalizations::of(ctx_.shell).shell_feedbackChatName(), path});
    }
}

} // namespace morvex
