/*
 * Shows the items of one workspace kind as a scrolling column of rows, or a centred hint when none
 * match. New inputs run rebuild(), which filters the repository's items and compares them with the
 * last layout. If items, kind and selection are unchanged, it keeps the widgets and only updates
 * the groups' collapse; otherwise it empties the column and lays it out again. Contacts are split
 * into sorted groups on the way. Taps and group toggles change nothing here: they leave through
 * the callbacks in inputs_, and their effect comes back with the next inputs.
 */
#include "presentation/workspace/ulvo_workspace_list.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/roster/ulvo_roster_tree.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/workspace/ulvo_workspace_row.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScroller>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace morvex {

namespace {

// The centred hint of a list without items.
class WorkspaceEmptyText : public QWidget {
public:
    explicit WorkspaceEmptyText(QWidget *parent = nullptr) : QWidget(parent)
    {
        // The colours are read while painting, so a theme change needs no more than a repaint.
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                qOverload<>(&QWidget::update));
    }
    QString text() const { return AppLocalizations::of(this).workspaceSelectItem(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const TextStyle st = UlvoType::sansStyle({.color = UlvoContext::ulvo(this).textMuted});
        p.setFont(st.font());
        p.setPen(*st.color);
        p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap, text());
    }
};

// Presence decides first, the name only between equals: an online "bob" goes before an offline
// "Ada", and of two online contacts "Zed" goes before "ada", as Z is 90 and a is 97.
bool contactBefore(const std::shared_ptr<const ContactItem> &a,
                   const std::shared_ptr<const ContactItem> &b)
{
    const bool ao = a->presence == QLatin1String("online");
    const bool bo = b->presence == QLatin1String("online");
    if (ao != bo)
        return ao;
    // Plain character codes: capitals before small letters.
    return QString::compare(a->name, b->name, Qt::CaseSensitive) < 0;
}

} // namespace

QList<WorkspaceContactGroup> workspaceContactGroups(const QList<WorkspaceItemPtr> &items,
                                                    const AppLocalizations &t)
{
    QList<WorkspaceContactGroup> groups {
        {QStringLiteral("contact-team"), t.workspaceGroupTeam(), false, {}},
        {QStringLiteral("contact-friends"), t.workspaceGroupFriends(), false, {}},
        {QStringLiteral("contact-beta"), t.workspaceGroupBeta(), true, {}},
    };
    // Runs parallel to groups above: "friends" has index 1 here and fills the group at index 1
    // there. A change to the order or length of one list needs the same change in the other.
    static const QStringList members {QStringLiteral("team"), QStringLiteral("friends"),
                                      QStringLiteral("beta")};
    for (const WorkspaceItemPtr &item : items) {
        auto contact = std::dynamic_pointer_cast<const ContactItem>(item);
        if (!contact)
            continue;
        // A contact whose group name is not in members gives -1 and lands in no group.
        const qsizetype i = members.indexOf(contact->group);
        if (i >= 0)
            groups[i].items.append(contact);
    }
    QList<WorkspaceContactGroup> shown;
    for (WorkspaceContactGroup &g : groups) {
        if (g.items.isEmpty())
            continue;
        // The sort is stable, so contacts with equal presence and name keep their stored order and
        // do not swap places between two layouts.
        std::stable_sort(g.items.begin(), g.items.end(), contactBefore);
        shown.append(std::move(g));
    }
    return shown;
}

bool workspaceContactGroupCollapsed(const TreeCollapse &map, const WorkspaceContactGroup &group)
{
    // The first entry with the group's id wins; a group without an entry falls through to its
    // default.
    for (const auto &[key, collapsed] : map.entries) {
        if (key == group.id)
            return collapsed;
    }
    return group.defaultCollapsed;
}

QList<WorkspaceItemPtr> workspaceListItems(WorkspaceRepository *repository, WorkspaceKind kind,
                                           const QString &query)
{
    QList<WorkspaceItemPtr> shown;
    // The list passes its QPointer's value, which turns null once the repository is destroyed;
    // that reads as a list without items.
    if (!repository)
        return shown;
    for (const WorkspaceItemPtr &item : repository->itemsFor(kind)) {
        if (item && workspaceMatchesSearch(*item, query))
            shown.append(item);
    }
    return shown;
}

UlvoWorkspaceList::UlvoWorkspaceList(UlvoWorkspaceListInputs inputs, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs))
{
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    auto *emptyText = new WorkspaceEmptyText;
    content_ = new QWidget;
    content_->setAttribute(Qt::WA_TranslucentBackground);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(8, 0, 8, 4);
    column_->setSpacing(2);
    scroll_ = ulvoClearScrollArea(nullptr, {.clearSheet = true, .bars = UlvoScrollBehavior {}});
    ulvoSetClearWidget(scroll_, content_);
    // Dragging the list takes the focus from the search field, as it hides a keyboard.
    ulvoDropFocusOnDrag(scroll_);
    // The order of these two calls sets the page numbers: 0 is the hint, 1 the rows. rebuild() and
    // showsEmptyText() rely on them.
    stack_->addWidget(emptyText);
    stack_->addWidget(scroll_);
    rebuild();
}

void UlvoWorkspaceList::setInputs(const UlvoWorkspaceListInputs &inputs)
{
    inputs_ = inputs;
    rebuild();
}

void UlvoWorkspaceList::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        // The items are the same after a language change, so rebuild() would keep the old widgets
        // and with them the group titles in the old language. Clearing built_ forces a full
        // layout.
        built_ = false;
        rebuild();
    }
}

