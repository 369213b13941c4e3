// The administration pages over a fake client with seeded accounts: the accounts as a table and
// as cards, each dialog, the online sessions, the server page, and a success and an error toast.

#include "screen_registry.h"

#include "../admin/fake_admin_service.h"
#include "presentation/admin/admin_controls.h"
#include "presentation/admin/admin_dialogs.h"
#include "presentation/admin/admin_feed.h"
#include "presentation/admin/admin_online_content.h"
#include "presentation/admin/admin_users_content.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace morvex::screens {

namespace {

using test::FakeAdminService;
using test::userRow;

const QList<QSize> &adminSizes()
{
    static const QList<QSize> sizes {QSize(1280, 800), QSize(390, 844)};
    return sizes;
}

const QList<QSize> &desktopOnly()
{
    static const QList<QSize> sizes {QSize(1280, 800)};
    return sizes;
}

// The page area of the options window: the panel ground with its margins.
class PageFrame : public QWidget {
public:
    explicit PageFrame(QWidget *page)
    {
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(20, 16, 12, 0);
        host = new UlvoAdminToastHost(page);
        l->addWidget(host);
    }
    UlvoAdminToastHost *host;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), ThemeController::instance().colors().panel);
    }
};

std::shared_ptr<FakeAdminService> seeded()
{
    auto svc = std::make_shared<FakeAdminService>(QStringLiteral("admin@morvex.test"));
    auto row = [](const QString &name, bool online, bool disabled) {
        return AdminUserRow {name, name + QStringLiteral("@morvex.test"), online, disabled};
    };
    svc->users = {row("admin", true, false),
                  row("alice", true, false),
                  row("bob", false, false),
                  row("carol", false, true),
                  row("dmitri", true, false),
                  row("erin", false, false),
                  row("frank.ortega-long-name", false, false)};
    svc->sessions = {{"admin@morvex.test", "admin", QString("desktop")},
                     {"alice@morvex.test", "alice", QString("laptop-7f3a")},
                     {"dmitri@morvex.test", "dmitri", std::nullopt}};
    svc->modules = {"adhoc",  "admin_adhoc", "blocklist", "bosh",   "carbons",
                    "disco",  "http",        "invites",   "mam",    "pep",
                    "ping",   "posix",       "register",  "roster", "saslauth",
                    "smacks", "tls",         "uptime",    "vcard4", "websocket"};
    return svc;
}

struct UsersKeep {
    std::shared_ptr<FakeAdminService> svc = seeded();
    UlvoAdminFeed feed;
};

Screen usersScreen(bool select)
{
    auto keep = std::make_shared<UsersKeep>();
    keep->feed.setOnlineJids(
        {"admin@morvex.test", "alice@morvex.test", "dmitri@morvex.test", "carol@morvex.test"});
    auto *page = new UlvoAdminUsersContent(keep->svc.get(), QStringLiteral("morvex.test"),
                                           QStringLiteral("admin"), &keep->feed);
    Screen s;
    s.widget = new PageFrame(page);
    s.keep = keep;
    s.ready = [page, select] {
        const AdminUsersState &st = page->presenter()->state();
        if (st.loading || st.rows.isEmpty())
            return false;
        if (select && st.selected.isEmpty()) {
            page->presenter()->toggleSelected({"bob", "bob@morvex.test", false, false}, true);
            page->presenter()->toggleSelected({"erin", "erin@morvex.test", false, false}, true);
            return false;
        }
        return page->findChild<QWidget *>(QStringLiteral("adminUsersTable")) != nullptr;
    };
    return s;
}

// A dialog over the accounts page.
Screen dialogScreen(AdminDialogRequest request, std::function<void(UlvoAlertDialog *)> fill = {})
{
    Screen s = usersScreen(false);
    FakeAdminService *svc = std::static_pointer_cast<UsersKeep>(s.keep)->svc.get();
    const auto ready = s.ready;
    auto opened = std::make_shared<bool>(false);
    QWidget *frame = s.widget;
    s.ready = [ready, opened, frame, request, svc, fill] {
        if (!ready())
            return false;
        if (!*opened) {
            *opened = true;
            UlvoAlertDialog *dialog = makeAdminDialog(request, svc);
            showUlvoAlertDialog(frame, dialog, 408);
            if (fill)
                fill(dialog);
            return false;
        }
        return true;
    };
    return s;
}

void typeInto(UlvoAlertDialog *dialog, const QStringList &texts)
{
    const auto inputs = dialog->findChildren<UlvoLoginTextInput *>();
    for (int i = 0; i < texts.size() && i < inputs.size(); ++i) {
        // As typed: the dialog follows edits, not programmatic text.
        inputs[i]->lineEdit()->setText(texts[i]);
        emit inputs[i]->lineEdit()->textEdited(texts[i]);
    }
}

