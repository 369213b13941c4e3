#pragma once

// The shell's actions that go beyond layout: new chats and invites, the command palette, the
// Esc chain, the administrator probe, stored preferences and the feedback chat. They act on the
// shell only through the model and the operations they are given.

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/local/ui_prefs_store.h"
#include "presentation/shell/shell_model.h"
#include "presentation/widgets/key_router.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QKeyEvent;
class QWidget;

namespace morvex {

class ChatBloc;
class UlvoAdminFeed;
class UlvoCommandPalette;
struct UlvoCommandPaletteInputs;
struct UlvoAdminPageInputs;
class WorkspaceRepository;
class XmppAdminService;

// The report and first message of the feedback chat; by default the program's own (the
// diagnostic log, this machine, this build).
struct ShellFeedbackHooks {
    static ShellFeedbackHooks defaults(const QString &defaultDomain);

    std::function<QCoro::Task<QString>()> machineSpecs;
    // Writes the diagnostic report with the given header; completes with its path or fails.
    std::function<QCoro::Task<QString>(QString header)> writeReport;
    // The feedback inbox of the own JID.
    std::function<QString(const QString &ownJid)> targetJid;
    // The first message from version, build, machine description and processor label.
    std::function<QString(const QString &, const QString &, const QString &, const QString &)>
        draft;
    std::function<QString()> archLabel;
    QString version;
    QString build;
};

class ShellActions {
public:
    // What the actions use of the shell. The shell outlives them; tasks and model are its own.
    struct Context {
        QWidget *shell = nullptr; // the palette's and dialogs' parent
        ChatBloc *bloc = nullptr;
        Scheduler *scheduler = nullptr;
        TaskScope *tasks = nullptr;
        ShellModel *model = nullptr;
        WorkspaceRepository *workspace = nullptr;
        UlvoAdminFeed *adminFeed = nullptr;
        std::function<void(const std::function<void(ShellModel &)> &mutate)> change;
        std::function<void(const ShellEffects &fx)> apply;
        std::function<void()> refresh;
        std::function<void(UlvoShellView view)> go;
        std::function<void()> raiseFind;
        std::function<void()> cancelSettings;
        std::function<void()> closeRailDrawer;
        std::function<void()> closeActiveDetail;
        std::function<bool()> isPhone;
        std::function<bool()> detailOpen;
        std::function<QString()> ownBareJid;
    };

    ShellActions(Context context, std::function<QCoro::Task<bool>()> adminProbe,
                 ShellFeedbackHooks feedback, const QString &dataDir);
    ~ShellActions();

    void newChat();
    void openInvite();

    // The command palette.
    void openCmdk();
    void closeCmdk();
    void toggleCmdk();
    void onCmdkActivate(const QString &id);
    bool paletteHandleKey(QKeyEvent *event);
    // Conversations, unread counts and typing stay live while the palette is open.
    void refreshPalette();
    // The palette while it is open, else null; and the entry over the window that holds it.
    UlvoCommandPalette *palette() const;
    QWidget *paletteEntry() const { return paletteEntry_; }
    // Takes the entry away at once (the shell goes).
    void dropPaletteEntry();

    // The Esc chain.
    EscSnapshot escSnapshot() const;
    void runEscStep(EscStep step);

    // The administrator probe and what the administration pages are built with.
    void ensureAdminChecked();
    UlvoAdminPageInputs adminPageInputs();
    XmppAdminService *adminService() const;
    QSet<QString> onlineJids() const;
    void refreshAdminOnline();

    // Stored preferences: loaded once; a switch saved meanwhile is newer than the file.
    QCoro::Task<void> loadPreferences();
    void storeDemoChrome();
    void storeTreeCollapse();

    void openFeedbackChat();

private:
    UlvoCommandPaletteInputs paletteInputs() const;
    QCoro::Task<void> probeAdmin();
    QString ownDomain() const;
    QCoro::Task<void> runFeedbackChat();
    QCoro::Task<void> runNewChat();

    Context ctx_;
    ShellModel &model_;
    TaskScope &tasks_;
    std::function<QCoro::Task<bool>()> adminProbe_;
    std::unique_ptr<XmppAdminService> adminService_;
    ShellFeedbackHooks feedback_;
    UiPrefsStore uiPrefs_;
    // Set by the first save of each stored switch; the loaded value then no longer applies.
    bool demoChromeStored_ = false;
    bool treeCollapseStored_ = false;
    QPointer<QWidget> paletteEntry_;
    QPointer<UlvoCommandPalette> palette_;
};

} // namespace morvex
