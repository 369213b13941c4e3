#pragma once

// The state and the operations of the three administration pages, without widgets. Each
// presenter holds plain state, runs its commands on the administration client as coroutines and
// says "changed" after every step; its view redraws from state(). Dialogs and toasts are asked
// for through callbacks, so that the pages' rules run in tests without a window.

#include "async/task_scope.h"
#include "data/network/features/xmpp_admin_service.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace morvex {

class AppLocalizations;
class UlvoAdminFeed;

// A dialog a page asks for; the runner completes with true only when the dialog's command
// succeeded (false when cancelled or dismissed).
struct AdminDialogRequest {
    enum class Kind { AddUser, ResetPassword, Ban, Kick, Delete, InviteLink, Shutdown };
    Kind kind = Kind::AddUser;
    QList<AdminUserRow> rows; // the accounts concerned, in list order
    QString jid; // the reset, ban and kick target
    bool disabled = false; // the ban dialog unbans
    bool skipTyping = false; // the delete dialog asks for no typed confirmation
    QSet<QString> takenNames; // add user: the listed usernames
    QString domain;
    QString link; // the invite link to show
};
using AdminDialogRunner = std::function<QCoro::Task<bool>(AdminDialogRequest)>;
using AdminToast = std::function<void(const QString &message, bool error)>;

// The text a page or dialog shows for any failure of a command.
QString adminFailureText(const std::exception &error, const AppLocalizations &texts);

struct AdminUsersState {
    QList<AdminUserRow> rows;
    bool loading = true;
    std::optional<QString> error;
    QSet<QString> selected;
    bool operator==(const AdminUsersState &) const = default;
};

class AdminUsersPresenter : public QObject {
    Q_OBJECT
public:
    // feed may be null (no palette requests, no online updates).
    AdminUsersPresenter(XmppAdminService *service, QString domain, QString ownLocalPart,
                        UlvoAdminFeed *feed, QObject *parent = nullptr);
    ~AdminUsersPresenter() override;

    void setDialogRunner(AdminDialogRunner runner) { runner_ = std::move(runner); }
    void setToast(AdminToast toast) { toast_ = std::move(toast); }

    const AdminUsersState &state() const { return state_; }
    QString domain() const { return domain_; }
    QString ownLocalPart() const { return ownLocalPart_; }
    QSet<QString> onlineJids() const { return onlineJids_; }

    // The first load, and an invite when the palette asked for one not yet served.
    void start();

    QCoro::Task<void> load();
    QCoro::Task<void> createInvite();
    // Takes a new set of online JIDs; rows follow it when no load runs.
    void setOnlineJids(const QSet<QString> &jids);

    void toggleSelected(const AdminUserRow &row, bool ticked);
    void toggleSelectAll(bool ticked);
    bool anySelectable() const;
    bool allSelected() const;
    // The listed rows whose JID is selected, in list order.
    QList<AdminUserRow> selectedRows() const;

    QCoro::Task<void> addUser();
    QCoro::Task<void> resetPassword(AdminUserRow row);
    QCoro::Task<void> toggleBan(AdminUserRow row);
    QCoro::Task<void> kickUser(AdminUserRow row);
    QCoro::Task<void> deleteUser(AdminUserRow row);
    QCoro::Task<void> deleteSelected();

    // Shared by every accounts page for the run of the program, never stored.
    static bool skipDeleteTyping();
    static void setSkipDeleteTyping(bool on);

    // Runs an operation detached, owned by this presenter.
    void run(const char *tag, QCoro::Task<void> task) { tasks_.spawn(tag, std::move(task)); }

signals:
    void changed();

private:
    void update(const std::function<void(AdminUsersState &)> &fn);
    void applyOnlineFlags();
    QCoro::Task<bool> ask(AdminDialogRequest request);
    void toast(const QString &message);

    XmppAdminService *service_;
    QString domain_;
    QString ownLocalPart_;
    QPointer<UlvoAdminFeed> feed_;
    QSet<QString> onlineJids_;
    AdminUsersState state_;
    int loadsRunning_ = 0;
    AdminDialogRunner runner_;
    AdminToast toast_;
    TaskScope tasks_;
};

