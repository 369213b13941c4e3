#include "presentation/admin/admin_online_content.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_icon_button.h"
#include "presentation/widgets/ulvo_spinner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morvex {

namespace {

QWidget *spinnerBox(int height, int around)
{
    auto *box = new QWidget;
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(around, around, around, around);
    l->addWidget(new UlvoSpinner(24, 2), 0, Qt::AlignCenter);
    if (height > 0)
        box->setFixedHeight(height);
    return box;
}

// A session: the initial in a circle, the user name over the JID, the resource, the kick.
class OnlineRow : public QWidget {
public:
    OnlineRow(const AdminOnlineSession &session, bool isSelf, std::function<void()> onKick)
        : initial_(session.username.isEmpty() ? QStringLiteral("?")
                                              : session.username.left(1).toUpper())
    {
        setObjectName(QStringLiteral("adminOnlineRow"));
        setProperty("jid", session.fullJid());
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(8 + 32 + 10, 8, 8, 8);
        line->setSpacing(0);
        auto *names = new QVBoxLayout;
        names->setSpacing(0);
        auto *user = new AdminText(session.username, 13, 600, adminTextRole);
        user->setElided(true);
        auto *jid = new AdminText(session.jid, 11, 400, adminMutedRole);
        jid->setElided(true);
        names->addWidget(user);
        names->addWidget(jid);
        line->addLayout(names, 1);
        if (session.resource && !session.resource->isEmpty()) {
            auto *res =
                new AdminText(QStringLiteral("/") + *session.resource, 11, 400, adminSecondaryRole);
            res->setObjectName(QStringLiteral("adminResource"));
            line->addWidget(res);
            line->addSpacing(6);
        }
        auto *kick = new UlvoAdminIconBtn(
            QStringLiteral("log-out"), AppLocalizations::of().adminKickSession(),
            isSelf ? std::function<void()>() : std::move(onKick), false, true);
        kick->setObjectName(QStringLiteral("adminKick"));
        line->addWidget(kick);
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = ThemeController::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A share of the border's own opacity (translucent in the dark theme).
        QColor line = c.border;
        line.setAlphaF(line.alphaF() * 0.55);
        p.fillRect(QRect(0, height() - 1, width(), 1), line);
        const QRectF avatar(8, (height() - 32) / 2.0, 32, 32);
        p.setPen(Qt::NoPen);
        p.setBrush(c.rowSelected);
        p.drawEllipse(avatar);
        SansArgs args;
        args.size = 11;
        args.weight = 700;
        p.setFont(UlvoType::sansStyle(args).font());
        p.setPen(c.heading);
        p.drawText(avatar, Qt::AlignCenter, initial_);
    }

private:
    QString initial_;
};

} // namespace

// --- Online sessions --------------------------------------------------------------------------

UlvoAdminOnlineContent::UlvoAdminOnlineContent(XmppAdminService *service, QWidget *parent)
    : UlvoAdminPage(parent), presenter_(new AdminOnlinePresenter(service, this))
{
    setObjectName(QStringLiteral("adminOnlineContent"));
    attach(presenter_, service);
    rebuild();
}

UlvoAdminOnlineContent::~UlvoAdminOnlineContent() = default;

void UlvoAdminOnlineContent::rebuild()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AdminOnlineState &s = presenter_->state();
    AdminOnlinePresenter *p = presenter_;
    QWidget *page = nullptr;
    QVBoxLayout *col = newPage(page);

    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    auto *when = new AdminText(presenter_->headerText(), 11, 400, adminMutedRole);
    when->setObjectName(QStringLiteral("adminLastUpdated"));
    header->addWidget(when, 1);
    auto *refresh = new UlvoComposerIconButton(
        QStringLiteral("refresh-cw"), t.adminRefresh(),
        s.loading ? std::function<void()>() : [p] { p->run("[Admin] sessions", p->load()); }, 28,
        16);
    refresh->setObjectName(QStringLiteral("adminRefresh"));
    refresh->setColor(ThemeController::instance().colors().teal);
    header->addWidget(refresh);
    col->addLayout(header);
    col->addSpacing(10);
    if (s.errorText)
        addFailure(col, *s.errorText, [p] { p->run("[Admin] sessions", p->load()); });
    auto *box = new AdminGroupBox(t.adminConnectedNow().arg(s.sessions.size()), false);
    box->setObjectName(QStringLiteral("adminSessionsBox"));
    if (s.loading) {
        box->body()->addWidget(spinnerBox(0, 24));
    } else if (s.sessions.isEmpty()) {
        auto *none = new AdminText(t.adminNoOnline(), 13, 400, adminMutedRole);
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(16, 16, 16, 16);
        box->body()->addWidget(none);
    } else {
        for (const AdminOnlineSession &session : s.sessions)
            box->body()->addWidget(
                new OnlineRow(session, presenter_->isSelf(session),
                              [p, session] { p->run("[Admin] kick", p->kick(session)); }));
    }
    col->addWidget(box);
    col->addSpacing(8);
    col->addWidget(adminHint(t.adminHintKick()));
    col->addStretch(1);
    showPage(page);
}

