/*
 * Composes the signed-in window from the rail, the contact-list column and the main pane, in
 * desktop, tablet and phone arrangements. The view state sits in one model: operations alter it
 * through change(), which calls refresh() when something differs, and side effects are returned as
 * data and run afterwards by apply(). Chat state arrives through onState() and ends in the same
 * refresh(). That method decides the layout, hands fresh inputs to the parts and finally calls
 * placeBody(), which sets the geometry or leaves the column and the pane to one of two phone
 * stacks. The column and the pane are single widgets moved between parents, so the order in which
 * stacks give them back and take them matters.
 */
#include "presentation/shell/adaptive_chat_shell.h"

#include "data/network/features/xmpp_admin_service.h"
#include "data/network/session/xmpp_service.h"
#include "domain/feedback_target.h"
#include "presentation/admin/admin_controls.h"
#include "presentation/admin/admin_feed.h"
#include "presentation/admin/admin_pages.h"
#include "presentation/chat/chrome/chat_chrome_slots.h"
#include "presentation/chat/media/ulvo_media_lightbox.h"
#include "presentation/chat/rows/ulvo_nudge_shake.h"
#include "presentation/chat/ulvo_phone_chat_stack.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/composer/ulvo_composer_strip.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/roster/ulvo_conv_row.h"
#include "presentation/roster/ulvo_roster_filter.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/settings/session_settings.h"
#include "presentation/settings/ulvo_phone_settings_stack.h"
#include "presentation/settings/ulvo_settings_pane.h"
#include "presentation/shell/ulvo_rail.h"
#include "presentation/shell/ulvo_shell_views.h"
#include "presentation/shell/ulvo_tablet_wrappers.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_context_menu.h"
#include "presentation/widgets/window_layer.h"
#include "presentation/workspace/ulvo_workspace_detail.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace morvex {

namespace {

// A pane whose class has not been built yet: it shows nothing but the surface.
class EmptySlot : public QWidget {
public:
    explicit EmptySlot(QWidget *parent = nullptr) : QWidget(parent)
    {
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }
};

// The contact-list column: holds the roster panel; as wide as the panel asks, nothing without
// one.
class RosterColumn : public QWidget {
public:
    explicit RosterColumn(QWidget *parent = nullptr) : QWidget(parent) { }
    // Gives 0 without a panel or with a hidden one, and placeBody() then hides the column.
    // isHidden() is asked instead of isVisible(), because a panel inside a column that is hidden
    // itself must still count.
    int columnWidth() const
    {
        QWidget *panel = findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        return panel && !panel->isHidden() ? panel->sizeHint().width() : 0;
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        for (QWidget *w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            w->setGeometry(rect());
    }
};

} // namespace

// The window's body: the desktop gradient and the framed window, or the plain canvas, with the
// rail column, the contact-list column and the main pane laid out in it.
class AdaptiveChatShell::Body : public QWidget {
public:
    explicit Body(AdaptiveChatShell *shell) : QWidget(nullptr), shell_(shell)
    {
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                qOverload<>(&QWidget::update));
    }