struct AdminOnlineState {
    QList<AdminOnlineSession> sessions;
    bool loading = true;
    std::optional<QString> errorText;
    std::optional<QDateTime> lastUpdated;
    bool operator==(const AdminOnlineState &) const = default;
};

class AdminOnlinePresenter : public QObject {
    Q_OBJECT
public:
    explicit AdminOnlinePresenter(XmppAdminService *service, QObject *parent = nullptr);
    ~AdminOnlinePresenter() override;

    void setDialogRunner(AdminDialogRunner runner) { runner_ = std::move(runner); }
    void setToast(AdminToast toast) { toast_ = std::move(toast); }
    // The clock of "Last updated"; the local time by default.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    const AdminOnlineState &state() const { return state_; }
    bool isSelf(const AdminOnlineSession &session) const;
    QString headerText() const;

    void start();
    QCoro::Task<void> load();
    QCoro::Task<void> kick(AdminOnlineSession session);
    void run(const char *tag, QCoro::Task<void> task) { tasks_.spawn(tag, std::move(task)); }

signals:
    void changed();

private:
    XmppAdminService *service_;
    AdminOnlineState state_;
    AdminDialogRunner runner_;
    AdminToast toast_;
    std::function<QDateTime()> now_;
    TaskScope tasks_;
};

struct AdminServerState {
    QStringList modules;
    bool loading = true;
    std::optional<QString> errorText;
    bool busy = false;
    bool operator==(const AdminServerState &) const = default;
};

class AdminServerPresenter : public QObject {
    Q_OBJECT
public:
    explicit AdminServerPresenter(XmppAdminService *service, QObject *parent = nullptr);
    ~AdminServerPresenter() override;

    void setDialogRunner(AdminDialogRunner runner) { runner_ = std::move(runner); }
    void setToast(AdminToast toast) { toast_ = std::move(toast); }

    const AdminServerState &state() const { return state_; }
    // The two command buttons have an action.
    bool commandsEnabled() const { return !state_.busy && !state_.loading; }

    void start();
    QCoro::Task<void> load();
    QCoro::Task<void> reloadConfig();
    QCoro::Task<void> confirmShutdown();
    void run(const char *tag, QCoro::Task<void> task) { tasks_.spawn(tag, std::move(task)); }

signals:
    void changed();

private:
    QCoro::Task<void> command(QCoro::Task<QString> task, QString success);

    XmppAdminService *service_;
    AdminServerState state_;
    AdminDialogRunner runner_;
    AdminToast toast_;
    TaskScope tasks_;
};

// The state of a dialog that runs one command: busy while it runs, a failure shown inside.
// finished(true) once the command succeeded.
class AdminCommandForm : public QObject {
    Q_OBJECT
public:
    enum class Kind { AddUser, ResetPassword, Ban, Kick, Delete };
    AdminCommandForm(Kind kind, XmppAdminService *service, QObject *parent = nullptr);
    ~AdminCommandForm() override;

    Kind kind() const { return kind_; }
    bool busy() const { return busy_; }
    std::optional<QString> error() const { return error_; }

    // The inputs, by kind.
    QString username, password, confirm, typed;
    QString jid; // reset, ban, kick
    bool disabled = false; // ban: unban
    QString domain; // add
    QSet<QString> takenNames; // add
    QList<AdminUserRow> rows; // delete
    bool skipTyping = false; // delete

    void setText(QString AdminCommandForm::*field, const QString &value);
    QString liveHint() const; // add
    bool canSubmit() const; // the main button has an action
    QCoro::Task<void> submit();
    void run(const char *tag, QCoro::Task<void> task) { tasks_.spawn(tag, std::move(task)); }

signals:
    void changed();
    void finished(bool result);

private:
    QCoro::Task<void> send();

    Kind kind_;
    // The shell owns the service; the dialog may stay a moment longer.
    GuardedPtr<XmppAdminService> service_;
    bool busy_ = false;
    std::optional<QString> error_;
    TaskScope tasks_;
};

} // namespace morvex
