/*
 * Paints and hit-tests the pieces of the palette's card: the entry list, the key-hint footer, the
 * close button, the escape keycap and the card's own background. The list turns a model into fixed
 * rectangles once, and painting, hit testing and the palette's scrolling all use those same
 * rectangles. Pointer input leaves through callbacks given at construction; the selection is
 * decided by the owner and comes back with the next model. The footer measures its pieces with the
 * same functions it paints them with, so height, alignment and drawing agree.
 */
#include "presentation/command/ulvo_command_palette_widgets.h"

#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/command/cmdk_glyph_icon.h"
#include "presentation/command/cmdk_keycap.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
namespace morvex {

using cmdk::keycapSize;
using cmdk::paintKeycap;
using cmdk::paletteSans;

namespace {

QColor partsRgba(quint32 argb)
{
    return QColor::fromRgba(argb);
}

} // namespace

// --- The list, its footer and the card
// ----------------------------------------------------------------------------------------

EscKeycap::EscKeycap(QWidget *parent) : QWidget(parent)
{
    // The keycap lies on top of the search field, so clicks on it must reach the field.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    const QSizeF s = keycapSize(QStringLiteral("esc"), false);
    setFixedSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

void EscKeycap::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKeycap(p, QRectF(rect()), AppLocalizations::of(this).cmdk_escKey(), c, c.border,
                c.textMuted);
}

CloseButton::CloseButton(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), onTap_(std::move(onTap))
{
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void CloseButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hot_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverTint);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // The 18 pixel glyph is centred in the 44 pixel button: 13 + 18 + 13.
    CmdkGlyphIcon::paint(p, QRectF(13, 13, 18, 18), CmdkGlyph::close,
                         hot_ ? c.text : c.textSecondary);
}

void CloseButton::mouseReleaseEvent(QMouseEvent *e)
{
    // The highlight is cleared before the callback, and no member is touched after it, since the
    // callback asks for the palette to be closed. A release outside the button cancels the tap.
    setHot(false);
    if (rect().contains(e->position().toPoint()) && onTap_)
        onTap_();
}

void CloseButton::setHot(bool hot)
{
    if (hot_ != hot) {
        hot_ = hot;
        update();
    }
}

CmdkListView::CmdkListView(std::function<void(int)> onHover, std::function<void(int)> onRun,
                           QWidget *parent)
    : QWidget(parent), onHover_(std::move(onHover)), onRun_(std::move(onRun))
{
    // Without tracking, move events come only while a button is held, and hovering could not
    // select a row.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void CmdkListView::setModel(const CommandPaletteModel &model, int selected)
{
    // Lays out top to bottom with 4 pixels at either end. One group with two items puts the
    // heading at 4, the rows at 4 + kHeadHeight and one kRowHeight further, and makes the content
    // 8 + kHeadHeight + 2 * kRowHeight high.
    model_ = model;
    selected_ = selected;
    rows_.clear();
    heads_.clear();
    int y = 4;
    for (const CmdkGroup &g : model_.groups) {
        // Rectangles are stored with width 1 because only their vertical place is fixed here. The
        // real width is filled in when a row is asked for, so a change of width needs no new
        // layout.
        heads_.append({QRect(0, y, 1, kHeadHeight), g.title});
        y += kHeadHeight;
        for (int i = 0; i < g.items.size(); ++i) {
            rows_.append(QRect(0, y, 1, kRowHeight));
            y += kRowHeight;
        }
    }
    // Rows were appended group by group, and painting pairs rows_[i] with flat_[i]. flat() must
    // therefore list the items in the same order as the groups.
    flat_ = model_.flat();
    // An empty list keeps 72 pixels for its message, the same minimum the palette reserves for the
    // list.
    contentHeight_ = flat_.isEmpty() ? 72 : y + 4;
    // The fixed height is what gives the surrounding scroll area its range.
    setFixedHeight(contentHeight_);
    update();
}

QRect CmdkListView::rowRect(int i) const
{
    // An index out of range gives a null rectangle, which the palette's reveal() takes as nothing
    // to scroll to.
    if (i < 0 || i >= rows_.size())
        return {};
    QRect r = rows_[i];
    r.setWidth(width());
    return r;
}

void CmdkListView::paintEvent(QPaintEvent *e)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (flat_.isEmpty()) {
        p.setFont(paletteSans(13).font());
        p.setPen(c.textSecondary);
        p.drawText(QRectF(rect()), Qt::AlignCenter, t.cmdk_noMatches());
        return;
    }
    const TextStyle head = paletteSans(11, 700, 0.66);
    QFont headFont = head.font();
    // The list is as tall as all its rows; only those in the scroll area's view are painted.
    const QRect dirty = e->rect();
    for (const auto &h : heads_) {
        if (h.first.bottom() < dirty.top() || h.first.top() > dirty.bottom())
            continue;
        p.setFont(headFont);
        p.setPen(c.textMuted);
        // The heading text is pushed 8 pixels down within its band, which leaves space to the
        // group above.
        p.drawText(QRectF(14, h.first.top() + 8, width() - 28, h.first.height() - 8),
                   Qt::AlignLeft | Qt::AlignVCenter, h.second.toUpper());
    }
    for (int i = 0; i < flat_.size(); ++i) {
        const QRect r = rowRect(i);
        if (r.intersects(dirty))
            paintRow(p, r, flat_[i], i == selected_, c);
    }
}

