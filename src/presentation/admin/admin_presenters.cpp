#include "presentation/admin/admin_presenters.h"

#include "presentation/admin/admin_feed.h"
#include "presentation/admin/admin_rules.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/settings/admin_error_text.h"

namespace morvex {

namespace {

bool skipDeleteTypingFlag = false;

const AppLocalizations &texts()
{
    return AppLocalizations::of();
}

} // namespace

QString adminFailureText(const std::exception &error, const AppLocalizations &texts)
{
    if (const auto *admin = dynamic_cast<const AdminException *>(&error))
        return adminErrorText(*admin, texts);
    return QString::fromUtf8(error.what());
}

// --- Accounts ---------------------------------------------------------------------------------

AdminUsersPresenter::AdminUsersPresenter(XmppAdminService *service, QString domain,
                                         QString ownLocalPart, UlvoAdminFeed *feed, QObject *parent)
    : QObject(parent), service_(service), domain_(std::move(domain)),
      ownLocalPart_(std::move(ownLocalPart)), feed_(feed)
{
    if (!feed)
        return;
    onlineJids_ = feed->onlineJids();
    connect(feed, &UlvoAdminFeed::onlineJidsChanged, this,
            [this] { setOnlineJids(feed_->onlineJids()); });
    connect(feed, &UlvoAdminFeed::inviteRequested, this, [this] {
        if (feed_->takeInviteRequest())
            run("[Admin] invite", createInvite());
    });
}

AdminUsersPresenter::~AdminUsersPresenter() = default;

bool AdminUsersPresenter::skipDeleteTyping()
{
    return skipDeleteTypingFlag;
}

void AdminUsersPresenter::setSkipDeleteTyping(bool on)
{
    skipDeleteTypingFlag = on;
}

void AdminUsersPresenter::start()
{
    run("[Admin] users", load());
    if (feed_ && feed_->takeInviteRequest())
        run("[Admin] invite", createInvite());
}

void AdminUsersPresenter::update(const std::function<void(AdminUsersState &)> &fn)
{
    AdminUsersState next = state_;
    fn(next);
    if (next == state_)
        return;
    state_ = std::move(next);
    emit changed();
}

QCoro::Task<void> AdminUsersPresenter::load()
{
    update([](AdminUsersState &s) {
        s.loading = true;
        s.error.reset();
    });
    ++loadsRunning_;
    XmppAdminService *service = service_;
    const QSet<QString> online = onlineJids_;
    QList<AdminUserRow> rows;
    std::optional<QString> failure;
    try {
        rows = co_await guarded(tasks_, service->listUsers(online));
    } catch (const std::exception &e) {
        failure = adminFailureText(e, texts());
    }
    --loadsRunning_;
    update([&](AdminUsersState &s) {
        s.loading = false;
        if (failure) {
            s.error = failure;
            return;
        }
        s.rows = rows;
        QSet<QString> listed;
        for (const AdminUserRow &row : rows)
            listed.insert(row.jid);
        s.selected.intersect(listed);
    });
}

QCoro::Task<void> AdminUsersPresenter::createInvite()
{
    update([](AdminUsersState &s) { s.error.reset(); });
    XmppAdminService *service = service_;
    std::optional<QString> failure;
    QString link;
    try {
        link = co_await guarded(tasks_, service->createInvite());
    } catch (const std::exception &e) {
        failure = adminFailureText(e, texts());
    }
    if (failure) {
        update([&](AdminUsersState &s) { s.error = failure; });
        co_return;
    }
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::InviteLink;
    request.link = link;
    co_await guarded(tasks_, ask(request));
}

void AdminUsersPresenter::setOnlineJids(const QSet<QString> &jids)
{
    if (jids == onlineJids_)
        return;
    onlineJids_ = jids;
    if (loadsRunning_ == 0)
        applyOnlineFlags();
}

void AdminUsersPresenter::applyOnlineFlags()
{
    update([this](AdminUsersState &s) {
        for (AdminUserRow &row : s.rows)
            row.online = !row.disabled && onlineJids_.contains(row.jid);
    });
}

void AdminUsersPresenter::toggleSelected(const AdminUserRow &row, bool ticked)
{
    if (row.username == ownLocalPart_)
        return;
    update([&](AdminUsersState &s) {
        if (ticked)
            s.selected.insert(row.jid);
        else
            s.selected.remove(row.jid);
    });
}

void AdminUsersPresenter::toggleSelectAll(bool ticked)
{
    update([&](AdminUsersState &s) {
        s.selected.clear();
        if (!ticked)
            return;
        for (const AdminUserRow &row : s.rows)
            if (row.username != ownLocalPart_)
                s.selected.insert(row.jid);
    });
}

bool AdminUsersPresenter::anySelectable() const
{
    for (const AdminUserRow &row : state_.rows)
        if (row.username != ownLocalPart_)
            return true;
    return false;
}

bool AdminUsersPresenter::allSelected() const
{
    if (!anySelectable())
        return false;
    for (const AdminUserRow &row : state_.rows)
        if (row.username != ownLocalPart_ && !state_.selected.contains(row.jid))
            return false;
    return true;
}

QList<AdminUserRow> AdminUsersPresenter::selectedRows() const
{
    QList<AdminUserRow> rows;
    for (const AdminUserRow &row : state_.rows)
        if (state_.selected.contains(row.jid))
            rows << row;
    return rows;
}

QCoro::Task<bool> AdminUsersPresenter::ask(AdminDialogRequest request)
{
    if (!runner_)
        co_return false;
    const AdminDialogRunner runner = runner_;
    co_return co_await guarded(tasks_, runner(std::move(request)));
}

void AdminUsersPresenter::toast(const QString &message)
{
    if (toast_)
        toast_(message, false);
}

QCoro::Task<void> AdminUsersPresenter::addUser()
{
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::AddUser;
    request.domain = domain_;
    for (const AdminUserRow &row : state_.rows)
        request.takenNames.insert(row.username);
    const bool done = co_await guarded(tasks_, ask(request));
    if (!done)
        co_return;
    toast(texts().adminToastUserCreated());
    co_await guarded(tasks_, load());
}

QCoro::Task<void> AdminUsersPresenter::resetPassword(AdminUserRow row)
{
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::ResetPassword;
    request.jid = row.jid;
    request.rows = {row};
    const bool done = co_await guarded(tasks_, ask(request));
    if (!done)
        co_return;
    toast(texts().adminToastPasswordUpdated());
}

QCoro::Task<void> AdminUsersPresenter::toggleBan(AdminUserRow row)
{
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::Ban;
    request.jid = row.jid;
    request.disabled = row.disabled;
    request.rows = {row};
    const bool done = co_await guarded(tasks_, ask(request));
    if (!done)
        co_return;
    toast(row.disabled ? texts().adminToastUserUnbanned() : texts().adminToastUserBanned());
    co_await guarded(tasks_, load());
}

QCoro::Task<void> AdminUsersPresenter::kickUser(AdminUserRow row)
{
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::Kick;
    request.jid = row.jid;
    request.rows = {row};
    const bool done = co_await guarded(tasks_, ask(request));
    if (!done)
        co_return;
    toast(texts().adminToastSessionEnded());
    co_await guarded(tasks_, load());
}

QCoro::Task<void> AdminUsersPresenter::deleteUser(AdminUserRow row)
{
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::Delete;
    request.rows = {row};
    request.skipTyping = skipDeleteTyping();
    const bool done = co_await guarded(tasks_, ask(request));
    if (!done)
        co_return;
    toast(texts().adminToastUserDeleted());
    update([&](AdminUsersState &s) { s.selected.remove(row.jid); });
    co_await guarded(tasks_, load());
}

QCoro::Task<void> AdminUsersPresenter::deleteSelected()
{
    const QList<AdminUserRow> rows = selectedRows();
    if (rows.isEmpty())
        co_return;
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::Delete;
    request.rows = rows;
    request.skipTyping = skipDeleteTyping();
    const bool done = co_await guarded(tasks_, ask(request));
    if (!done)
        co_return;
    toast(texts().adminToastUsersDeleted());
    update([](AdminUsersState &s) { s.selected.clear(); });
    co_await guarded(tasks_, load());
}

// --- Online sessions --------------------------------------------------------------------------

AdminOnlinePresenter::AdminOnlinePresenter(XmppAdminService *service, QObject *parent)
    : QObject(parent), service_(service), now_([] { return QDateTime::currentDateTime(); })
{ }

AdminOnlinePresenter::~AdminOnlinePresenter() = default;

bool AdminOnlinePresenter::isSelf(const AdminOnlineSession &session) const
{
    return session.username == adminOwnLocalPart(service_->ownBareJid());
}

QString AdminOnlinePresenter::headerText() const
{
    if (!state_.lastUpdated)
        return texts().adminNotLoaded();
    return texts().adminLastUpdated().arg(adminFormatTime(state_.lastUpdated->time()));
}

void AdminOnlinePresenter::start()
{
    run("[Admin] sessions", load());
}

QCoro::Task<void> AdminOnlinePresenter::load()
{
    state_.loading = true;
    state_.errorText.reset();
    emit changed();
    XmppAdminService *service = service_;
    QList<AdminOnlineSession> sessions;
    std::optional<QString> failure;
    try {
        sessions = co_await guarded(tasks_, service->listOnlineSessions());
    } catch (const std::exception &e) {
        failure = adminFailureText(e, texts());
    }
    state_.loading = false;
    if (failure) {
        state_.errorText = failure;
    } else {
        state_.sessions = sessions;
        state_.lastUpdated = now_();
    }
    emit changed();
}

QCoro::Task<void> AdminOnlinePresenter::kick(AdminOnlineSession session)
{
    if (!runner_)
        co_return;
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::Kick;
    request.jid = session.fullJid();
    const AdminDialogRunner runner = runner_;
    const bool done = co_await guarded(tasks_, runner(request));
    if (!done)
        co_return;
    if (toast_)
        toast_(texts().adminToastSessionEnded(), false);
    co_await guarded(tasks_, load());
}

// --- Server -----------------------------------------------------------------------------------

AdminServerPresenter::AdminServerPresenter(XmppAdminService *service, QObject *parent)
    : QObject(parent), service_(service)
{ }

AdminServerPresenter::~AdminServerPresenter() = default;

void AdminServerPresenter::start()
{
    run("[Admin] modules", load());
}

QCoro::Task<void> AdminServerPresenter::load()
{
    state_.loading = true;
    state_.errorText.reset();
    emit changed();
    XmppAdminService *service = service_;
    QStringList modules;
    std::optional<QString> failure;
    try {
        modules = co_await guarded(tasks_, service->listModules());
    } catch (const std::exception &e) {
        failure = adminFailureText(e, texts());
    }
    state_.loading = false;
    if (failure)
        state_.errorText = failure;
    else
        state_.modules = modules;
    emit changed();
}

QCoro::Task<void> AdminServerPresenter::command(QCoro::Task<QString> task, QString success)
{
    state_.busy = true;
    emit changed();
    std::optional<QString> failure;
    try {
        co_await guarded(tasks_, std::move(task));
    } catch (const std::exception &e) {
        failure = adminFailureText(e, texts());
    }
    if (toast_)
        toast_(failure ? *failure : success, failure.has_value());
    state_.busy = false;
    emit changed();
}

QCoro::Task<void> AdminServerPresenter::reloadConfig()
{
    if (!commandsEnabled())
        co_return;
    co_await guarded(tasks_, command(service_->reloadConfig(), texts().adminToastConfigReloaded()));
}

QCoro::Task<void> AdminServerPresenter::confirmShutdown()
{
    if (!commandsEnabled() || !runner_)
        co_return;
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::Shutdown;
    const AdminDialogRunner runner = runner_;
    const bool confirmed = co_await guarded(tasks_, runner(request));
    if (!confirmed || !commandsEnabled())
        co_return;
    co_await guarded(tasks_, command(service_->shutdownServer(), texts().adminToastShutdownSent()));
}

// --- Dialog forms -----------------------------------------------------------------------------

AdminCommandForm::AdminCommandForm(Kind kind, XmppAdminService *service, QObject *parent)
    : QObject(parent), kind_(kind),
      service_(service ? service->guard() : GuardedPtr<XmppAdminService>())
{ }

AdminCommandForm::~AdminCommandForm() = default;

void AdminCommandForm::setText(QString AdminCommandForm::*field, const QString &value)
{
    if (this->*field == value)
        return;
    this->*field = value;
    emit changed();
}

QString AdminCommandForm::liveHint() const
{
    return kind_ == Kind::AddUser ? adminAddUserHint(username, takenNames, domain) : QString();
}

bool AdminCommandForm::canSubmit() const
{
    if (busy_ || !service_)
        return false;
    if (kind_ == Kind::Delete)
        return adminCanDelete(rows, typed, skipTyping, texts());
    return true;
}

QCoro::Task<void> AdminCommandForm::submit()
{
    if (!canSubmit())
        co_return;
    std::optional<QString> invalid;
    if (kind_ == Kind::AddUser)
        invalid = adminAddUserError(username, password, confirm, takenNames, texts());
    else if (kind_ == Kind::ResetPassword)
        invalid = adminPasswordError(password, confirm, texts());
    if (invalid) {
        error_ = invalid;
        emit changed();
        co_return;
    }
    busy_ = true;
    error_.reset();
    emit changed();
    std::optional<QString> failure;
    try {
        co_await guarded(tasks_, send());
    } catch (const std::exception &e) {
        failure = adminFailureText(e, texts());
    }
    if (!failure) {
        emit finished(true);
        co_return;
    }
    error_ = failure;
    busy_ = false;
    emit changed();
}

QCoro::Task<void> AdminCommandForm::send()
{
    // Checked by submit() in the same turn.
    XmppAdminService *service = service_.get();
    switch (kind_) {
    case Kind::AddUser:
        co_await guarded(tasks_, service->addUser(username.trimmed(), password));
        break;
    case Kind::ResetPassword:
        co_await guarded(tasks_, service->resetPassword(jid, password));
        break;
    case Kind::Ban:
        if (disabled)
            co_await guarded(tasks_, service->enableUser(jid));
        else
            co_await guarded(tasks_, service->disableUser(jid));
        break;
    case Kind::Kick:
        co_await guarded(tasks_, service->endUserSession(jid));
        break;
    case Kind::Delete: {
        QStringList jids;
        for (const AdminUserRow &row : std::as_const(rows))
            jids << row.jid;
        co_await guarded(tasks_, service->deleteUsers(jids));
        break;
    }
    }
}

} // namespace morvex