    // The area the columns are laid out in. Painting and placeBody() both use it, so the drawn
    // frame and the widgets agree.
    QRectF frame() const
    {
        return shell_->layout_.framed ? shellFrameRect(width(), height()) : QRectF(rect());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!shell_->layout_.framed) {
            p.fillRect(rect(), c.canvas);
            return;
        }
        p.fillRect(rect(), c.desktopBg(QRectF(rect())));
        const QRectF f = frame();
        UlvoPaint::paintShadow(p, f, 0, c.windowShadow());
        p.fillRect(f, c.canvas);
        p.setPen(QPen(c.backdrop, 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the 1 px line on the outermost pixels of the frame;
        // placeBody() keeps the columns off that line.
        p.drawRect(f.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // The drawer sizes the body, so the columns are placed again whenever that size changes.
    void resizeEvent(QResizeEvent *) override { shell_->placeBody(); }

private:
    AdaptiveChatShell *shell_;
};

// Builds the slots from the inside out: the composer is put into empty slots, the chrome is added
// to that result, and the media viewer is set last.
ChatPaneSlots standardChatPaneSlots(ChatBloc *bloc, Scheduler *scheduler)
{
    ChatPaneSlots paneSlots =
        withChatChrome(UlvoComposerStrip::withComposer(ChatPaneSlots {}, bloc), bloc, scheduler);
    paneSlots.openMediaLightbox = [](const QStringList &urls, int index, QWidget *pane) {
        UlvoMediaLightbox::show(pane, urls, index);
    };
    return paneSlots;
}

AdaptiveChatShell::AdaptiveChatShell(AdaptiveChatShellInputs inputs, AdaptiveChatShellDeps deps,
                                     QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), bloc_(deps.bloc),
      scheduler_(deps.scheduler ? deps.scheduler : &Scheduler::system()),
      workspace_(std::move(deps.workspace)),
      settings_(deps.settings ? std::move(deps.settings) : std::make_unique<SessionSettings>()),
      defaultHost_(std::move(deps.defaultHost))
{
    Q_ASSERT(bloc_);
    // refreshMain() measures from here whether a chat appears soon enough after creation to skip
    // its enter motion.
    createdAtMs_ = scheduler_->monotonicMs();
    // paintEvent() fills the whole rectangle, so Qt need not clear it first. Painting less than
    // that would leave stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // Dialogs, viewers and sheets opened from the signed-in window go with it.
    WindowLayer::markOwner(this);
    router_ = new KeyRouter(this, this, this);
    findRequests_ = new ShellCounter(this);
    adminFeed_ = new UlvoAdminFeed(this);
    // The actions reach the shell through these callbacks, so their changes take the same path
    // through change(), apply() and refresh() as the shell's own.
    actionsPart_ = std::make_unique<ShellActions>(
        ShellActions::Context {
            .shell = this,
            .bloc = bloc_,
            .scheduler = scheduler_,
            .tasks = &tasks_,
            .model = &model_,
            .workspace = workspace_.get(),
            .adminFeed = adminFeed_,
            .change = [this](const std::function<void(ShellModel &)> &m) { change(m); },
            .apply = [this](const ShellEffects &fx) { apply(fx); },
            .refresh = [this] { refresh(); },
            .go = [this](UlvoShellView view) { go(view); },
            .raiseFind = [this] { findRequests_->raise(); },
            .cancelSettings = [this] { cancelSettings(); },
            .closeRailDrawer = [this] { closeRailDrawer(); },
            .closeActiveDetail = [this] { closeActiveDetail(); },
            .isPhone = [this] { return isPhone(); },
            .detailOpen = [this] { return detailOpen(); },
            .ownBareJid = [this] { return ownBareJid(); },
        },
        std::move(deps.adminProbe), std::move(deps.feedback), inputs_.dataDir);

    drawer_ = new UlvoRailDrawerOverlay(this);
    drawer_->setOnClose([this] { closeRailDrawer(); });
    body_ = new Body(this);
    drawer_->setChild(body_);
    // Has no parent yet. The first refresh() gives it to the body or to the drawer, depending on
    // the layout.
    rail_ = new UlvoRail;

    rosterColumn_ = new RosterColumn(body_);
    auto *dim = new UlvoTabletRosterDim(rosterColumn_);
    // The widget takes ownership of the effect; the animation below keeps using the pointer to set
    // its progress.
    rosterColumn_->setGraphicsEffect(dim);
    elevation_ = new UlvoTabletChatElevation(body_);
    elevation_->hide();

    main_ = new QWidget(body_);
    mainStack_ = new QStackedLayout(main_);
    mainStack_->setContentsMargins(0, 0, 0, 0);
    emptyHint_ = new UlvoEmptyChatHint;
    landing_ = new UlvoLandingView;
    std::function<QWidget *(QWidget *)> adminToastHost = std::move(deps.adminToastHost);
    if (!adminToastHost) {
        // The options pane's page area raises the administration toasts: they stay in view on
        // a long page.
        Scheduler *clock = scheduler_;
        // Captures the scheduler pointer rather than the shell, so the function does not depend on
        // the shell's members.
        adminToastHost = [clock](QWidget *pageArea) -> QWidget * {
            return new UlvoAdminToastHost(pageArea, clock);
        };
    }
    ShellSettings::AdminPages adminPages;
    // Adapts the two-argument factory to one that takes just the service. If none was supplied,
    // adminPages stays empty.
    if (deps.adminPages)
        adminPages = [this, make = std::move(deps.adminPages)](XmppAdminService *service) {
            return make(this, service);
        };
    settingsPart_ = std::make_unique<ShellSettings>(
        ShellSettings::Actions {
            .selectTab = [this](UlvoSettingsTab tab) { selectSettingsTab(tab); },
            .edit = [this](const UlvoSettingsValues &v) { editSettings(v); },
            .cancel = [this] { cancelSettings(); },
            .save = [this] { saveSettings(); },
            .closePage = [this] { change([](ShellModel &m) { m.settingsPageOpen = false; }); },
            .showDemoChrome = [this](bool on) { setShowDemoChrome(on); },
            .feedback = [this] { openFeedbackChat(); },
        },
        std::move(adminPages), std::move(adminToastHost), defaultHost_);
    workspacePart_ = std::make_unique<ShellWorkspace>(ShellWorkspace::Actions {
        .select = [this](const QString &id) { selectWorkspace(id); },
        .toggleGroup = [this](const QString &id) { toggleTreeGroup(id); },
        .closeDetail = [this] { closeActiveDetail(); },
        .openContactChat = [this](const QString &jid) { openContactChat(jid); },
    });
    auto *pane =
        new UlvoChatPane(bloc_, UlvoChatPaneInputs {[this] { closeActiveDetail(); }, router_},
                         std::move(deps.chatPaneSlots), std::move(deps.chatPaneServices));
    // Each raise of the counter reaches the chat pane as a new number, so repeated find requests
    // can be told apart.
    connect(findRequests_, &ShellCounter::changed, pane,
            [pane](int requests) { pane->setFindRequests(requests); });
    chatSlot_ = pane;
    // Any widget that refreshMain() may choose has to be added here, because a stacked layout can
    // show only pages it contains.
    for (QWidget *w : {static_cast<QWidget *>(emptyHint_), static_cast<QWidget *>(landing_),
                       static_cast<QWidget *>(settingsPart_->pane()),
                       static_cast<QWidget *>(workspacePart_->detail()), chatSlot_})
        mainStack_->addWidget(w);

    dimAnim_ = new QVariantAnimation(this);
    dimAnim_->setEasingCurve(Motion::ease());
    // One progress value drives both the dimming of the column and the elevation of the pane. This
    // handler is the one place where dimT_ is written.
    connect(dimAnim_, &QVariantAnimation::valueChanged, this, [this, dim](const QVariant &v) {
        dimT_ = v.toReal();
        dim->setProgress(dimT_);
        static_cast<UlvoTabletChatElevation *>(elevation_)->setProgress(dimT_);
    });

    // The model starts with defaults plus the given language and is committed at once, so the
    // session settings are filled before the first refresh() below.
    model_.settingsValues = UlvoSettingsValues::defaults(defaultHost_);
    model_.settingsValues.languagePref = inputs_.languagePref;
    applySettings(model_.settingsValues);

    if (workspace_)
        connect(workspace_.get(), &WorkspaceRepository::changed, this, [this] { refresh(); });
    connect(bloc_, &ChatBloc::stateChanged, this, &AdaptiveChatShell::onState);

    const ChatState &s = bloc_->state();
    // The starting values for the comparison in onState(). Without them the first state change
    // would count as a difference even if none of the three had moved.
    rosterEpoch_ = s.rosterEpoch;
    activeChatJid_ = s.activeChatJid;
    ownJid_ = s.ownJid;

    tasks_.spawn("[Shell] load preferences", actionsPart_->loadPreferences());
    resize(1280, 800);
    // Comes last because refresh() and placeBody() use nearly everything built above, including
    // the settings and workspace parts.
    relayout();
}

AdaptiveChatShell::~AdaptiveChatShell()
{
    // They lie over the window, not inside the shell: nothing of them may act on what goes now.
    WindowLayer::dismissOwnedBy(this);
    tasks_.close();
    // The committed options end with the signed-in session.
    settings_->reset();
    actionsPart_->dropPaletteEntry();
    dismissActiveLinkedPopup();
    // The column and the pane go with the body, not with the stack.
    dropPhoneStack();
    settingsPart_->dropStack(rosterColumn_, main_, bodyWidget());
    // The router goes before the panes so that no key reaches a half-destroyed shell.
    delete router_;
    router_ = nullptr;
}

EscOverlayRegistry *AdaptiveChatShell::escOverlays() const
{
    return router_;
}

// Needs the full refresh, since both the rail and the contact list receive the flag.
void AdaptiveChatShell::setDark(bool dark)
{
    if (inputs_.dark == dark)
        return;
    inputs_.dark = dark;
    refresh();
}

// This flag, the connect error and the blocked store are shown by the roster panel alone, so
// refreshing that panel is enough. None of these three setters emits changed().
void AdaptiveChatShell::setConnecting(bool connecting)
{
    if (inputs_.connecting == connecting)
        return;
    inputs_.connecting = connecting;
    refreshRoster();
}

void AdaptiveChatShell::setConnectError(const std::optional<QString> &error)
{
    if (inputs_.connectError == error)
        return;
    inputs_.connectError = error;
    refreshRoster();
}

void AdaptiveChatShell::setStoreBlocked(bool blocked)
{
    if (inputs_.storeBlocked == blocked)
        return;
    inputs_.storeBlocked = blocked;
    refreshRoster();
}

// Asks the service when there is one and otherwise falls back to the address cached by onState();
// the result is empty when neither knows it.
QString AdaptiveChatShell::ownBareJid() const
{
    if (bloc_->xmpp())
        return bloc_->xmpp()->ownBareJid();
    return ownJid_.value_or(QString());
}

bool AdaptiveChatShell::isPhone() const
{
    return UlvoLayout::isPhoneWidth(width());
}

bool AdaptiveChatShell::chatOpen() const
{
    return activeChatJid_.has_value();
}

// In the messages view a detail is an open chat, in the other views a selected workspace item. The
// result drives both the phone stack and the tablet dimming.
bool AdaptiveChatShell::detailOpen() const
{
    return model_.view == UlvoShellView::messages ? chatOpen()
                                                  : model_.workspaceSelection.has_value();
}

void AdaptiveChatShell::closeChat()
{
    bloc_->closeChat();
}

// --- State --------------------------------------------------------------------------------------

void AdaptiveChatShell::onState(const ChatState &state, const ChatState &)
{
    // Compared with the cached values, not with the previous state passed in. Changes to other
    // parts of the chat state end here without a refresh.
    const bool roster = state.rosterEpoch != rosterEpoch_;
    const bool active = state.activeChatJid != activeChatJid_;
    const bool own = state.ownJid != ownJid_;
    if (!roster && !active && !own)
        return;
    // The caches are updated before refresh(), which reads them through chatOpen() and
    // ownBareJid().
    rosterEpoch_ = state.rosterEpoch;
    activeChatJid_ = state.activeChatJid;
    ownJid_ = state.ownJid;
    // A shown accounts page follows who is online.
    if (roster && model_.view == UlvoShellView::settings)
        actionsPart_->refreshAdminOnline();
    refresh();
}

// Runs the change on the model and refreshes only if the model compares unequal afterwards. A new
// model field that affects the display must therefore take part in the comparison, or changing it
// alone will show nothing.
void AdaptiveChatShell::change(const std::function<void(ShellModel &)> &mutate)
{
    const ShellModel before = model_;
    mutate(model_);
    if (!(model_ == before))
        refresh();
}

// Carries out the effects a model change asked for, after the refresh. A step may end in this
// shell being deleted, so self is tested before each later step touches a member.
void AdaptiveChatShell::apply(const ShellEffects &fx)
{
    QPointer<AdaptiveChatShell> self(this);
    if (fx.probeAdmin)
        ensureAdminChecked();
    if (fx.closeChat && self)
        closeChat();
    if (fx.storeDemoChrome && self)
        actionsPart_->storeDemoChrome();
    if (fx.storeTreeCollapse && self)
        actionsPart_->storeTreeCollapse();
    if (fx.language && self && inputs_.onLanguage)
        inputs_.onLanguage(*fx.language);
}

// --- Operations ---------------------------------------------------------------------------------

void AdaptiveChatShell::go(UlvoShellView view)
{
    ShellEffects fx;
    // The lambda runs before change() returns, so it can fill the local fx by reference. The same
    // pattern is used by the operations below.
    change([&](ShellModel &m) { fx = shellGo(m, view, isPhone(), workspace_.get()); });
    apply(fx);
}

void AdaptiveChatShell::openRailDrawer()
{
    // Written directly instead of through change(), which would skip the refresh if the flag were
    // already true.
    model_.railDrawerOpen = true;
    refresh(); // always rebuilds
}

void AdaptiveChatShell::closeRailDrawer()
{
    if (!model_.railDrawerOpen)
        return;
    change([](ShellModel &m) { m.railDrawerOpen = false; });
}

void AdaptiveChatShell::toggleTreeGroup(const QString &groupId)
{
    ShellEffects fx;
    change([&](ShellModel &m) { fx = shellToggleTreeGroup(m, groupId); });
    apply(fx);
}

void AdaptiveChatShell::selectWorkspace(const QString &id)
{
    ShellEffects fx;
    change([&](ShellModel &m) { fx = shellSelectWorkspace(m, id, workspace_.get()); });
    apply(fx);
}

// The width decides along with the tab, because on phones the settings page is opened over the
// list.
void AdaptiveChatShell::selectSettingsTab(UlvoSettingsTab tab)
{
    change([&](ShellModel &m) { shellSelectSettingsTab(m, tab, isPhone()); });
}

void AdaptiveChatShell::setShowDemoChrome(bool on)
{
    ShellEffects fx;
    change([&](ShellModel &m) { fx = shellSetShowDemoChrome(m, on); });
    apply(fx);
}

// Touches only the draft. The committed settings change in saveSettings().
void AdaptiveChatShell::editSettings(const UlvoSettingsValues &values)
{
    change([&](ShellModel &m) { m.settingsDraft = values; });
}

void AdaptiveChatShell::saveSettings()
{
    ShellEffects fx;
    change([&](ShellModel &m) { fx = shellSaveSettings(m); });
    // Read after change(), so that the values shellSaveSettings() has left in the model are
    // committed. The effects, such as a new language, follow only then.
    applySettings(model_.settingsValues);
    apply(fx);
}

void AdaptiveChatShell::applySettings(const UlvoSettingsValues &values)
{
    settings_->commit(values);
}

void AdaptiveChatShell::cancelSettings()
{
    change([](ShellModel &m) { shellCancelSettings(m); });
}

void AdaptiveChatShell::setSearchText(const QString &text)
{
    change([&](ShellModel &m) { m.searchText = text; });
}

// Closes the chat or the selected item. When the phone stack can slide, it is asked to do so and
// later calls closeDetailNow(); otherwise the model or the chat is closed at once.
void AdaptiveChatShell::closeActiveDetail()
{
    // On phones the stack slides the panel out first and then calls closeDetailNow.
    const bool stackCanClose = phoneStack_ && phoneStack_->canClose();
    // The default stands if the model function decides that nothing is left to do outside the
    // model.
    CloseDetailAction action = CloseDetailAction::Nothing;
    change([&](ShellModel &m) { action = shellCloseActiveDetail(m, stackCanClose); });
    if (action == CloseDetailAction::StackClose)
        phoneStack_->close();
    else if (action == CloseDetailAction::CloseChat)
        closeChat();
}

// The second half of a phone close, called once the panel has slid out. Passing false says that no
// slide is to be started, so the detail itself is closed now.
void AdaptiveChatShell::closeDetailNow()
{
    CloseDetailAction action = CloseDetailAction::Nothing;
    change([&](ShellModel &m) { action = shellCloseActiveDetail(m, false); });
    if (action == CloseDetailAction::CloseChat)
        closeChat();
}

// --- Composition --------------------------------------------------------------------------------

void AdaptiveChatShell::resizeEvent(QResizeEvent *)
{
    relayout();
    // The palette entry lies over the shell without a layout and has to be resized by hand.
    if (QWidget *entry = actionsPart_->paletteEntry())
        entry->setGeometry(rect());
}

void AdaptiveChatShell::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The admin check is started on the first show only; hiding and showing the window again does
    // not repeat it.
    if (firstShown_)
        return;
    firstShown_ = true;
    // After the first frame, if still here.
    QPointer<AdaptiveChatShell> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->ensureAdminChecked();
    });
}