// --- Server -----------------------------------------------------------------------------------

UlvoAdminServerContent::UlvoAdminServerContent(XmppAdminService *service, QWidget *parent)
    : UlvoAdminPage(parent), presenter_(new AdminServerPresenter(service, this))
{
    setObjectName(QStringLiteral("adminServerContent"));
    attach(presenter_, service);
    rebuild();
}

UlvoAdminServerContent::~UlvoAdminServerContent() = default;

void UlvoAdminServerContent::rebuild()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AdminServerState &s = presenter_->state();
    AdminServerPresenter *p = presenter_;
    QWidget *page = nullptr;
    QVBoxLayout *col = newPage(page);
    if (s.errorText)
        addFailure(col, *s.errorText, [p] { p->run("[Admin] modules", p->load()); });
    auto *modules = new AdminGroupBox(t.adminLoadedModules().arg(s.modules.size()), false);
    modules->setObjectName(QStringLiteral("adminModulesBox"));
    if (s.loading) {
        modules->body()->addWidget(spinnerBox(180, 0));
    } else {
        const auto [left, right] = adminSplitColumns(s.modules);
        auto *lists = new QWidget;
        auto *cols = new QHBoxLayout(lists);
        cols->setContentsMargins(10, 8, 10, 8);
        cols->setSpacing(16);
        for (const QStringList &names : {left, right}) {
            auto *text = new QLabel(names.join(QLatin1Char('\n')));
            text->setObjectName(QStringLiteral("adminModuleColumn"));
            text->setTextFormat(Qt::PlainText);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            const TextStyle mono = UlvoType::monoStyle(
                ThemeController::instance().colors().textSecondary, 11, {.height = 1.55});
            text->setFont(mono.font());
            QPalette pal = text->palette();
            pal.setColor(QPalette::WindowText, *mono.color);
            text->setPalette(pal);
            cols->addWidget(text, 1, Qt::AlignTop);
        }
        auto *area = ulvoClearScrollArea(nullptr, {.clearSheet = true, .bars = UlvoScrollBehavior {}});
        ulvoSetClearWidget(area, lists);
        area->setMaximumHeight(180);
        area->setMinimumHeight(qMin(180, lists->sizeHint().height()));
        modules->body()->addWidget(area);
    }
    col->addWidget(modules);

    auto *config = new AdminGroupBox(t.adminConfiguration(), false);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new AdminText(t.adminReloadTitle(), 13, 600, adminTextRole));
    auto *desc = new AdminText(t.adminReloadDescription(), 11, 400, adminSecondaryRole);
    desc->setWordWrap(true);
    texts->addWidget(desc);
    row->addLayout(texts, 1);
    auto *reload = new UlvoAdminOutlineButton(t.adminReloadConfig(),
                                              p->commandsEnabled() ? std::function<void()>([p] {
                                                  p->run("[Admin] reload", p->reloadConfig());
                                              })
                                                                   : std::function<void()>(),
                                              false);
    reload->setObjectName(QStringLiteral("adminReloadConfig"));
    row->addWidget(reload, 0, Qt::AlignTop);
    config->body()->addLayout(row);
    col->addWidget(config);

    auto *danger = new UlvoAdminDangerZone(t.adminDangerZone(), t.adminShutdownTitle(),
                                           t.adminShutdownDescription(), t.adminShutdownLabel(),
                                           p->commandsEnabled() ? std::function<void()>([p] {
                                               p->run("[Admin] shutdown", p->confirmShutdown());
                                           })
                                                                : std::function<void()>());
    danger->button()->setObjectName(QStringLiteral("adminShutdown"));
    col->addWidget(danger);
    auto *hint = adminHint(t.adminServerHint());
    col->addWidget(hint);
    col->addStretch(1);
    showPage(page);
}

} // namespace morvex
