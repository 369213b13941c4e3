/*
 * Draws the accounts page from the presenter's state and builds it anew instead of updating single
 * widgets. A button starts a presenter operation, the presenter changes its state, and rebuild()
 * turns that state into a fresh page. The layout depends on the window as well as on the state, so
 * the build records the form, the width class and the window height it used, and the resize
 * handlers ask for a new page only when one of these no longer fits. The scroll position of the
 * inner list is carried over by hand, because the list is replaced with the page.
 */
#include "presentation/admin/admin_users_content.h"

#include "presentation/admin/admin_controls.h"
#include "presentation/admin/admin_dialogs.h"
#include "presentation/admin/admin_feed.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace morvex {

namespace {

// A share of a colour's own opacity: the dark theme's border is itself translucent, and setting
// its alpha outright would draw bright lines there.
QColor fade(QColor c, qreal share)
{
    // A border with alpha 0.2 and a share of 0.5 ends at 0.1, not at 0.5.
    c.setAlphaF(c.alphaF() * share);
    return c;
}

// A strip with a painted ground and lines: the table head, a row's bottom line, the card's
// action strip, the tappable delete option.
class AdminStrip : public QWidget {
public:
    enum class Look { Head, Row, CardActions, Option };
    explicit AdminStrip(Look look, QWidget *parent = nullptr) : QWidget(parent), look_(look)
    {
        // The colours are read at paint time, so a repaint is enough to follow a theme change.
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                [this] { update(); });
        if (look == Look::Option)
            setCursor(Qt::PointingHandCursor);
    }
    // May stay empty; the strip then takes clicks without doing anything.
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = ThemeController::instance().colors();
        QPainter p(this);
        switch (look_) {
        case Look::Head:
            p.fillRect(rect(), c.sectionTop);
            // Laid over the section colour, which shows through, so the two fills must keep this
            // order.
            p.fillRect(rect(), withAlpha(c.panel, 0.7));
            p.fillRect(QRect(0, height() - 1, width(), 1), c.border);
            break;
        case Look::Row:
            p.fillRect(QRect(0, height() - 1, width(), 1), fade(c.border, 0.55));
            break;
        case Look::CardActions:
            p.fillRect(QRect(0, 0, width(), 1), fade(c.border, 0.5));
            break;
        case Look::Option:
            if (hovered_) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(c.hoverTint);
                p.drawRoundedRect(QRectF(rect()), 4, 4);
            }
            break;
        }
    }
    // Accepting stops the press here, so that it does not travel on to the parent widget.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // A tap counts on release and only inside the strip, so dragging off before letting go
        // cancels it.
        if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
            // A copy, because the handler may lead to a new page that replaces this strip, and
            // with it the stored function, while it still runs. No member is touched after the
            // call.
            const auto tap = onTap;
            tap();
        }
    }
    void enterEvent(QEnterEvent *) override
    {
        hovered_ = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        hovered_ = false;
        update();
    }

private:
    Look look_;
    bool hovered_ = false;
};

// The line layout of the table: tick 22, 8, name and JID sharing 5 to 6, status 88, actions 136.
QHBoxLayout *columns(QWidget *strip, int inset)
{
    // The inset is vertical only. The side margins are the same for the head and the rows, which
    // keeps their columns in line.
    auto *line = new QHBoxLayout(strip);
    line->setContentsMargins(8, inset, 8, inset);
    line->setSpacing(0);
    return line;
}