void AdaptiveChatShell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), UlvoContext::ulvo(this).canvas);
}

void AdaptiveChatShell::relayout()
{
    // The drawer overlay covers the shell and holds the body. If this resizes the body,
    // placeBody() runs once with the old layout, and the refresh() below then corrects it.
    drawer_->setGeometry(rect());
    refresh();
}

// Brings all parts in line with the model, the chat state and the window size. The order matters:
// the layout is decided first, then the parts get their inputs, and geometry comes last because
// the column's width depends on what its panel was given.
void AdaptiveChatShell::refresh()
{
    ShellLayoutInput in;
    in.width = width();
    in.height = height();
    in.view = model_.view;
    in.isAdmin = model_.isAdmin;
    in.showDemoChrome = model_.showDemoChrome;
    const ShellLayout next = decideShellLayout(in);
    // On the first pass layoutKnown_ is false, which forces the block below to give the rail its
    // first parent.
    const bool compositionChanged = !layoutKnown_ || next.composition != layout_.composition ||
        next.drawer != layout_.drawer || next.railColumn != layout_.railColumn;
    // Stored before the parts are refreshed, since they read layout_ and not the local value.
    layout_ = next;
    layoutKnown_ = true;

    QList<qint64> unread;
    for (const SessionPtr &s : bloc_->state().sessions)
        unread << (s ? s->unreadCount : 0);
    badges_ = shellBadges(unread);

    if (compositionChanged) {
        if (layout_.railColumn) {
            // The drawer lets go of the rail before the body takes it. setParent() hides a widget,
            // so show() has to follow.
            drawer_->setRail(nullptr);
            rail_->setParent(body_);
            rail_->show();
        } else {
            drawer_->setRail(rail_);
        }
    }
    // The model's flag alone does not open the drawer. When the window grows into a layout without
    // one, it closes although the flag may still be set.
    drawer_->setOpen(layout_.drawer && model_.railDrawerOpen);
    refreshRail();
    // Runs before the settings and workspace parts, which are handed the rosterPanel_ created on
    // the first call.
    refreshRoster();
    refreshSettings();
    refreshMain();
    workspacePart_->refresh(model_, rosterPanel_, workspace_.get(), width());
    actionsPart_->refreshPalette();
    // Set before placeBody(), because the visibility of the elevation there depends on dimT_,
    // which can jump to its end value at once.
    setDimTarget(layout_.tabletWrappers && detailOpen());
    placeBody();
    body_->update();
    // Emitted last, so listeners find layout, pages and geometry already up to date.
    emit changed();
}