QList<AdminUserRow> someRows(int n)
{
    QList<AdminUserRow> rows;
    const QStringList names {"bob", "erin", "frank", "gina", "hal", "ivy",
                             "jon", "kim",  "lea",   "max",  "ned", "oli"};
    for (int i = 0; i < n; ++i)
        rows << AdminUserRow {names[i], names[i] + "@morvex.test", false, false};
    return rows;
}

} // namespace

MORVEX_SCREEN("admin-users", adminSizes(), [](const ScreenEnv &) { return usersScreen(false); });
MORVEX_SCREEN("admin-users-selected", adminSizes(),
              [](const ScreenEnv &) { return usersScreen(true); });

MORVEX_SCREEN("admin-dialog-add-user", desktopOnly(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::AddUser;
    r.domain = "morvex.test";
    r.takenNames = {"bob"};
    return dialogScreen(r, [](UlvoAlertDialog *d) { typeInto(d, {" mira ", "secret", "secret"}); });
});
MORVEX_SCREEN("admin-dialog-reset-password", desktopOnly(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::ResetPassword;
    r.jid = "bob@morvex.test";
    return dialogScreen(r);
});
MORVEX_SCREEN("admin-dialog-ban", desktopOnly(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::Ban;
    r.jid = "bob@morvex.test";
    return dialogScreen(r);
});
MORVEX_SCREEN("admin-dialog-unban", desktopOnly(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::Ban;
    r.jid = "carol@morvex.test";
    r.disabled = true;
    return dialogScreen(r);
});
MORVEX_SCREEN("admin-dialog-delete-one", desktopOnly(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::Delete;
    r.rows = someRows(1);
    return dialogScreen(r);
});
MORVEX_SCREEN("admin-dialog-delete-many", adminSizes(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::Delete;
    r.rows = someRows(12);
    return dialogScreen(r, [](UlvoAlertDialog *d) { typeInto(d, {"del"}); });
});
MORVEX_SCREEN("admin-dialog-kick", desktopOnly(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::Kick;
    r.jid = "alice@morvex.test/laptop-7f3a";
    return dialogScreen(r);
});
MORVEX_SCREEN("admin-dialog-invite", desktopOnly(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::InviteLink;
    r.link = "https://morvex.test/invite?t=3f9c2a71d0be4c55a1e8";
    return dialogScreen(r);
});
MORVEX_SCREEN("admin-dialog-shutdown", desktopOnly(), [](const ScreenEnv &) {
    AdminDialogRequest r;
    r.kind = AdminDialogRequest::Kind::Shutdown;
    return dialogScreen(r);
});

MORVEX_SCREEN("admin-online", adminSizes(), [](const ScreenEnv &) {
    auto svc = seeded();
    auto *page = new UlvoAdminOnlineContent(svc.get());
    Screen s;
    s.widget = new PageFrame(page);
    s.keep = svc;
    s.ready = [page] { return !page->presenter()->state().loading; };
    return s;
});

MORVEX_SCREEN("admin-server", adminSizes(), [](const ScreenEnv &) {
    auto svc = seeded();
    auto *page = new UlvoAdminServerContent(svc.get());
    Screen s;
    s.widget = new PageFrame(page);
    s.keep = svc;
    s.ready = [page] { return !page->presenter()->state().loading; };
    return s;
});

MORVEX_SCREEN("admin-toast-success", desktopOnly(), [](const ScreenEnv &) {
    Screen s = usersScreen(false);
    auto *frame = static_cast<PageFrame *>(s.widget);
    const auto ready = s.ready;
    s.ready = [ready, frame] {
        if (!ready())
            return false;
        if (!frame->host->message())
            frame->host->show(QStringLiteral("User created"), false);
        return true;
    };
    return s;
});

MORVEX_SCREEN("admin-toast-error", desktopOnly(), [](const ScreenEnv &) {
    auto svc = seeded();
    auto *page = new UlvoAdminServerContent(svc.get());
    Screen s;
    auto *frame = new PageFrame(page);
    s.widget = frame;
    s.keep = svc;
    s.ready = [page, frame] {
        if (page->presenter()->state().loading)
            return false;
        if (!frame->host->message())
            frame->host->show(QStringLiteral("Failed to reload config: prosody.cfg.lua:12: "
                                             "unexpected symbol near 'is'"),
                              true);
        return true;
    };
    return s;
});

} // namespace morvex::screens