void addColumns(QHBoxLayout *line, QWidget *tick, QWidget *name, QWidget *jid, QWidget *status,
                QWidget *actions, bool fillActions = false)
{
    // Head and rows both come through here, so a width changed here moves the captions and the
    // cells together. The fixed parts and the side margins take 270, and the rest is shared: a
    // strip 820 wide leaves 550, which is 250 for the name and 300 for the JID.
    auto *tickCell = new QWidget;
    tickCell->setFixedWidth(22);
    auto *tl = new QHBoxLayout(tickCell);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(tick, 0, Qt::AlignCenter);
    line->addWidget(tickCell);
    line->addSpacing(8);
    name->setMinimumWidth(0);
    jid->setMinimumWidth(0);
    line->addWidget(name, 5);
    line->addWidget(jid, 6);
    auto *statusCell = new QWidget;
    statusCell->setFixedWidth(88);
    auto *sl = new QHBoxLayout(statusCell);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->addWidget(status, 0, Qt::AlignLeft | Qt::AlignVCenter);
    line->addWidget(statusCell);
    auto *actionCell = new QWidget;
    actionCell->setFixedWidth(136);
    auto *al = new QHBoxLayout(actionCell);
    al->setContentsMargins(0, 0, 0, 0);
    // The head's caption fills the cell and aligns its own text to the right; the buttons of a row
    // keep their size and are pushed to the right edge by the stretch.
    if (fillActions) {
        al->addWidget(actions, 1);
    } else {
        al->addStretch(1);
        al->addWidget(actions, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    line->addWidget(actionCell);
}

AdminText *caption(const QString &text)
{
    auto *label = new AdminText(text, 11, 700, adminMutedRole);
    label->setLetterSpacing(0.4);
    label->setElided(true);
    return label;
}

} // namespace

UlvoAdminUsersContent::UlvoAdminUsersContent(XmppAdminService *service, const QString &domain,
                                             const QString &ownLocalPart, UlvoAdminFeed *feed,
                                             QWidget *parent)
    : UlvoAdminPage(parent),
      presenter_(new AdminUsersPresenter(service, domain, ownLocalPart, feed, this))
{
    // The presenter is a child of this widget and stays the same through all rebuilds. Its state
    // begins as loading, so the page built below shows the spinner.
    setObjectName(QStringLiteral("adminUsersContent"));
    attach(presenter_, service);
    rebuild();
}

UlvoAdminUsersContent::~UlvoAdminUsersContent() = default;

int UlvoAdminUsersContent::windowWidth() const
{
    // A widget that has no parent yet is its own window, so before it is placed this is its own
    // width.
    return window() ? window()->width() : width();
}

void UlvoAdminUsersContent::showEvent(QShowEvent *e)
{
    const bool first = !shown_;
    // Set before the base class runs, with the old value kept in "first", so that a nested show
    // would not count as the first one again.
    shown_ = true;
    // The first show loads; an invite asked for from the palette follows.
    UlvoAdminPage::showEvent(e);
    // The window can change its height or cross the wide limit without this widget being resized,
    // so its resizes are watched too. Installing the filter again on a later show moves it and
    // does not double it. When this widget is the window, resizeEvent() covers it.
    if (window() != this)
        window()->installEventFilter(this);
    // The constructor built the page before the widget had its place in a window, so its
    // measurements are taken again.
    if (first)
        requestRebuild();
}

bool UlvoAdminUsersContent::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window() && event->type() == QEvent::Resize && layoutOutdated())
        requestRebuild();
    // The resize is only observed; the window still handles it itself.
    return QWidget::eventFilter(watched, event);
}

bool UlvoAdminUsersContent::layoutOutdated() const
{
    // Must be the same subtraction as in rebuild(), or the form worked out here would differ from
    // the built one at some widths. A viewport of 652 gives 620, just enough for a table if the
    // window is wide.
    const int given = qMax(0, scroll()->viewport()->width() - 32);
    const bool wide = windowWidth() >= kAdminWideWindow;
    // The window height matters only to the table, whose own height is a share of it; cards take
    // the height they need.
    return adminUsersTableForm(given, windowWidth()) != form_ || wide != wide_ ||
        (form_ == AdminUsersTableForm::Table && window()->height() != builtWindowHeight_);
}

void UlvoAdminUsersContent::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Most steps of a drag change nothing that was recorded, and the widgets then stay as they
    // are.
    if (layoutOutdated())
        requestRebuild();
}