void AdaptiveChatShell::refreshRail()
{
    UlvoRailInputs r;
    r.view = model_.view;
    r.onGo = [this](UlvoShellView v) { go(v); };
    r.messagesBadge = badges_.messages;
    r.contactsBadge = badges_.contacts;
    for (const WorkspaceKind kind : allWorkspaceKinds())
        r.badges.insert(shellViewFor(kind), workspace_ ? workspace_->badgeFor(kind) : 0);
    r.dark = inputs_.dark;
    // Looks up the callback when the user clicks, so it does not hold a copy of its own.
    r.onToggleTheme = [this] {
        if (inputs_.onToggleTheme)
            inputs_.onToggleTheme();
    };
    r.showDemoChrome = model_.showDemoChrome;
    rail_->setInputs(r);
}

// Fills a fresh set of inputs for the contact-list panel. Callbacks and selections that the layout
// does not ask for stay unset, so nothing from an earlier layout is carried over.
void AdaptiveChatShell::refreshRoster()
{
    const RosterColumnInputs &c = layout_.roster;
    const ChatState &s = bloc_->state();
    RosterPanelInputs in;
    in.view = c.view;
    in.searchText = model_.searchText;
    in.onSearchChanged = [this](const QString &text) { setSearchText(text); };
    // Filtered again on every refresh, so the list follows the search text as well as the
    // sessions.
    in.sessions = filterRosterSessions(s.sessions, model_.searchText, s.ownJid);
    in.onSignOut = inputs_.onSignOut;
    in.onNewChat = [this] { newChat(); };
    in.connecting = inputs_.connecting;
    in.connectError = inputs_.connectError;
    in.onRetry = inputs_.onRetry;
    in.storeBlocked = inputs_.storeBlocked;
    in.embedded = c.embedded;
    in.flushTop = c.flushTop;
    in.dark = inputs_.dark;
    in.compact = c.compact;
    if (c.themeToggle)
        in.onToggleTheme = inputs_.onToggleTheme;
    if (c.drawerButton)
        in.onOpenRailDrawer = [this] { openRailDrawer(); };
    if (c.tree) {
        in.treeCollapse = model_.treeCollapse;
        in.onToggleTreeGroup = [this](const QString &id) { toggleTreeGroup(id); };
    }
    if (c.settingsNav) {
        in.settingsTab = model_.settingsTab;
        in.onSelectSettingsTab = [this](UlvoSettingsTab tab) { selectSettingsTab(tab); };
    }
    in.isAdmin = c.isAdmin;
    if (c.workspace) {
        in.workspace = workspace_.get();
        if (model_.workspaceSelection)
            in.selectedItemId = model_.workspaceSelection->itemId;
        in.onSelectWorkspace = [this](const QString &id) { selectWorkspace(id); };
    }
    in.showDemoChrome = c.showDemoChrome;
    if (c.palette)
        in.onOpenPalette = [this] { openCmdk(); };
    // The panel is created once and then only fed. A child added to a visible parent stays hidden
    // until show(), and columnWidth() gives 0 for a hidden panel, so placeBody() comes after it.
    if (!rosterPanel_) {
        rosterPanel_ = new UlvoRosterPanel(bloc_, std::move(in), rosterColumn_);
        rosterPanel_->show();
        placeBody();
    } else {
        rosterPanel_->setInputs(in);
    }
}

