/*
 * Shows conversations as three foldable groups, or a centred text when there are none. Sessions
 * are split into buckets and sorted, then each bucket fills a column that builds row widgets just
 * for the part on screen and recycles the others. A click on a group head changes nothing here by
 * itself: it calls the owner's callback with the group id, and the fold starts when the owner
 * hands back a new collapse map. Groups and columns are built once and updated in place. Scrolling
 * does not move a column within its parent, so the tree has to tell the columns to refresh.
 */
#include "presentation/roster/ulvo_roster_tree.h"

#include "domain/jid_helpers.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace morvex {

// ---- Buckets ----

RosterTreeBuckets RosterTreeBuckets::fromSessions(const RosterSessionList &sessions,
                                                  const std::optional<QString> &ownJid)
{
    RosterTreeBuckets b;
    for (const auto &s : sessions) {
        // Null entries are dropped here, so the code further down can dereference each session
        // without a check.
        if (!s)
            continue;
        // The unread test comes first, so a group chat with 2 unread messages lands in unread and
        // not in groups. Each session goes into exactly one bucket, and so gets one row in the
        // tree.
        if (s->unreadCount > 0)
            b.unread.append(s);
        else if (isGroupChatJid(s->remoteJid))
            b.groups.append(s);
        else
            b.friends.append(s);
    }
    b.unread = sortRosterSessions(b.unread, ownJid);
    b.friends = sortRosterSessions(b.friends, ownJid);
    b.groups = sortRosterSessions(b.groups, ownJid);
    return b;
}

QList<RosterTreeGroupRecord> rosterTreeGroups(const RosterTreeBuckets &b, const AppLocalizations &t)
{
    // The order must match ids_ in UlvoRosterTree, because rebuildGroups pairs records with
    // widgets by index. The leading flag is the default fold state: groups starts collapsed, the
    // other two open.
    return {
        {false, QStringLiteral("unread"), b.unread, t.rosterGroupUnread()},
        {false, QStringLiteral("friends"), b.friends, t.rosterGroupFriends()},
        {true, QStringLiteral("groups"), b.groups, t.rosterGroupGroups()},
    };
}

bool rosterTreeGroupCollapsed(const TreeCollapse &map, const RosterTreeGroupRecord &group)
{
    // An entry in the map wins over the default, so an explicit false keeps the groups section
    // open although it starts collapsed.
    return map.value(group.id, group.defaultCollapsed);
}

// ---- RosterNoConversations ----

RosterNoConversations::RosterNoConversations(QWidget *parent) : QWidget(parent)
{
    // Colours are looked up while painting, so a repaint is enough after a theme change.
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

QString RosterNoConversations::text() const
{
    return AppLocalizations::of(this).rosterNoConversations();
}

void RosterNoConversations::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    UlvoText::paint(p, QRectF(rect()).adjusted(12, 0, -12, 0), text(),
                    UlvoType::sansStyle({.color = UlvoContext::ulvo(this).textMuted, .size = 13}),
                    Qt::AlignCenter);
}

// ---- RosterRowColumn ----