void CmdkListView::mouseMoveEvent(QMouseEvent *e)
{
    const int i = rowAt(e->position().toPoint());
    // Reports a row only when the pointer enters a different one. After the arrow keys have moved
    // the selection, small movements within the same row do not pull it back. Headings and the end
    // margins give -1 and leave the last row remembered.
    if (i >= 0 && i != lastHover_) {
        lastHover_ = i;
        onHover_(i);
    }
}

void CmdkListView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int i = rowAt(e->position().toPoint());
    // A release on a heading or margin runs nothing.
    if (i >= 0)
        onRun_(i);
}

int CmdkListView::rowAt(const QPoint &pos) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        // Compares only the vertical position, since the stored rectangles are 1 pixel wide and
        // QRect::contains() would miss nearly everything. bottom() is the row's last pixel, so the
        // test includes it and adjoining rows do not overlap.
        if (pos.y() >= rows_[i].top() && pos.y() <= rows_[i].bottom())
            return i;
    }
    return -1;
}

void CmdkListView::paintRow(QPainter &p, const QRect &r, const CmdkItem &it, bool selected,
                            const UlvoColors &c)
{
    // Works inwards from both ends: the mark has a fixed place on the left, the keycap and the
    // pill each move the right limit inwards, and the texts get what is left. The texts must
    // therefore come last.
    const bool dark = UlvoContext::isDark(this);
    if (selected) {
        QColor fill = c.accent;
        fill.setAlphaF(0.14f);
        p.fillRect(r, fill);
        p.fillRect(QRect(r.left(), r.top(), 2, r.height()), c.accent);
    }
    // The mark.
    const QRectF mark(14, r.top() + (r.height() - 28) / 2.0, 28, 28);
    // The mark spans 14 to 42 horizontally, so the texts start at 54.
    QPainterPath tile;
    tile.addRoundedRect(mark, 6, 6);
    if (it.glyph == CmdkGlyph::avatar) {
        QLinearGradient g(mark.topLeft(), mark.bottomLeft());
        if (dark) {
            g.setColorAt(0, partsRgba(0xFF5AFF3A));
            g.setColorAt(0.5, partsRgba(0xFF39FF14));
            g.setColorAt(1, partsRgba(0xFF28CC0A));
        } else {
            g.setColorAt(0, partsRgba(0xFFF4FFD8));
            g.setColorAt(0.12, partsRgba(0xFFD8F088));
            g.setColorAt(0.38, partsRgba(0xFFA8D848));
            g.setColorAt(0.72, partsRgba(0xFF78B818));
            g.setColorAt(1, partsRgba(0xFF588808));
        }
        p.fillPath(tile, g);
        const QString title = it.title.trimmed();
        QString initial = QStringLiteral("?");
        if (!title.isEmpty()) {
            // Takes the first grapheme, not the first QChar. An emoji made of a surrogate pair, or
            // a letter followed by a combining accent, would otherwise be cut in half. A blank
            // title keeps the question mark.
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
            const qsizetype end = graphemes.toNextBoundary();
            initial = title.left(end > 0 ? end : 1).toUpper();
        }
        p.setFont(paletteSans(12, 600).font());
        p.setPen(Qt::white);
        p.drawText(mark, Qt::AlignCenter, initial);
    } else {
        p.fillPath(tile, c.surfaceHigh);
        CmdkGlyphIcon::paint(p, QRectF(mark.left() + 6, mark.top() + 6, 16, 16), it.glyph,
                             c.heading);
    }

    // Right side: pill and the "↵" keycap.
    qreal right = r.right() - 12;
    // The keycap shows only on the selected row, so the room for the texts shrinks by its width
    // and 8 pixels when a row becomes selected.
    if (selected) {
        const QSizeF k = keycapSize(QStringLiteral("↵"), false);
        const QRectF cap(right - k.width(), r.top() + (r.height() - k.height()) / 2, k.width(),
                         k.height());
        paintKeycap(p, cap, QStringLiteral("↵"), c, c.border, c.textMuted);
        right = cap.left() - 8;
    }
    // Counts appear only in the default model, not in every result list.
    if (model_.isDefault && it.unread > 0) {
        const QString n = QString::number(it.unread);
        const QFont pf = paletteSans(11, 700).font();
        // The minimum of 18 equals the pill's height, so with radius 9 a short number sits in a
        // circle. A number 20 pixels wide gives a pill of 30.
        const qreal w = std::max<qreal>(18, QFontMetricsF(pf).horizontalAdvance(n) + 10);
        const QRectF pill(right - w, r.top() + (r.height() - 18) / 2.0, w, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(it.attention ? c.danger : c.track);
        p.drawRoundedRect(pill, 9, 9);
        p.setFont(pf);
        p.setPen(it.attention ? QColor(Qt::white) : c.textSecondary);
        p.drawText(pill, Qt::AlignCenter, n);
        right = pill.left() - 8;
    }

    // The texts: names and previews come from peers, their direction controls drawn as marks.
    const QString title = inertBidiText(it.title);
    const QString subtitle = inertBidiText(it.subtitle);
    const QString detail = inertBidiText(it.detail);
    const qreal x = mark.right() + 12;
    // In a very narrow row the right limit can fall left of the text start; the width then stays
    // 0.
    const qreal w = std::max<qreal>(0, right - x);
    const QFont titleFont = paletteSans(13, selected ? 600 : 400).font();
    const QFont smallFont = paletteSans(12).font();
    // Measured with the weight that is painted, since the selected title is semibold and wider
    // than the normal one.
    const QFontMetricsF tfm(titleFont);
    const QFontMetricsF sfm(smallFont);
    const bool hasDetail = !detail.isEmpty();
    const qreal lineH = 18;
    // One line of 18 pixels, or two when there is a detail, is centred as a block in the row.
    const qreal top = r.top() + (r.height() - (hasDetail ? 2 * lineH : lineH)) / 2;
    const qreal titleW = std::min(tfm.horizontalAdvance(title) + 1, w);
    // A title that is too long is cut at the clip edge without an ellipsis. The clip is confined
    // to save and restore, or it would cut off the subtitle and the detail too.
    p.save();
    p.setClipRect(QRectF(x, top, titleW, lineH));
    p.setFont(titleFont);
    p.setPen(c.text);
    p.drawText(QRectF(x, top, titleW + 40, lineH), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.restore();
    if (!subtitle.isEmpty()) {
        // The subtitle gets the rest of the title's line. With x = 54, w = 400 and a title of 150
        // it starts at 212 and has 242 pixels. A title that fills the line leaves it 0.
        const qreal sx = x + titleW + 8;
        const qreal sw = std::max<qreal>(0, x + w - sx);
        p.setFont(smallFont);
        p.setPen(c.textMuted);
        p.drawText(QRectF(sx, top, sw, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   sfm.elidedText(subtitle, Qt::ElideRight, sw));
    }
    if (hasDetail) {
        p.setFont(smallFont);
        p.setPen(c.textSecondary);
        p.drawText(QRectF(x, top + lineH, w, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   sfm.elidedText(detail, Qt::ElideRight, w));
    }
}

CmdkFooter::CmdkFooter(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CmdkFooter::setMode(CmdkMode mode)
{
    if (mode_ != mode) {
        mode_ = mode;
        // The hints differ by mode and may need another number of lines. The palette sets the mode
        // before it asks for heightForWidth(), so the card is sized for the new hints.
        updateGeometry();
        update();
    }
}

int CmdkFooter::heightForWidth(int w) const
{
    const qreal line = 24;
    // One pixel for the rule, 8 of padding above and below, and one or two lines of 24: 41 or 65
    // in total.
    return int(std::ceil(1 + 8 + (wraps(w) ? 2 * line : line) + 8));
}

void CmdkFooter::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(c.sectionBorder, 1));
    // At y = 0.5 a 1 pixel pen fills exactly the top pixel row instead of smearing over two.
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    // The same question as in heightForWidth(), so the second line is drawn just when room was
    // reserved for it.
    const bool wrap = wraps(width());
    const qreal line = 24;
    paintPart(p, scopeHints(), QPointF(14, 9), line, c);
    const QList<Piece> r = navigationHints();
    const qreal rw = partWidth(r);
    // The navigation hints are right-aligned by their measured width. They share the first line at
    // y = 9, or move to y = 33 when wrapped.
    paintPart(p, r, QPointF(width() - 14 - rw, wrap ? 9 + line : 9), line, c);
}

QList<CmdkFooter::Piece> CmdkFooter::scopeHints() const
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // Without a scope the footer teaches the three prefix characters; within one it only names
    // that scope.
    switch (mode_) {
    case CmdkMode::all:
        return {{"@", true, true}, {t.cmdk_hintContacts(), false, false},
                {"#", true, true}, {t.cmdk_hintRooms(), false, false},
                {">", true, true}, {t.cmdk_hintCommands(), false, false}};
    case CmdkMode::contacts:
        return {{t.cmdk_contactsOnly(), false, false}};
    case CmdkMode::rooms:
        return {{t.cmdk_roomsOnly(), false, false}};
    case CmdkMode::commands:
        return {{t.cmdk_commandsOnly(), false, false}};
    }
    // Reached only by a value outside the four modes; the left part then stays empty.
    return {};
}

QList<CmdkFooter::Piece> CmdkFooter::navigationHints() const
{
    const AppLocalizations &t = AppLocalizations::of(this);
    return {{"↑", true, false},
            {"↓", true, false},
            {t.cmdk_navigate(), false, false},
            {"↵", true, false},
            {t.cmdk_open(), false, false}};
}

qreal CmdkFooter::pieceWidth(const Piece &piece)
{
    // paintPart() takes its keycap size from the same call, so the right-aligned part ends where
    // it was measured to end.
    if (piece.keycap)
        return keycapSize(piece.text, piece.fixed).width();
    return QFontMetricsF(paletteSans(12).font()).horizontalAdvance(piece.text);
}

qreal CmdkFooter::gapAfter(const QList<Piece> &part, int i)
{
    if (i + 1 >= part.size())
        return 0;
    // A keycap stands 4 pixels from its label, and a label 10 from the next keycap. For the five
    // navigation pieces the gaps are 4, 4, 10 and 4, and none follows the last.
    return part[i].keycap ? 4 : 10;
}

qreal CmdkFooter::partWidth(const QList<Piece> &part)
{
    qreal w = 0;
    for (int i = 0; i < part.size(); ++i)
        w += pieceWidth(part[i]) + gapAfter(part, i);
    return w;
}

void CmdkFooter::paintPart(QPainter &p, const QList<Piece> &part, QPointF at, qreal line,
                           const UlvoColors &c) const
{
    qreal x = at.x();
    for (int i = 0; i < part.size(); ++i) {
        const Piece &piece = part[i];
        const qreal pw = pieceWidth(piece);
        if (piece.keycap) {
            const QSizeF k = keycapSize(piece.text, piece.fixed);
            paintKeycap(p, QRectF(x, at.y() + (line - k.height()) / 2, k.width(), k.height()),
                        piece.text, c, c.border, c.textMuted);
        } else {
            p.setFont(paletteSans(12).font());
            p.setPen(c.textSecondary);
            // The 2 extra pixels give the text some slack in its box. They are not added to x, so
            // the measured width still holds.
            p.drawText(QRectF(x, at.y(), pw + 2, line), Qt::AlignLeft | Qt::AlignVCenter,
                       piece.text);
        }
        x += pw + gapAfter(part, i);
    }
}

void CmdkCard::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    // Fetched on every paint through the callback. Until a snapshot exists the image is null and
    // the gradient alone forms the background.
    const QImage &behind = behind_();
    if (!behind.isNull()) {
        p.save();
        p.setClipPath(shape);
        // The snapshot covers the whole backdrop, so the card's place in it picks the part to
        // show. The source rectangle is in image pixels: a card at (220, 96) of 560 x 300 at ratio
        // 2 reads from (440, 192), 1120 x 600. mapTo() requires backdrop_ to be an ancestor of the
        // card.
        const QPoint at = mapTo(backdrop_, QPoint(0, 0));
        p.drawImage(QPointF(0, 0), behind,
                    QRectF(at.x() * behind.devicePixelRatio(), at.y() * behind.devicePixelRatio(),
                           width() * behind.devicePixelRatio(),
                           height() * behind.devicePixelRatio()));
        // Drops the clip again, so the border below is not cut by it.
        p.restore();
    }
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    QColor top = c.sectionTop;
    QColor bottom = c.sectionBottom;
    // At 0.92 the gradient lets a little of the blurred window through, so it has to be painted
    // after the snapshot.
    top.setAlphaF(0.92f);
    bottom.setAlphaF(0.92f);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(shape, g);
    p.setPen(QPen(c.sectionBorder, 1));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the pen width, with the radius reduced to match, so that the 1 pixel border
    // lies fully inside the rounded shape.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
    Q_UNUSED(dark);
}
} // namespace morvex