QWidget *AdaptiveChatShell::mainContent() const
{
    return mainStack_->currentWidget();
}

void AdaptiveChatShell::refreshMain()
{
    QWidget *shown = nullptr;
    switch (model_.view) {
    case UlvoShellView::settings:
        shown = settingsPart_->pane();
        break;
    case UlvoShellView::search:
        shown = landing_;
        break;
    case UlvoShellView::messages:
        if (chatOpen()) {
            shown = chatSlot_;
        } else {
            const QString own = ownBareJid();
            // The account that is itself the feedback inbox gets no feedback action, since it
            // would be writing to itself.
            if (isFeedbackInboxJid(own, ownDomainOf(own)))
                emptyHint_->setOnFeedback({});
            else
                emptyHint_->setOnFeedback([this] { openFeedbackChat(); });
            shown = emptyHint_;
        }
        break;
    // The remaining views share the one workspace detail widget.
    default:
        shown = workspacePart_->detail();
        break;
    }
    auto *pane = qobject_cast<UlvoChatPane *>(chatSlot_);
    // Done before the early return below, so the flag reaches the chat pane even when the shown
    // page stays the same.
    if (pane)
        pane->setShowDemoChrome(model_.showDemoChrome);
    // Enter motion belongs to a change of page. Going from one chat straight to another keeps the
    // same pane current and stops here.
    if (mainStack_->currentWidget() == shown)
        return;
    if (pane && shown == pane) {
        // The chat shown right after sign-in appears without its enter motion.
        pane->setSkipEnterMotion(scheduler_->monotonicMs() - createdAtMs_ < kEnterMotionGraceMs);
        pane->enterChat();
    }
    mainStack_->setCurrentWidget(shown);
}

