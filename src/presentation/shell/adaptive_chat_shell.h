#pragma once

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "domain/workspace/workspace_records.h"
#include "presentation/chat/ulvo_chat_pane.h"
#include "presentation/settings/session_settings.h"
#include "presentation/settings/settings_admin_pages.h"
#include "presentation/shell/shell_actions.h"
#include "presentation/shell/shell_layout.h"
#include "presentation/shell/shell_model.h"
#include "presentation/shell/shell_settings.h"
#include "presentation/shell/shell_workspace.h"
#include "presentation/widgets/key_router.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;
class QVariantAnimation;

namespace morvex {

class AdaptiveChatShell;
class ChatBloc;
struct ChatState;
class UlvoCommandPalette;
class UlvoEmptyChatHint;
class UlvoLandingView;
class UlvoPhoneChatStack;
class UlvoPhoneSettingsStack;
class UlvoSettingsNav;
class UlvoSettingsPane;
class UlvoRail;
class UlvoRosterPanel;
class UlvoRailDrawerOverlay;
class UlvoWorkspaceDetail;
class UlvoWorkspaceList;
class UlvoAdminFeed;
class XmppAdminService;
struct UlvoAdminPageInputs;

// An integer that panes observe: raised by one to ask for something again (the open chat
// pane's in-chat search).
class ShellCounter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int value() const { return value_; }
    void raise()
    {
        ++value_;
        emit changed(value_);
    }

signals:
    void changed(int value);

private:
    int value_ = 0;
};

// What the app controller gives the shell.
struct AdaptiveChatShellInputs {
    std::function<void()> onSignOut;
    std::function<void()> onToggleTheme;
    bool dark = false;
    bool connecting = false;
    std::optional<QString> connectError;
    std::function<void()> onRetry;
    // Received messages cannot be stored (the contact list shows a warning).
    bool storeBlocked = false;
    QString dataDir; // the UI-preference store lives in it
    QString languagePref = QStringLiteral("system");
    std::function<void(const QString &)> onLanguage;
};

// The objects the shell works with. Only bloc is required.
struct AdaptiveChatShellDeps {
    ChatBloc *bloc = nullptr;
    Scheduler *scheduler = nullptr; // the system clock when null
    // The workspace sections' source; owned by the shell. None: the sections are empty.
    std::unique_ptr<WorkspaceRepository> workspace;
    // The options this window commits, which the features follow (followSessionSettings); owned
    // by the shell and returned to the defaults when it goes. None: the shell keeps its own,
    // followed by nothing.
    std::unique_ptr<SessionSettings> settings;
    // The administrator probe; by default the operator's ping over the bloc's service.
    std::function<QCoro::Task<bool>()> adminProbe;
    ShellFeedbackHooks feedback = ShellFeedbackHooks::defaults(QString());
    // The host the options' connection fields default to.
    QString defaultHost;
    // What the open chat's pane is made of; none: the pane has only its message list.
    ChatPaneSlots chatPaneSlots;
    ChatPaneServices chatPaneServices;
    // The pages of the options' administration tabs, made once the user is known to administer
    // the server; none: those tabs show a placeholder.
    std::function<UlvoAdminPageFactories(AdaptiveChatShell *shell, XmppAdminService *service)>
        adminPages;
    // Wraps the options' page area in the host the administration pages raise toasts in; a
    // UlvoAdminToastHost on the shell's clock when none.
    std::function<QWidget *(QWidget *pageArea)> adminToastHost;
};

// The chat pane as the program shows it: the chat header, the in-chat search, the composer and
// the file drop zone over the holder.
ChatPaneSlots standardChatPaneSlots(ChatBloc *bloc, Scheduler *scheduler = nullptr);
// The administration pages of the program's options window, for AdaptiveChatShellDeps.
std::function<UlvoAdminPageFactories(AdaptiveChatShell *shell, XmppAdminService *service)>
standardAdminPages();