RosterRowColumn::RosterRowColumn(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int RosterRowColumn::heightFor(int count)
{
    // There is a gap between rows but none after the last: 3 rows take 3 heights and 2 gaps. Zero
    // is handled apart, as the formula would give a negative height.
    return count <= 0 ? 0 : count * ConvRowMetrics::height() + (count - 1) * ConvRowMetrics::gap;
}

QSize RosterRowColumn::sizeHint() const
{
    return QSize(200, heightFor(int(items_.size())));
}

void RosterRowColumn::setItems(const RosterSessionList &items)
{
    if (items == items_)
        return;
    const bool resized = items.size() != items_.size();
    // The new list must be stored before the height changes, since the resize event can run
    // refreshVisibleRows at once and that reads items_.
    items_ = items;
    if (resized) {
        setFixedHeight(heightFor(int(items_.size())));
        updateGeometry();
    }
    // Still needed when the count is unchanged: the height stays the same, no resize event comes,
    // and the rows would keep showing the old sessions.
    refreshVisibleRows();
}

void RosterRowColumn::setContext(const ConvRowContext &context)
{
    if (context == context_)
        return;
    context_ = context;
    // Just the rows in use are updated. Spare rows may hold an outdated context, actions or
    // opacity, which takeRow sets again before it hands one out.
    for (UlvoConvRow *row : std::as_const(rows_))
        row->setContext(context_);
}

void RosterRowColumn::setActions(const ConvRowActions &actions)
{
    // Function objects cannot be compared, so there is no early return as in setContext and the
    // rows are rewired on each call.
    actions_ = actions;
    for (UlvoConvRow *row : std::as_const(rows_)) {
        const QString jid = row->session()->remoteJid;
        // The lambda holds its own copies of the callback and the jid, so it does not depend on
        // the column's fields. Replacing actions_ therefore has no effect on a row until its
        // handlers are set again.
        row->setOnTap([a = actions_.onTap, jid] {
            if (a)
                a(jid);
        });
        row->setOnDelete([a = actions_.onDelete, jid] {
            if (a)
                a(jid);
        });
    }
}

void RosterRowColumn::setFadeOpacity(qreal o)
{
    if (qFuzzyCompare(opacity_, o))
        return;
    opacity_ = o;
    for (UlvoConvRow *row : std::as_const(rows_))
        row->setPaintOpacity(o);
}

QRect RosterRowColumn::visiblePart() const
{
    // An empty result makes refreshVisibleRows retire the rows it holds. A column inside a folded
    // group or on a hidden page counts as not visible, and showEvent builds its rows later.
    if (!isVisible() || items_.isEmpty())
        return {};
    // The part the enclosing scroll area shows, widened by the cache margin. A group that clips
    // the column while it folds does not count: its rows are simply cut off.
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget());
        if (area && area->viewport() == w) {
            const QPoint at = mapTo(w, QPoint(0, 0));
            const QRect view = w->rect().adjusted(0, -cacheMargin, 0, cacheMargin);
            // The viewport's rectangle is moved into the column's coordinates. If the column
            // starts 300 px above the top of a 600 px viewport, at.y() is -300 and the result runs
            // from 300 to 900, plus the margin on both ends, cut to the column's own size.
            return view.translated(-at) & rect();
        }
    }
    // Without an enclosing scroll area the whole column counts as visible, so a row is built for
    // every item.
    return rect();
}

// Gives a row for a session that has none, from the spares if possible. Context, opacity and both
// handlers are set in either case, because a reused row still carries the jid of its former
// conversation in its handlers.
UlvoConvRow *RosterRowColumn::takeRow(const std::shared_ptr<const ChatSession> &session)
{
    UlvoConvRow *row = nullptr;
    if (!spare_.isEmpty()) {
        row = spare_.takeLast();
        row->setSession(session);
    } else {
        row = new UlvoConvRow(session, {}, this);
    }
    row->setContext(context_);
    row->setPaintOpacity(opacity_);
    const QString jid = session->remoteJid;
    row->setOnTap([a = actions_.onTap, jid] {
        if (a)
            a(jid);
    });
    row->setOnDelete([a = actions_.onDelete, jid] {
        if (a)
            a(jid);
    });
    return row;
}

// Matches row widgets to the visible items in three steps whose order matters: rows still needed
// are claimed by jid, the rest become spares, and then the holes are filled from those spares.
// Rows are keyed by remoteJid, so a jid must occur once per column.
void RosterRowColumn::refreshVisibleRows()
{
    const QRect vis = visiblePart();
    const int step = ConvRowMetrics::height() + ConvRowMetrics::gap;
    int first = 0;
    int last = -1;
    if (!vis.isEmpty()) {
        // With a step of 50, a visible part from 120 to 399 gives rows 2 to 7. When nothing is
        // visible, last stays -1 and both loops are skipped.
        first = std::max(0, vis.top() / step);
        last = std::min(int(items_.size()) - 1, vis.bottom() / step);
    }
    QHash<QString, UlvoConvRow *> keep;
    keep.reserve(std::max(0, last - first + 1));
    for (int i = first; i <= last; ++i) {
        const auto &s = items_.at(i);
        UlvoConvRow *row = rows_.take(s->remoteJid);
        if (row)
            row->setSession(s);
        // A null is stored for an item without a row. It marks a hole for the second loop, which
        // can fill it only after the leftover rows have become spares.
        keep.insert(s->remoteJid, row);
    }
    // Rows that left the visible part are kept aside for reuse.
    for (UlvoConvRow *row : std::as_const(rows_)) {
        row->hide();
        spare_.append(row);
    }
    rows_.clear();
    for (int i = first; i <= last; ++i) {
        const auto &s = items_.at(i);
        UlvoConvRow *&row = keep[s->remoteJid];
        if (!row)
            row = takeRow(s);
        // Kept rows are placed again too, as their index or the column's width may have changed.
        row->setGeometry(0, i * step, width(), ConvRowMetrics::height());
        row->show();
    }
    rows_ = std::move(keep);
    // A few spares are enough for scrolling; the rest go.
    while (spare_.size() > 8)
        spare_.takeFirst()->deleteLater();
}