void UlvoAdminUsersContent::rebuild()
{
    // Read first, because buildTable() below replaces list_.
    const int inner = list_ ? list_->verticalScrollBar()->value() : 0;
    const AppLocalizations &t = AppLocalizations::of(this);
    const AdminUsersState &s = presenter_->state();
    // Recorded for layoutOutdated() to compare with.
    wide_ = windowWidth() >= kAdminWideWindow;

    QWidget *page = nullptr;
    QVBoxLayout *col = newPage(page);
    col->addWidget(buildHeader(wide_));
    col->addSpacing(10);
    // A failure is shown above the page and does not replace it, so rows that are still in the
    // state remain visible. Its action runs the load again.
    if (s.error)
        addFailure(col, *s.error, [p = presenter_] { p->run("[Admin] users", p->load()); });
    col->addWidget(buildDeleteOption());
    if (!s.selected.isEmpty()) {
        col->addWidget(buildSelectionLine());
        col->addSpacing(8);
    }
    auto *box = new AdminGroupBox(t.adminAccounts(), false);
    box->setObjectName(QStringLiteral("adminAccountsBox"));
    // Loading goes before the rows: during a reload the spinner takes the place of accounts
    // already listed.
    if (s.loading) {
        auto *ring = new UlvoSpinner(24, 2);
        box->body()->addSpacing(24);
        box->body()->addWidget(ring, 0, Qt::AlignCenter);
        box->body()->addSpacing(24);
    } else if (s.rows.isEmpty()) {
        auto *none = new AdminText(t.adminNoUsers(), 13, 400, adminMutedRole);
        none->setAlignment(Qt::AlignCenter);
        box->body()->addSpacing(16);
        box->body()->addWidget(none);
        box->body()->addSpacing(16);
    } else {
        // The box's content is the viewport less the box's insets and the page's right margin.
        const int given = qMax(0, scroll()->viewport()->width() - 32);
        box->body()->addWidget(
            buildTable(given, windowWidth(), window() ? window()->height() : height()));
    }
    // In these two cases buildTable() did not run, so the form is recorded here for
    // layoutOutdated().
    if (s.loading || s.rows.isEmpty())
        form_ = adminUsersTableForm(qMax(0, scroll()->viewport()->width() - 32), windowWidth());
    col->addWidget(box);
    col->addSpacing(8);
    col->addWidget(new UlvoAdminCommandHints);
    col->addStretch(1);

    showPage(page);
    page_ = page;
    // The scroll bar limits the value to its range, so a list that became shorter ends up at its
    // last position.
    if (list_)
        list_->verticalScrollBar()->setValue(inner);
}

QWidget *UlvoAdminUsersContent::buildHeader(bool wide)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *header = new QWidget;
    auto *count =
        new AdminText(adminCountText(presenter_->domain(), int(presenter_->state().rows.size())),
                      11, 400, adminMutedRole);
    count->setObjectName(QStringLiteral("adminCount"));
    // The buttons capture the presenter, not the page. The operation belongs to the presenter's
    // task scope, so it does not end when a rebuild replaces the button that started it.
    AdminUsersPresenter *p = presenter_;
    auto *invite = new UlvoAdminPrimaryButton(
        t.adminCreateInvite(), [p] { p->run("[Admin] invite", p->createInvite()); }, !wide);
    invite->setObjectName(QStringLiteral("adminCreateInvite"));
    auto *add = new UlvoAdminPrimaryButton(
        t.adminAddUser(), [p] { p->run("[Admin] add user", p->addUser()); }, !wide);
    add->setObjectName(QStringLiteral("adminAddUser"));
    // In a narrow window the count and the two buttons are stacked, in the same order as on the
    // line.
    if (wide) {
        auto *line = new QHBoxLayout(header);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        line->addWidget(count, 1, Qt::AlignTop);
        line->addWidget(invite, 0, Qt::AlignTop);
        line->addSpacing(8);
        line->addWidget(add, 0, Qt::AlignTop);
    } else {
        auto *stack = new QVBoxLayout(header);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        stack->addWidget(count);
        stack->addSpacing(8);
        stack->addWidget(invite);
        stack->addSpacing(8);
        stack->addWidget(add);
    }
    return header;
}

QWidget *UlvoAdminUsersContent::buildDeleteOption()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *strip = new AdminStrip(AdminStrip::Look::Option);
    strip->setObjectName(QStringLiteral("adminSkipOption"));
    // The setting is static and outlives the page, so the closure holds the page through a guarded
    // pointer and still stores the choice when the page is gone.
    QPointer<UlvoAdminUsersContent> self(this);
    auto set = [self](bool on) {
        AdminUsersPresenter::setSkipDeleteTyping(on);
        // The static setter has no presenter to say "changed", so the page asks for its own
        // redraw.
        if (self)
            self->requestRebuild();
    };
    // Reads the setting at the tap, not at the build, since another accounts page may have changed
    // it in between.
    strip->onTap = [set] { set(!AdminUsersPresenter::skipDeleteTyping()); };
    auto *line = new QHBoxLayout(strip);
    line->setContentsMargins(12, 8, 0, 8);
    line->setSpacing(8);
    // The tick reports its new value to the same closure, so clicking it or the strip has one
    // effect.
    line->addWidget(new AdminTick(AdminUsersPresenter::skipDeleteTyping(), true, set));
    auto *label = new AdminText(t.adminSkipDeleteTyping(), 12, 400, adminDangerRole);
    label->setWordWrap(true);
    // Lets clicks on the text through to the strip underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(label, 1);
    return strip;
}