// The signed-in main window: rail, contact-list column and main pane in the phone, tablet,
// desktop and wide-handset compositions; the one key handler (Ctrl+K, the Esc chain); the state
// that several panes share.
class AdaptiveChatShell : public QWidget, public KeyRouterClient {
    Q_OBJECT
public:
    // How long after the shell appears a chat it shows counts as the one shown at sign-in.
    static constexpr qint64 kEnterMotionGraceMs = 500;

    AdaptiveChatShell(AdaptiveChatShellInputs inputs, AdaptiveChatShellDeps deps,
                      QWidget *parent = nullptr);
    ~AdaptiveChatShell() override;

    // Inputs that change while the shell lives.
    void setDark(bool dark);
    void setConnecting(bool connecting);
    void setConnectError(const std::optional<QString> &error);
    void setStoreBlocked(bool blocked);

    ChatBloc *bloc() const { return bloc_; }
    Scheduler &scheduler() const { return *scheduler_; }
    // Where panes register what Esc should close.
    EscOverlayRegistry *escOverlays() const;
    KeyRouter *keyRouter() const { return router_; }
    ShellCounter *findRequests() const { return findRequests_; }

    const ShellModel &model() const { return model_; }
    const ShellLayout &currentLayout() const { return layout_; }
    ShellBadges badges() const { return badges_; }
    WorkspaceRepository *workspace() const { return workspace_.get(); }
    const SessionSettings &sessionSettings() const { return *settings_; }
    QString ownBareJid() const;
    // The chat or workspace item shown in the main pane is open.
    bool detailOpen() const;

    // The shell's operations (the panes' callbacks).
    void go(UlvoShellView view);
    void openRailDrawer();
    void closeRailDrawer();
    void toggleTreeGroup(const QString &groupId);
    void selectWorkspace(const QString &id);
    void selectSettingsTab(UlvoSettingsTab tab);
    void setShowDemoChrome(bool on);
    void editSettings(const UlvoSettingsValues &values);
    void saveSettings();
    void cancelSettings();
    void openFeedbackChat() { actionsPart_->openFeedbackChat(); }
    void openCmdk() { actionsPart_->openCmdk(); }
    void closeCmdk() { actionsPart_->closeCmdk(); }
    void onCmdkActivate(const QString &id) { actionsPart_->onCmdkActivate(id); }
    void closeActiveDetail();
    void newChat() { actionsPart_->newChat(); }
    void openInvite() { actionsPart_->openInvite(); }
    void ensureAdminChecked() { actionsPart_->ensureAdminChecked(); }
    // What the settings' administration pages are built with: the service only while the
    // administrator check said yes, and the feed of online JIDs and palette invite requests
    // (refreshed by this call, as on every build of the options pane).
    UlvoAdminPageInputs adminPageInputs();
    UlvoAdminFeed *adminFeed() const { return adminFeed_; }
    void setSearchText(const QString &text);
    // "Message" on a workspace contact: back to messages and into a chat with jid.
    void openContactChat(const QString &jid);

    // Parts of the composition, for tests and screens.
    UlvoRail *rail() const { return rail_; }
    UlvoRailDrawerOverlay *drawer() const { return drawer_; }
    QWidget *rosterColumn() const { return rosterColumn_; }
    UlvoRosterPanel *rosterPanel() const { return rosterPanel_; }
    QWidget *mainPane() const { return main_; }
    // Phones with the chat content: the stack that holds the column and the main pane.
    UlvoPhoneChatStack *phoneChatStack() const;
    // The widget the main pane shows now.
    QWidget *mainContent() const;
    UlvoEmptyChatHint *emptyHint() const { return emptyHint_; }
    UlvoLandingView *landing() const { return landing_; }
    // The workspace section's list in the contact-list column (null until first shown) and the
    // detail of the main pane.
    UlvoWorkspaceList *workspaceList() const { return workspacePart_->list(); }
    UlvoWorkspaceDetail *workspaceDetail() const;
    QWidget *paletteEntry() const { return actionsPart_->paletteEntry(); }
    // The command palette while it is open, else null.
    UlvoCommandPalette *palette() const { return actionsPart_->palette(); }
    // The open chat's pane (also while no chat is open).
    UlvoChatPane *chatPane() const;
    // Tablets: the dim of the roster column and the elevation of the main pane, 0..1.
    qreal tabletDim() const { return dimT_; }
    // The options window, its navigation and, on phones, the stack that slides it in.
    UlvoSettingsPane *settingsPane() const;
    UlvoSettingsNav *settingsNav() const { return settingsPart_->nav(); }
    UlvoPhoneSettingsStack *phoneSettingsStack() const;
    // The JIDs of the conversations whose contact is online, each with a domain.
    QSet<QString> onlineJids() const { return actionsPart_->onlineJids(); }
    XmppAdminService *adminService() const { return actionsPart_->adminService(); }
    // Pending detached work (probe, preference loads, feedback chat), for tests.
    int runningTasks() const { return tasks_.running(); }