// Moves the tablet dimming towards 0 or 1. refresh() calls this often, so a call with an unchanged
// target must not restart a running animation.
void AdaptiveChatShell::setDimTarget(bool open)
{
    if (open == dimOpen_ &&
        (dimAnim_->state() == QAbstractAnimation::Running ||
         qFuzzyCompare(dimT_ + 1, (open ? 1.0 : 0.0) + 1)))
        return;
    dimOpen_ = open;
    dimAnim_->stop();
    const int ms = Motion::duration(UlvoTabletRosterDim::kDurationMs);
    // Without motion, or while hidden, the value jumps. An animation of 1 ms with equal ends is
    // set to its end at once, so the new value still arrives through the valueChanged handler that
    // updates dimT_ and both widgets.
    if (ms <= 0 || !isVisible()) {
        dimAnim_->setStartValue(open ? 1.0 : 0.0);
        dimAnim_->setEndValue(open ? 1.0 : 0.0);
        dimAnim_->setDuration(1);
        dimAnim_->start();
        dimAnim_->setCurrentTime(1);
        return;
    }
    dimAnim_->setDuration(ms);
    // Starts from the current value, so a reversal halfway does not jump: closing at 0.4 runs from
    // 0.4 to 0, over the full duration.
    dimAnim_->setStartValue(dimT_);
    dimAnim_->setEndValue(open ? 1.0 : 0.0);
    dimAnim_->start();
}