QList<UlvoConvRow *> RosterRowColumn::builtRows() const
{
    // Walks the items and not the hash, whose order is arbitrary, so the rows come out from top to
    // bottom.
    QList<UlvoConvRow *> out;
    for (const auto &s : items_)
        if (UlvoConvRow *row = rows_.value(s->remoteJid))
            out.append(row);
    return out;
}

UlvoConvRow *RosterRowColumn::rowFor(const QString &jid) const
{
    return rows_.value(jid);
}

void RosterRowColumn::resizeEvent(QResizeEvent *)
{
    refreshVisibleRows();
}

void RosterRowColumn::moveEvent(QMoveEvent *)
{
    // Covers the column being moved inside its parent. Scrolling moves the sheet around it instead
    // and reaches refreshVisibleRows through UlvoRosterTree::refreshRows.
    refreshVisibleRows();
}

void RosterRowColumn::showEvent(QShowEvent *)
{
    refreshVisibleRows();
}

// ---- UlvoTreeGroup ----

namespace {

constexpr qreal kSectionRadius = 10;

TextStyle groupTitleStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle(
        {.color = c.heading, .letterSpacing = 0.33, .size = 11, .weight = 700});
}

TextStyle countStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.textMuted, .height = 1.2, .size = 10, .weight = 600});
}

// The clickable strip of a group: chevron, title and count pill. It keeps nothing but the hover
// state and reads the rest from the group while painting, so the group must call update() on it
// after a change.
class TreeGroupHead : public QWidget {
public:
    TreeGroupHead(UlvoTreeGroup *group) : QWidget(group), group_(group)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

    static int preferredHeight()
    {
        const UlvoColors &c = UlvoColors::light();
        // The tallest of the title line, the pill (count line plus 2) and the 8 px chevron
        // decides. The 14 added below is the 7 px inset above and below that paintEvent uses, so a
        // tallest part of 16.5 gives 30.5, rounded up to 31. Colours do not affect the size, so
        // the light set will do.
        const qreal line =
            std::max({groupTitleStyle(c).lineHeightPx(), countStyle(c).lineHeightPx() + 2, 8.0});
        return int(std::ceil(line + 14));
    }

    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent *) override { setHovered(true); }
    void leaveEvent(QEvent *) override { setHovered(false); }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The release has to fall inside the head, so pressing and then dragging off cancels the
        // click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            group_->toggle();
    }

    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hovered_) {
            // The fill keeps inside the box's rounded corners.
            QPainterPath box;
            // boxRect() is in the group's coordinates and the head sits at (1, 5) there, so the
            // box's corner (0, 4) becomes (-1, -1) here.
            box.addRoundedRect(group_->boxRect().translated(-pos()), kSectionRadius - 1,
                               kSectionRadius - 1);
            QPainterPath area;
            area.addRect(QRectF(rect()));
            p.fillPath(box.intersected(area), c.rowHover);
        }
        const QRectF inner = QRectF(rect()).adjusted(10, 7, -10, -7);
        // Chevron: right while expanded, turned a quarter counter-clockwise while collapsed.
        const QRectF chev(inner.left(), inner.center().y() - 4, 5, 8);
        p.save();
        // Moving the origin to the chevron's centre and back makes it turn on the spot; otherwise
        // it would swing around the head's corner.
        p.translate(chev.center());
        if (group_->collapsed())
            p.rotate(-90);
        p.translate(-chev.center());
        QPainterPath tri;
        tri.moveTo(chev.topLeft());
        tri.lineTo(chev.bottomLeft());
        tri.lineTo(chev.right(), chev.center().y());
        tri.closeSubpath();
        p.fillPath(tri, c.heading);
        p.restore();

        const TextStyle cs = countStyle(c);
        const QString count = QString::number(group_->count());
        const qreal pillW = std::ceil(UlvoText::lineWidth(count, cs)) + 12;
        const qreal pillH = cs.lineHeightPx() + 2;
        const QRectF pill(inner.right() - pillW, inner.center().y() - pillH / 2, pillW, pillH);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceHigh);
        p.drawRoundedRect(pill, 8, 8);
        UlvoText::paint(p, pill, count, cs, Qt::AlignCenter);

        const TextStyle ts = groupTitleStyle(c);
        // The title gets what is left between chevron and pill, with 6 px on each side. In a head
        // 200 wide with a 20 px pill, the chevron ends at 15 and the pill starts at 170, so the
        // title runs from 21 to 164. In a very narrow head the width can turn negative, hence the
        // clamp below.
        const QRectF title(chev.right() + 6, inner.top(), pill.left() - 6 - chev.right() - 6,
                           inner.height());
        const QString shown = QFontMetricsF(ts.font()).elidedText(
            group_->title().toUpper(), Qt::ElideRight, std::max(0.0, title.width()));
        UlvoText::paint(p, title, shown, ts, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    void setHovered(bool on)
    {
        if (hovered_ == on)
            return;
        hovered_ = on;
        update();
    }

    UlvoTreeGroup *group_;
    bool hovered_ = false;
};

} // namespace