bool UlvoWorkspaceList::showsEmptyText() const
{
    return stack_->currentIndex() == 0;
}

QString UlvoWorkspaceList::emptyText() const
{
    return AppLocalizations::of(this).workspaceSelectItem();
}

QList<UlvoWorkspaceRow *> UlvoWorkspaceList::rows() const
{
    return rows_;
}

UlvoWorkspaceRow *UlvoWorkspaceList::rowFor(const QString &id) const
{
    for (UlvoWorkspaceRow *row : rows_) {
        if (row->item() && row->item()->id == id)
            return row;
    }
    return nullptr;
}

UlvoTreeGroup *UlvoWorkspaceList::group(const QString &id) const
{
    for (const auto &[gid, g] : groups_) {
        if (gid == id)
            return g;
    }
    return nullptr;
}

QList<UlvoTreeGroup *> UlvoWorkspaceList::shownGroups() const
{
    QList<UlvoTreeGroup *> out;
    for (const auto &entry : groups_)
        out << entry.second;
    return out;
}

UlvoWorkspaceRow *UlvoWorkspaceList::makeRow(const WorkspaceItemPtr &item, QWidget *parent)
{
    // Without a selected id no row is selected.
    const bool selected = inputs_.selectedItemId && item->id == *inputs_.selectedItemId;
    // A tap may rebuild this list; old rows go later, never inside their own event.
    QPointer<UlvoWorkspaceList> self(this);
    const QString id = item->id;
    auto *row = new UlvoWorkspaceRow(
        inputs_.kind, item, selected,
        [self, id] {
            // onSelect is looked up at the time of the tap, so a row kept over several setInputs()
            // calls still reaches the callback of the latest inputs. self is null once the list is
            // gone.
            if (self && self->inputs_.onSelect)
                self->inputs_.onSelect(id);
        },
        parent);
    rows_.append(row);
    return row;
}

void UlvoWorkspaceList::clearContent()
{
    // These lists only point at widgets that are about to go, so they are emptied first and the
    // lookups cannot return a dying row or group.
    rows_.clear();
    groups_.clear();
    // takeAt() hands over the layout item, which must be deleted here, while its widget lives on.
    // The widget is hidden at once, as deleteLater() removes it only when control is back in the
    // event loop. The closing stretch has no widget.
    while (QLayoutItem *li = column_->takeAt(0)) {
        if (QWidget *w = li->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete li;
    }
}

void UlvoWorkspaceList::rebuild()
{
    const QList<WorkspaceItemPtr> items =
        workspaceListItems(inputs_.repository.data(), inputs_.kind, inputs_.query);
    const AppLocalizations &texts = AppLocalizations::of(this);
    const bool contacts = inputs_.kind == WorkspaceKind::contacts;

    // Same rows as shown: only the groups' collapse can differ, and it animates.
    bool same = built_ && items == shownItems_ && !rows_.isEmpty() == !items.isEmpty();
    // Items compare by pointer, so a replaced object counts as a change even if its text is equal.
    // An empty list that stays empty also counts as the same and keeps the hint page.
    if (same) {
        for (UlvoWorkspaceRow *row : std::as_const(rows_)) {
            const bool selected =
                inputs_.selectedItemId && row->item()->id == *inputs_.selectedItemId;
            // A row's kind and selection are fixed when it is made. If the selection moves from
            // one shown row to another, both rows differ from the inputs and the column is laid
            // out again.
            if (row->kind() != inputs_.kind || row->selected() != selected) {
                same = false;
                break;
            }
        }
    }
    if (same) {
        if (contacts) {
            // The items are unchanged, so grouping them again gives the ids of the last full
            // layout, and group() finds the box that belongs to each.
            for (const WorkspaceContactGroup &g : workspaceContactGroups(items, texts)) {
                if (UlvoTreeGroup *box = group(g.id)) {
                    box->setCollapsed(workspaceContactGroupCollapsed(inputs_.treeCollapse, g));
                    box->setOnToggle([this, id = g.id] {
                        if (inputs_.onToggleGroup)
                            inputs_.onToggleGroup(id);
                    });
                }
            }
        }
        return;
    }

    // Noted before the early return below, so that an empty result is remembered as a finished
    // layout too.
    built_ = true;
    shownItems_ = items;
    clearContent();
    if (items.isEmpty()) {
        stack_->setCurrentIndex(0);
        return;
    }
    if (contacts) {
        for (const WorkspaceContactGroup &g : workspaceContactGroups(items, texts)) {
            auto *body = new QWidget;
            body->setAttribute(Qt::WA_TranslucentBackground);
            auto *col = new QVBoxLayout(body);
            col->setContentsMargins(0, 2, 0, 4);
            col->setSpacing(2);
            // makeRow() also appends to rows_, so for contacts rows() follows the order on screen,
            // group by group, and not the stored order.
            for (const auto &c : g.items)
                col->addWidget(makeRow(c, body));
            const QString id = g.id;
            auto *box = new UlvoTreeGroup(
                g.title, int(g.items.size()),
                workspaceContactGroupCollapsed(inputs_.treeCollapse, g),
                [this, id] {
                    if (inputs_.onToggleGroup)
                        inputs_.onToggleGroup(id);
                },
                body, content_);
            groups_.append({id, box});
            column_->addWidget(box);
        }
    } else {
        for (const WorkspaceItemPtr &item : items)
            column_->addWidget(makeRow(item, content_));
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    column_->addStretch(1);
    stack_->setCurrentIndex(1);
}

} // namespace morvex
