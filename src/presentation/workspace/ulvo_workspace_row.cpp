/*
 * Draws one workspace item as a row and turns a click on it into a call of onTap_. The free
 * functions find an item's concrete type with dynamic_cast and pick its texts; the row asks them
 * again whenever it measures or paints, and keeps no copy. sizeHint() and paintEvent() use the
 * same styles and padding, which keeps the height in step with what is drawn. Kind, item and
 * selection are fixed at construction, while hover and press follow the mouse.
 */
#include "presentation/workspace/ulvo_workspace_row.h"

#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

constexpr qreal kSide = 6; // outer margin left and right
constexpr qreal kPadX = 10;
constexpr qreal kPadY = 6;
constexpr qreal kTile = 36;
// The preview is cut at this width even where the row has more room.
constexpr qreal kPreviewMax = 210;

TextStyle previewStyle()
{
    return UlvoType::sansStyle({.size = 13});
}

TextStyle metaStyle()
{
    return UlvoType::sansStyle({.size = 11});
}

TextStyle badgeStyle()
{
    return UlvoType::sansStyle(
        {.color = QColor(Qt::white), .height = 1.0, .size = 10, .weight = 700});
}

// One line in rect, cut with an ellipsis, vertically centred on the style's line box.
void paintLine(QPainter &p, const QRectF &rect, const QString &text, const TextStyle &style,
               Qt::Alignment align = Qt::AlignLeft)
{
    // Callers pass whatever width is left over, which may be 0; nothing is drawn then.
    if (text.isEmpty() || rect.width() <= 0)
        return;
    const QFont font = style.font();
    const QFontMetricsF fm(font);
    const QString shown = fm.elidedText(text, Qt::ElideRight, rect.width());
    p.setFont(font);
    // A style may come without a colour; black stands in, as an empty optional has no value to
    // read.
    p.setPen(style.color.value_or(QColor(Qt::black)));
    p.drawText(rect, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

qreal textWidth(const QString &text, const TextStyle &style)
{
    return QFontMetricsF(style.font()).horizontalAdvance(text);
}

} // namespace

QString workspaceItemTitle(const WorkspaceItem &item)
{
    if (const auto *m = dynamic_cast<const MailItem *>(&item))
        return m->subject;
    if (const auto *n = dynamic_cast<const NoteItem *>(&item))
        return n->title;
    if (const auto *c = dynamic_cast<const CalendarItem *>(&item))
        return c->title;
    if (const auto *r = dynamic_cast<const ReminderItem *>(&item))
        return r->isDone ? QStringLiteral("✓ ") + r->title : r->title;
    if (const auto *c = dynamic_cast<const ContactItem *>(&item))
        return c->name;
    if (const auto *r = dynamic_cast<const RoomItem *>(&item))
        return QStringLiteral("# ") + r->name;
    return QString();
}

QString workspaceRowTitle(const WorkspaceItem &item)
{
    // Only mail has this fallback. An item of another type with an empty title keeps an empty row
    // title.
    if (const auto *m = dynamic_cast<const MailItem *>(&item); m && m->subject.isEmpty())
        return m->sender;
    return workspaceItemTitle(item);
}

QString workspaceRowPreview(const WorkspaceItem &item)
{
    if (const auto *m = dynamic_cast<const MailItem *>(&item))
        return m->preview;
    if (const auto *n = dynamic_cast<const NoteItem *>(&item))
        return n->snippet;
    // The description is shown only for an entry without a location.
    if (const auto *c = dynamic_cast<const CalendarItem *>(&item))
        return c->location.isEmpty() ? c->description : c->location;
    // A list "Home" with the due text "Today" gives "Home · Today". The separator is there in any
    // case, so a reminder's preview is never empty and its row is measured with two lines.
    if (const auto *r = dynamic_cast<const ReminderItem *>(&item))
        return r->list + QStringLiteral(" · ") + r->due;
    if (const auto *c = dynamic_cast<const ContactItem *>(&item))
        return c->role;
    if (const auto *r = dynamic_cast<const RoomItem *>(&item))
        return r->description;
    return QString();
}

QString workspaceRowMeta(const WorkspaceItem &item)
{
    if (const auto *m = dynamic_cast<const MailItem *>(&item))
        return m->timeLabel;
    if (const auto *n = dynamic_cast<const NoteItem *>(&item))
        return n->updatedLabel;
    if (const auto *c = dynamic_cast<const CalendarItem *>(&item))
        return c->date;
    if (const auto *r = dynamic_cast<const ReminderItem *>(&item))
        return r->due;
    return QString();
}

QString workspaceInitial(const QString &name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Empty parts are skipped, so "" and "   " give no words at all, and a word that is found has
    // at least one character for at(0).
    const QStringList words = name.split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("?");
    // A whole character, also outside the basic plane.
    const QString &first = words.first();
    // A character outside the basic plane takes two QChars, a high and a low surrogate; taking one
    // would leave half a character. So "anna berg" gives 1 and "A", while a name that starts with
    // an emoji gives 2.
    const int n = first.at(0).isHighSurrogate() && first.size() > 1 ? 2 : 1;
    return first.left(n).toUpper();
}

QString workspaceKindIcon(WorkspaceKind kind)
{
    // There is no default label, so that a compiler can warn when a new kind has no case here. The
    // return below covers values outside the enum.
    switch (kind) {
    case WorkspaceKind::mail:
        return QStringLiteral("mail");
    case WorkspaceKind::notes:
        return QStringLiteral("file-text");
    case WorkspaceKind::calendar:
        return QStringLiteral("calendar");
    case WorkspaceKind::reminders:
        return QStringLiteral("bell");
    case WorkspaceKind::agentmail:
        return QStringLiteral("bot");
    case WorkspaceKind::contacts:
        return QStringLiteral("user");
    case WorkspaceKind::rooms:
        return QStringLiteral("hash");
    }
    return QString();
}

QString workspaceRowBadge(const WorkspaceItem &item)
{
    if (!item.unread())
        return QString();
    // Only rooms carry a count: a room with 12 unread messages shows "12", any other unread item
    // shows "1".
    if (const auto *r = dynamic_cast<const RoomItem *>(&item))
        return QString::number(r->unreadCount);
    return QStringLiteral("1");
}

UlvoWorkspaceRow::UlvoWorkspaceRow(WorkspaceKind kind, WorkspaceItemPtr item, bool selected,
                                   std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), kind_(kind), item_(std::move(item)), selected_(selected),
      onTap_(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // The name is set once, which is enough because the item never changes.
    if (item_)
        setAccessibleName(workspaceRowTitle(*item_));
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            qOverload<>(&QWidget::update));
}