UlvoPhoneChatStack *AdaptiveChatShell::phoneChatStack() const
{
    return phoneStack_.data();
}

QWidget *AdaptiveChatShell::bodyWidget() const
{
    return body_;
}

// Creates or drops the chat stack to match the layout. When the stack already fits, nothing
// happens, so it can be called on each placement.
void AdaptiveChatShell::syncPhoneStack()
{
    const bool wanted =
        layout_.composition == ShellComposition::Phone && layout_.phone == PhoneContent::ChatStack;
    if (!wanted) {
        dropPhoneStack();
        return;
    }
    if (phoneStack_)
        return;
    // Already open when built (the window narrowed over an open chat): no slide-in.
    auto *stack = new UlvoPhoneChatStack(
        detailOpen(), main_, rosterColumn_, [this] { closeDetailNow(); }, body_);
    stack->setGeometry(body_->rect());
    stack->show();
    phoneStack_ = stack;
}

void AdaptiveChatShell::dropPhoneStack()
{
    UlvoPhoneChatStack *stack = phoneStack_.data();
    if (!stack)
        return;
    // Cleared before the stack is taken apart, so a nested call ends at the check above and
    // phoneChatStack() does not return a stack that is going away.
    phoneStack_ = nullptr;
    stack->release();
    // Back into the body before anything is painted, so neither widget blinks or is lost.
    for (QWidget *w : {rosterColumn_, main_}) {
        // Only widgets still held by this stack are moved; the settings stack may already have
        // taken them. setParent() hides them, hence show().
        if (w->parentWidget() == stack) {
            w->setParent(body_);
            w->show();
        }
    }
    stack->hide();
    // Later: this may run inside the stack's own animation callback.
    stack->deleteLater();
}