QWidget *UlvoAdminUsersContent::buildSelectionLine()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // Both texts use this one number, taken from the set of selected JIDs. rebuild() leaves the
    // line out when the set is empty.
    const int n = int(presenter_->state().selected.size());
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("adminSelectionLine"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(12, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new AdminText(t.adminSelectedCount().arg(n), 11, 600, adminDangerRole), 1);
    AdminUsersPresenter *p = presenter_;
    auto *button = new UlvoAdminOutlineButton(
        t.adminDeleteSelected().arg(n), [p] { p->run("[Admin] delete", p->deleteSelected()); },
        true);
    button->setObjectName(QStringLiteral("adminDeleteSelected"));
    row->addWidget(button);
    return line;
}

QWidget *UlvoAdminUsersContent::buildTable(int givenWidth, int windowWidth, int windowHeight)
{
    // The form and the height are recorded at the moment they are used, so layoutOutdated()
    // compares with what is really on the page.
    form_ = adminUsersTableForm(givenWidth, windowWidth);
    builtWindowHeight_ = windowHeight;
    const AdminUsersState &s = presenter_->state();
    // Not the same as the form: a window of 800 with only 600 given shows cards but still counts
    // as wide.
    const bool wide = windowWidth >= kAdminWideWindow;
    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("adminUsersTable"));
    auto *col = new QVBoxLayout(table);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    if (form_ == AdminUsersTableForm::Cards) {
        table->setProperty("cards", true);
        for (const AdminUserRow &row : s.rows)
            col->addWidget(buildRow(row, true, wide));
        // Cards scroll with the page, so there is no inner list whose position could be kept.
        list_ = nullptr;
        return table;
    }
    // A window 1010 high gives a table of 424, the fraction being cut off. The rows scroll inside
    // that height.
    table->setFixedHeight(int(windowHeight * 0.42));
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *head = new AdminStrip(AdminStrip::Look::Head);
    AdminUsersPresenter *p = presenter_;
    // When no row can be selected, for instance with only the administrator's own account listed,
    // the tick gets an empty function and has nothing to call.
    auto *all =
        new AdminTick(presenter_->allSelected(), presenter_->anySelectable(),
                      presenter_->anySelectable()
                          ? std::function<void(bool)>([p](bool on) { p->toggleSelectAll(on); })
                          : std::function<void(bool)>(),
                      22);
    all->setObjectName(QStringLiteral("adminSelectAll"));
    auto *actionsCaption = caption(t.adminColActions());
    actionsCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addColumns(columns(head, 6), all, caption(t.adminColUsername()), caption(t.adminColJid()),
               caption(t.adminColStatus()), actionsCaption, true);
    // The head stays outside the scroll area, so it remains in place while the rows move.
    col->addWidget(head);
    auto *rows = new QWidget;
    auto *rl = new QVBoxLayout(rows);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    for (const AdminUserRow &row : s.rows)
        rl->addWidget(buildRow(row, false, wide));
    // Keeps a short list at the top instead of spreading its rows over the height.
    rl->addStretch(1);
    auto *list = ulvoClearScrollArea(nullptr, {.bars = UlvoScrollBehavior {}});
    ulvoSetClearWidget(list, rows);
    col->addWidget(list, 1);
    // Kept so that the next rebuild() can read and restore the scroll position.
    list_ = list;
    return table;
}