qreal UlvoWorkspaceRow::paintOpacity() const
{
    return item_ && item_->done() ? 0.7 : 1.0;
}

TextStyle UlvoWorkspaceRow::titleStyle() const
{
    // Weight changes the width of the text, so paintEvent() must measure the title with this same
    // style.
    const bool strong = selected_ || (item_ && item_->unread());
    return UlvoType::sansStyle({.size = 15, .weight = strong ? 700 : 400});
}

QSize UlvoWorkspaceRow::sizeHint() const
{
    // The taller of tile and text sets the height. With line heights of 22 and 19 the text is 41
    // high and the row 41 + 12 = 53; a title alone is lower than the tile, and the row gets 36 +
    // 12 = 48. Rounding up keeps a fraction of a line from being cut.
    qreal column = titleStyle().lineHeightPx();
    if (item_ && !workspaceRowPreview(*item_).isEmpty())
        column += previewStyle().lineHeightPx();
    const qreal content = std::max(kTile, column);
    const int h = std::max(kMinHeight, int(std::ceil(content + 2 * kPadY)));
    return QSize(240, h);
}

QSize UlvoWorkspaceRow::minimumSizeHint() const
{
    // A narrow column may squeeze the width down to 80, where texts are elided, but the height
    // stays that of the hint.
    return QSize(80, sizeHint().height());
}

QRectF UlvoWorkspaceRow::boxRect() const
{
    return QRectF(rect()).adjusted(kSide, 0, -kSide, 0);
}

QRectF UlvoWorkspaceRow::badgeRect() const
{
    if (!item_)
        return QRectF();
    const QString text = workspaceRowBadge(*item_);
    if (text.isEmpty())
        return QRectF();
    // The pill is never narrower than its height of 16, so one digit gives a full circle with the
    // corner radius of 8. Text 14 wide gives 14 + 8 = 22.
    const qreal w = std::max<qreal>(16, textWidth(text, badgeStyle()) + 8);
    const QRectF box = boxRect();
    // Measured from the box and not from the row: in a row 240 wide the box ends at 234, so a pill
    // 16 wide starts at 234 - 12 - 16 = 206.
    return QRectF(box.right() - 12 - w, box.top() + 32, w, 16);
}