// Gives the column and the pane their places. In order of preference, the chat stack, the settings
// stack, the pane alone on a phone, or the row of columns decides; the first match returns.
void AdaptiveChatShell::placeBody()
{
    const QRect full = body_->rect();
    auto *roster = static_cast<RosterColumn *>(rosterColumn_);
    const bool phone = layout_.composition == ShellComposition::Phone;
    rail_->setVisible(true);
    // The options stack first: it hands the column and the pane back before the chat stack
    // takes them, and takes them from a chat stack about to go.
    settingsPart_->syncStack(layout_.composition == ShellComposition::Phone &&
                                 layout_.phone == PhoneContent::SettingsStack,
                             model_.settingsPageOpen, rosterColumn_, main_, bodyWidget());
    syncPhoneStack();
    if (phoneStack_) {
        elevation_->hide();
        phoneStack_->setGeometry(full);
        // Also called when nothing changed; the stack gets the wanted state and not a command to
        // toggle.
        phoneStack_->setOpen(detailOpen());
        return;
    }
    if (UlvoPhoneSettingsStack *settingsStack = settingsPart_->phoneStack()) {
        elevation_->hide();
        settingsStack->setGeometry(full);
        settingsStack->setOpen(model_.settingsPageOpen);
        return;
    }
    // A phone layout with neither stack: the pane fills the body and the column is hidden but
    // keeps a full-size geometry.
    if (phone) {
        elevation_->hide();
        rosterColumn_->setGeometry(full);
        rosterColumn_->setVisible(false);
        main_->setGeometry(full);
        main_->setVisible(true);
        return;
    }
    // Rounded outwards to whole pixels, because the frame may have fractional edges and widgets
    // cannot.
    QRect row = body_->frame().toAlignedRect();
    if (layout_.framed)
        row = row.adjusted(1, 1, -1, -1);
    row = row.marginsRemoved(layout_.rowInsets.toMargins());
    int x = row.left();
    if (layout_.railColumn) {
        rail_->setGeometry(x, row.top(), UlvoRail::kWidth, row.height());
        rail_->raise();
        x += UlvoRail::kWidth;
    }
    const int rosterW = roster->columnWidth();
    // A column of width 0 is hidden, and the pane then starts directly after the rail.
    rosterColumn_->setVisible(rosterW > 0);
    rosterColumn_->setGeometry(x, row.top(), rosterW, row.height());
    x += rosterW;
    main_->setVisible(true);
    // QRect::right() is the last pixel inside, so 1 is added. A row from 1 to 1198 with x at 361
    // leaves 1198 + 1 - 361 = 838 px.
    main_->setGeometry(x, row.top(), row.right() + 1 - x, row.height());
    auto *elevation = static_cast<UlvoTabletChatElevation *>(elevation_);
    // Takes the pane's geometry, so it has to come after the pane has been placed.
    elevation->setPaneRect(main_->geometry());
    elevation->setVisible(layout_.tabletWrappers && dimT_ > 0);
    // The order of the two raises matters: the elevation goes above the column, and the pane then
    // goes above the elevation.
    elevation->raise();
    main_->raise();
}

// --- The options and the workspace sections -------------------------------------------------

std::function<UlvoAdminPageFactories(AdaptiveChatShell *, XmppAdminService *)> standardAdminPages()
{
    // Each page brings its own toast host.
    return [](AdaptiveChatShell *shell, XmppAdminService *service) {
        // The shell supplies the common inputs, and the service passed in replaces theirs before
        // the pages are made.
        UlvoAdminPageInputs in = shell->adminPageInputs();
        in.service = service;
        return makeUlvoAdminPageFactories(in);
    };
}

UlvoSettingsPane *AdaptiveChatShell::settingsPane() const
{
    return settingsPart_->pane();
}

UlvoPhoneSettingsStack *AdaptiveChatShell::phoneSettingsStack() const
{
    return settingsPart_->phoneStack();
}

void AdaptiveChatShell::refreshSettings()
{
    // The account is passed as a function, so the service, the address and the online list are
    // looked up when the settings part calls it.
    settingsPart_->refresh(model_, rosterPanel_, layout_.roster.isAdmin, isPhone(), [this] {
        return ShellSettings::Account {adminService(), ownBareJid(), onlineJids()};
    });
}

UlvoAdminPageInputs AdaptiveChatShell::adminPageInputs()
{
    return actionsPart_->adminPageInputs();
}

UlvoChatPane *AdaptiveChatShell::chatPane() const
{
    return qobject_cast<UlvoChatPane *>(chatSlot_);
}

UlvoWorkspaceDetail *AdaptiveChatShell::workspaceDetail() const
{
    return workspacePart_->detail();
}

// Changes the model first, then asks the bloc for the chat. activeChatJid_ is not set here; it
// follows when the bloc reports its new state to onState().
void AdaptiveChatShell::openContactChat(const QString &jid)
{
    change([](ShellModel &m) { shellOpenContactChat(m); });
    bloc_->dispatch(CreateChat {jid, std::nullopt, std::nullopt, std::nullopt});
}

} // namespace morvex