// Takes the body over by making it a child of the clip widget. The reveal starts at its end value,
// so a new group appears open or folded without an animation.
UlvoTreeGroup::UlvoTreeGroup(const QString &title, int count, bool collapsed,
                             std::function<void()> onToggle, QWidget *body, QWidget *parent)
    : QWidget(parent), title_(title), count_(count), collapsed_(collapsed),
      onToggle_(std::move(onToggle)), body_(body), reveal_(collapsed ? 0 : 1)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    head_ = new TreeGroupHead(this);
    head_->setAccessibleName(title);
    // The body keeps its full height inside this widget while the widget shrinks, so folding cuts
    // rows off and does not squeeze them.
    clip_ = new QWidget(this);
    if (body_) {
        body_->setParent(clip_);
        body_->installEventFilter(this);
    }
    anim_ = new QVariantAnimation(this);
    // The animated value stays linear because applyReveal and sizeHint each put their own curve on
    // it. That also lets a fold turn round midway from the current value.
    anim_->setEasingCurve(QEasingCurve::Linear);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        reveal_ = v.toReal();
        applyReveal();
    });
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
        update();
        head_->update();
    });
    applyReveal();
}

void UlvoTreeGroup::setTitle(const QString &title)
{
    if (title_ == title)
        return;
    title_ = title;
    head_->setAccessibleName(title);
    head_->update();
}

void UlvoTreeGroup::setCount(int count)
{
    if (count_ == count)
        return;
    count_ = count;
    head_->update();
}

// Only reports the click. collapsed_ changes when the owner answers through setCollapsed, so
// without a callback a click has no effect.
void UlvoTreeGroup::toggle()
{
    if (onToggle_)
        onToggle_();
}

void UlvoTreeGroup::setCollapsed(bool collapsed)
{
    if (collapsed_ == collapsed)
        return;
    collapsed_ = collapsed;
    head_->update();
    const qreal target = collapsed ? 0 : 1;
    anim_->stop();
    const int ms = Motion::duration(animationMs);
    if (ms == 0) {
        // A zero duration means no animation, so the end state is applied directly.
        reveal_ = target;
        applyReveal();
        return;
    }
    // The time is scaled to the distance left, which keeps the speed constant when a fold is
    // reversed. At reveal 0.4, reopening has 0.6 to go, so a full time of 200 ms becomes 120 ms.
    anim_->setDuration(int(std::round(ms * std::abs(target - reveal_))));
    anim_->setStartValue(reveal_);
    anim_->setEndValue(target);
    anim_->start();
}

int UlvoTreeGroup::headHeight() const
{
    return TreeGroupHead::preferredHeight();
}

int UlvoTreeGroup::bodyHeight() const
{
    if (!body_)
        return 0;
    // The box has a 1 px border on the left and right, so the body is 2 px narrower than the
    // group.
    const int w = std::max(0, width() - 2);
    return body_->hasHeightForWidth() ? body_->heightForWidth(w) : body_->sizeHint().height();
}