QWidget *UlvoAdminUsersContent::buildRow(const AdminUserRow &row, bool stack, bool wide)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // One set of widgets is made for the row and then placed either in the table's columns or in a
    // card, so both forms allow the same actions.
    const AdminRowActions a = adminRowActions(row, presenter_->ownLocalPart());
    AdminUsersPresenter *p = presenter_;
    auto *strip = new AdminStrip(AdminStrip::Look::Row);
    strip->setObjectName(QStringLiteral("adminUserRow"));
    strip->setProperty("jid", row.jid);

    // Looked up by JID, so a tick stays with its account when a load changes the order of the
    // rows.
    const bool selected = presenter_->state().selected.contains(row.jid);
    auto *tick = new AdminTick(
        selected, a.selectable,
        a.selectable ? std::function<void(bool)>([p, row](bool on) { p->toggleSelected(row, on); })
                     : std::function<void(bool)>(),
        22);
    tick->setObjectName(QStringLiteral("adminRowTick"));

    auto *name = new QWidget;
    auto *nl = new QHBoxLayout(name);
    nl->setContentsMargins(0, 0, 0, 0);
    nl->setSpacing(0);
    auto *user = new AdminText(row.username, 13, 600, adminTextRole);
    user->setElided(true);
    // The own name takes no more than its natural width, so that the marker stands right after it
    // and the stretch fills the rest. Other names take the whole cell and are elided when too
    // long.
    if (a.isSelf) {
        user->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        nl->addWidget(user);
        nl->addWidget(new AdminText(QStringLiteral(" ") + t.adminYou(), 13, 400, adminMutedRole));
        nl->addStretch(1);
    } else {
        nl->addWidget(user, 1);
    }
    auto *jid = new AdminText(row.jid, 11, 400, adminMutedRole);
    jid->setElided(true);
    auto *badge = new UlvoAdminStatusBadge(row.online, row.disabled);

    auto *actions = new QWidget;
    auto *al = new QHBoxLayout(actions);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(0);
    // An action that is not allowed becomes an empty function while its button is still made, so
    // the icons stay in line from row to row. An offline account lacks only the kick; the own
    // account lacks all four.
    auto action = [](bool on, std::function<void()> fn) {
        return on ? std::move(fn) : std::function<void()>();
    };
    // One button serves both directions: icon and text follow the disabled flag, and toggleBan()
    // receives the row as it was drawn.
    auto *ban = new UlvoAdminIconBtn(
        a.banIcon, row.disabled ? t.adminUnbanUser() : t.adminBanUser(),
        action(a.ban, [p, row] { p->run("[Admin] ban", p->toggleBan(row)); }), false, wide);
    ban->setObjectName(QStringLiteral("adminBan"));
    auto *kick = new UlvoAdminIconBtn(
        QStringLiteral("log-out"), t.adminKickSession(),
        action(a.kick, [p, row] { p->run("[Admin] kick", p->kickUser(row)); }), false, wide);
    kick->setObjectName(QStringLiteral("adminKick"));
    auto *reset = new UlvoAdminIconBtn(
        QStringLiteral("key-round"), t.adminResetPassword(),
        action(a.reset, [p, row] { p->run("[Admin] reset", p->resetPassword(row)); }), false, wide);
    reset->setObjectName(QStringLiteral("adminReset"));
    auto *remove = new UlvoAdminIconBtn(
        QStringLiteral("trash-2"), t.adminDeleteUser(),
        action(a.remove, [p, row] { p->run("[Admin] delete", p->deleteUser(row)); }), true, wide);
    remove->setObjectName(QStringLiteral("adminDelete"));
    // The casts give the braced list a single element type, without which the loop would not
    // compile. Its order is the order on screen.
    for (QWidget *b : {static_cast<QWidget *>(ban), static_cast<QWidget *>(kick),
                       static_cast<QWidget *>(reset), static_cast<QWidget *>(remove)})
        al->addWidget(b);

    if (!stack) {
        addColumns(columns(strip, 8), tick, name, jid, badge, actions);
        return strip;
    }
    // A card has three lines: tick, name and badge, then the JID, then the actions.
    auto *card = new QVBoxLayout(strip);
    card->setContentsMargins(8, 10, 8, 10);
    card->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(tick);
    top->addWidget(name, 1);
    top->addWidget(badge);
    card->addLayout(top);
    card->addSpacing(4);
    card->addWidget(jid);
    card->addSpacing(6);
    auto *strip2 = new AdminStrip(AdminStrip::Look::CardActions);
    auto *sl = new QHBoxLayout(strip2);
    // The top margin keeps the buttons clear of the line painted along the strip's upper edge.
    sl->setContentsMargins(0, 6, 0, 0);
    sl->addWidget(actions);
    // In a card the buttons stand on the left, unlike in the table.
    sl->addStretch(1);
    card->addWidget(strip2);
    return strip;
}

} // namespace morvex