    // KeyRouterClient
    bool paletteOpen() const override { return model_.paletteOpen; }
    void toggleCmdk() override { actionsPart_->toggleCmdk(); }
    bool paletteHandleKey(QKeyEvent *event) override
    {
        return actionsPart_->paletteHandleKey(event);
    }
    EscSnapshot escSnapshot() const override { return actionsPart_->escSnapshot(); }
    void runEscStep(EscStep step) override { actionsPart_->runEscStep(step); }

signals:
    // After every change of the shared state or the composition.
    void changed();

protected:
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    class Body;
    friend class Body;

    void onState(const ChatState &state, const ChatState &previous);
    void apply(const ShellEffects &fx);
    void change(const std::function<void(ShellModel &)> &mutate);
    void relayout();
    void refresh();
    void refreshRail();
    void refreshMain();
    void refreshRoster();
    void placeBody();
    // Builds or takes apart the phone chat stack as the composition asks.
    void syncPhoneStack();
    void dropPhoneStack();
    // The close once the stack has slid out (or when there is none).
    void closeDetailNow();
    void setDimTarget(bool open);
    bool isPhone() const;
    bool chatOpen() const;
    void closeChat();
    // The switches of the committed options that built features honour this session.
    void applySettings(const UlvoSettingsValues &values);
    QWidget *bodyWidget() const;
    void refreshSettings();

    AdaptiveChatShellInputs inputs_;
    ChatBloc *bloc_;
    Scheduler *scheduler_;
    std::unique_ptr<WorkspaceRepository> workspace_;
    std::unique_ptr<SessionSettings> settings_;
    // The palette, the Esc chain, the administrator probe, preferences, the feedback chat.
    std::unique_ptr<ShellActions> actionsPart_;
    UlvoAdminFeed *adminFeed_ = nullptr;
    QString defaultHost_;

    ShellModel model_;
    ShellLayout layout_;
    bool layoutKnown_ = false;
    ShellBadges badges_;
    qint64 createdAtMs_ = 0; // the scheduler's monotonic clock
    bool firstShown_ = false;

    // What the shell selects from the chat state.
    qint64 rosterEpoch_ = -1;
    std::optional<QString> activeChatJid_;
    std::optional<QString> ownJid_;

    KeyRouter *router_ = nullptr;
    ShellCounter *findRequests_ = nullptr;
    UlvoRailDrawerOverlay *drawer_ = nullptr;
    Body *body_ = nullptr;
    UlvoRail *rail_ = nullptr;
    QWidget *rosterColumn_ = nullptr;
    QWidget *elevation_ = nullptr;
    QWidget *main_ = nullptr;
    QStackedLayout *mainStack_ = nullptr;
    UlvoEmptyChatHint *emptyHint_ = nullptr;
    UlvoLandingView *landing_ = nullptr;
    std::unique_ptr<ShellSettings> settingsPart_;
    std::unique_ptr<ShellWorkspace> workspacePart_;
    QWidget *chatSlot_ = nullptr;
    // Holds rosterColumn_ and main_ while it exists; it never owns them for good.
    QPointer<UlvoPhoneChatStack> phoneStack_;
    UlvoRosterPanel *rosterPanel_ = nullptr;
    QVariantAnimation *dimAnim_ = nullptr;
    qreal dimT_ = 0;
    bool dimOpen_ = false;

    TaskScope tasks_;
};

} // namespace morvex