QSize UlvoTreeGroup::sizeHint() const
{
    // Height follows the ease-in-out size change between the body (with 4 below) and the strip.
    const qreal t = Motion::easeInOut().valueForProgress(reveal_);
    const int clip = int(std::round(4 + t * bodyHeight()));
    // From the top: 4 margin, 1 border, head, clip, 1 border, 8 margin. With a head of 30 and a
    // body of 100, this gives 148 open and 48 folded. resizeEvent and boxRect use the same numbers
    // and must change with them.
    return QSize(200, 4 + 1 + headHeight() + clip + 1 + 8);
}

QRectF UlvoTreeGroup::boxRect() const
{
    return QRectF(rect()).adjusted(0, 4, 0, -8);
}

// Brings fade, visibility and height in line with reveal_. It runs on each animation step and
// whenever the body gets a layout request.
void UlvoTreeGroup::applyReveal()
{
    // The body fades out on an ease-out curve as the strip takes its place.
    const qreal fade = 1 - Motion::easeOut().valueForProgress(1 - reveal_);
    if (body_) {
        // The property is looked up first because setProperty would otherwise add a dynamic one
        // that has no effect. A body without it still folds, but does not fade.
        if (body_->metaObject()->indexOfProperty("fadeOpacity") >= 0)
            body_->setProperty("fadeOpacity", fade);
        body_->setVisible(reveal_ > 0);
    }
    updateGeometry();
    setFixedHeight(sizeHint().height());
    // Called by hand because an unchanged height brings no resize event, while the body's own
    // height may have changed. The handler ignores its argument, so null is fine.
    resizeEvent(nullptr);
}

void UlvoTreeGroup::resizeEvent(QResizeEvent *)
{
    const int hh = headHeight();
    head_->setGeometry(1, 5, width() - 2, hh);
    // The reverse of the sum in sizeHint: a height of 148 with a head of 30 leaves 104 for the
    // clip, which is the body of 100 and the 4 px strip.
    const int clipH = height() - (4 + 1 + hh + 1 + 8);
    clip_->setGeometry(1, 5 + hh, width() - 2, std::max(0, clipH));
    if (body_)
        body_->setGeometry(0, 0, clip_->width(), bodyHeight());
}

bool UlvoTreeGroup::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == body_ && e->type() == QEvent::LayoutRequest)
        applyReveal();
    return QWidget::eventFilter(watched, e);
}

void UlvoTreeGroup::paintEvent(QPaintEvent *)
{
    const QRectF box = boxRect();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    UlvoPaint::paintBox(
        p, box, UlvoSection::decoration(UlvoContext::ulvo(this), UlvoContext::isDark(this), box));
}

// ---- UlvoRosterTree ----

UlvoRosterTree::UlvoRosterTree(QWidget *parent) : QWidget(parent)
{
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    empty_ = new RosterNoConversations;
    content_ = new QWidget;
    auto *col = new QVBoxLayout(content_);
    col->setSpacing(0);
    // Same order as the records of rosterTreeGroups. groups_ and columns_ are filled in this order
    // too, so one index serves all three lists.
    ids_ = {QStringLiteral("unread"), QStringLiteral("friends"), QStringLiteral("groups")};
    for (const QString &id : std::as_const(ids_)) {
        auto *column = new RosterRowColumn;
        // Titles and counts stay blank until rebuildGroups runs with sessions. The initial fold
        // repeats the default from rosterTreeGroups, so the first fill does not set off an
        // animation unless the map says otherwise.
        auto *group = new UlvoTreeGroup(
            QString(), 0, id == QLatin1String("groups"),
            [this, id] {
                // onToggle_ is read at click time, so setOnToggleTreeGroup can replace it later
                // without touching the groups.
                if (onToggle_)
                    onToggle_(id);
            },
            column);
        columns_.append(column);
        groups_.append(group);
        col->addWidget(group);
    }
    // The stretch takes up spare height and keeps the groups at the top.
    col->addStretch(1);
    scroll_ = ulvoClearScrollArea(nullptr, {.clearSheet = true, .bars = UlvoScrollBehavior {}});
    ulvoSetClearWidget(scroll_, content_);
    content_->setAttribute(Qt::WA_TranslucentBackground);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { refreshRows(); });
    scroll_->viewport()->installEventFilter(this);
    // Dragging the list takes the focus from the search field, as it hides a keyboard.
    ulvoDropFocusOnDrag(scroll_);
    stack_->addWidget(empty_);
    stack_->addWidget(scroll_);
    stack_->setCurrentWidget(empty_);
    rebuildGroups();
}