void UlvoWorkspaceRow::paintEvent(QPaintEvent *)
{
    if (!item_)
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(paintOpacity());
    const QRectF box = boxRect();

    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    // Selection wins over hover. An invalid colour means neither applies, and the background shows
    // through.
    const QColor fill = selected_ ? c.rowSelected : hovered_ ? c.rowHover : QColor();
    if (fill.isValid())
        p.fillPath(shape, fill);
    if (selected_) {
        if (dark) {
            p.save();
            // The clip rounds the bar's outer corners like the box. restore() must follow, or the
            // tile and texts would be clipped as well.
            p.setClipPath(shape);
            p.fillRect(QRectF(box.left(), box.top(), 3, box.height()), c.accent);
            p.restore();
        } else {
            p.setPen(QPen(QColor::fromRgba(0x1F589008), 1));
            // The brush is cleared so that only the outline is drawn over the fill. Moving it in
            // by 0.5 keeps the 1 wide pen inside the box and on whole pixels.
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
    }

    const QRectF content = box.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QRectF tile(content.left(), content.center().y() - kTile / 2, kTile, kTile);
    UlvoPaint::paintBox(p, tile, {c.panel, c.border, 1, 5, {}});
    // Contacts show their initial in the tile; other items show the icon of the row's kind.
    if (const auto *contact = dynamic_cast<const ContactItem *>(item_.get())) {
        const TextStyle st = UlvoType::sansStyle(
            {.color = c.textSecondary, .height = 1.0, .size = 13, .weight = 600});
        paintLine(p, tile, workspaceInitial(contact->name), st, Qt::AlignHCenter);
    } else {
        UlvoIcons::paint(p, QRectF(tile.center().x() - 8, tile.center().y() - 8, 16, 16),
                         workspaceKindIcon(kind_), c.textSecondary, 1.75);
    }

    const qreal x = tile.right() + 10;
    const qreal right = content.right();
    const QString title = workspaceRowTitle(*item_);
    const QString preview = workspaceRowPreview(*item_);
    // An unread item gives up its meta text and gets the pill instead.
    const QString meta = item_->unread() ? QString() : workspaceRowMeta(*item_);
    const TextStyle ts = titleStyle().withColor(selected_ || hovered_ ? c.text : c.textSecondary);
    const TextStyle ps = previewStyle().withColor(c.textSecondary);
    const TextStyle ms = metaStyle().withColor(c.textMuted);
    const qreal titleH = ts.lineHeightPx();
    // Title and preview are centred as one block, so a title without a preview moves to the middle
    // of the row.
    const qreal columnH = titleH + (preview.isEmpty() ? 0 : ps.lineHeightPx());
    const qreal top = content.center().y() - columnH / 2;

    // The title takes what it needs; the meta follows it 4 apart while room is left.
    const qreal metaW = meta.isEmpty() ? 0 : textWidth(meta, ms);
    const qreal avail = std::max<qreal>(0, right - x);
    // In a row 240 wide the text runs from 62 to 224, which makes avail 162. With a meta 40 wide a
    // long title gets 162 - 40 - 4 = 118, and the meta starts at 62 + 118 + 4 = 184 and just fits.
    // The + 1 is slack, so that a title that fits is not elided through rounding.
    const qreal titleW = std::min(textWidth(title, ts) + 1,
                                  meta.isEmpty() ? avail : std::max<qreal>(0, avail - metaW - 4));
    paintLine(p, QRectF(x, top, titleW, titleH), title, ts);
    if (!meta.isEmpty())
        paintLine(p,
                  QRectF(x + titleW + 4, top, std::max<qreal>(0, right - x - titleW - 4), titleH),
                  meta, ms);
    if (!preview.isEmpty())
        paintLine(p, QRectF(x, top + titleH, std::min(kPreviewMax, avail), ps.lineHeightPx()),
                  preview, ps);

    // Painted last, so that the pill lies over a preview that reaches under it.
    const QRectF badge = badgeRect();
    if (!badge.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.danger);
        p.drawRoundedRect(badge, 8, 8);
        paintLine(p, badge, workspaceRowBadge(*item_), badgeStyle(), Qt::AlignHCenter);
    }
}

void UlvoWorkspaceRow::enterEvent(QEnterEvent *)
{
    if (hovered_)
        return;
    hovered_ = true;
    update();
}

void UlvoWorkspaceRow::leaveEvent(QEvent *)
{
    if (!hovered_)
        return;
    hovered_ = false;
    // Leaving also drops a started press, so a later release does not count as a tap.
    pressed_ = false;
    update();
}

void UlvoWorkspaceRow::mousePressEvent(QMouseEvent *e)
{
    // The base handler is not called, so the event stays accepted and the matching release comes
    // to this row.
    if (e->button() == Qt::LeftButton)
        pressed_ = true;
}

void UlvoWorkspaceRow::mouseReleaseEvent(QMouseEvent *e)
{
    // A tap needs both press and release of the left button, with the release inside the row;
    // dragging out before letting go cancels it. pressed_ is reset before click(), because the
    // callback may lead the list to replace this row.
    const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->pos());
    pressed_ = false;
    if (tap)
        click();
}

void UlvoWorkspaceRow::click()
{
    if (onTap_)
        onTap_();
}

} // namespace morvex