void UlvoRosterTree::resizeEvent(QResizeEvent *e)
{
    const QMarginsF side = UlvoLayout::sidebarHorizontal(ScreenMetrics::of(this));
    content_->layout()->setContentsMargins(int(side.left()), 0, int(side.right()), 4);
    QWidget::resizeEvent(e);
}

bool UlvoRosterTree::eventFilter(QObject *watched, QEvent *e)
{
    // A taller viewport can reveal more rows without moving or resizing a column, so the columns
    // get no event of their own.
    if (watched == scroll_->viewport() && e->type() == QEvent::Resize)
        refreshRows();
    return QWidget::eventFilter(watched, e);
}

void UlvoRosterTree::changeEvent(QEvent *e)
{
    // The group titles are the language's.
    if (e->type() == QEvent::LanguageChange) {
        rebuildGroups();
        // The text is fetched on each paint, so repainting is enough to switch its language.
        empty_->update();
    }
    QWidget::changeEvent(e);
}

void UlvoRosterTree::setSessions(const RosterSessionList &sessions,
                                 const std::optional<QString> &ownJid)
{
    // The own jid counts as well, because it is passed to the sort and may change the order of the
    // same sessions.
    if (sessions == sessions_ && ownJid == ownJid_)
        return;
    sessions_ = sessions;
    ownJid_ = ownJid;
    rebuildGroups();
}

void UlvoRosterTree::setTreeCollapse(const TreeCollapse &map)
{
    if (map == collapse_)
        return;
    collapse_ = map;
    rebuildGroups();
}

void UlvoRosterTree::setOnToggleTreeGroup(std::function<void(const QString &)> onToggle)
{
    onToggle_ = std::move(onToggle);
}

void UlvoRosterTree::setRowContext(const ConvRowContext &context)
{
    for (RosterRowColumn *c : std::as_const(columns_))
        c->setContext(context);
}

void UlvoRosterTree::setRowActions(const ConvRowActions &actions)
{
    for (RosterRowColumn *c : std::as_const(columns_))
        c->setActions(actions);
}

// Pushes sessions, collapse map and language into the existing widgets. The setters it calls
// return early on equal values, so a changed collapse map leaves the rows and the scroll position
// alone.
void UlvoRosterTree::rebuildGroups()
{
    if (sessions_.isEmpty()) {
        stack_->setCurrentWidget(empty_);
        // Emptying the columns releases their hold on the old sessions. The heads keep their old
        // titles and counts, unseen behind the empty text, until the next filled list overwrites
        // them.
        for (RosterRowColumn *c : std::as_const(columns_))
            c->setItems({});
        return;
    }
    const QList<RosterTreeGroupRecord> records = rosterTreeGroups(
        RosterTreeBuckets::fromSessions(sessions_, ownJid_), AppLocalizations::of(this));
    for (int i = 0; i < records.size(); ++i) {
        const RosterTreeGroupRecord &r = records.at(i);
        groups_[i]->setTitle(r.title);
        groups_[i]->setCount(int(r.items.size()));
        groups_[i]->setCollapsed(rosterTreeGroupCollapsed(collapse_, r));
        columns_[i]->setItems(r.items);
    }
    // Switched last, so the groups are filled before they show. While this page is hidden the
    // columns build no rows; their show events do it now.
    stack_->setCurrentWidget(scroll_);
}

void UlvoRosterTree::refreshRows()
{
    for (RosterRowColumn *c : std::as_const(columns_))
        c->refreshVisibleRows();
}

bool UlvoRosterTree::showsEmptyText() const
{
    return stack_->currentWidget() == empty_;
}

UlvoTreeGroup *UlvoRosterTree::group(const QString &id) const
{
    const qsizetype i = ids_.indexOf(id);
    return i < 0 ? nullptr : groups_.at(i);
}

RosterRowColumn *UlvoRosterTree::column(const QString &id) const
{
    const qsizetype i = ids_.indexOf(id);
    return i < 0 ? nullptr : columns_.at(i);
}

UlvoConvRow *UlvoRosterTree::rowFor(const QString &jid) const
{
    // Finds only rows that are built at the moment. A conversation scrolled far out of view has
    // none, so callers must expect null even for a jid in the list.
    for (RosterRowColumn *c : columns_)
        if (UlvoConvRow *row = c->rowFor(jid))
            return row;
    return nullptr;
}

} // namespace morvex
