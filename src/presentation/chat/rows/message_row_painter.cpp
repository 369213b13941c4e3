/*
 * Paints the row from boxes the layout has already computed, measuring text only to elide it. For
 * the optional blocks a null box means the part is absent, so the choice of what appears lies with
 * the layout and the content flags. Hover state comes from the actions and highlight times from
 * the motion, both read afresh at each paint. The same routine serves the motion snapshot, which
 * asks for the child widgets to be drawn in as well.
 */
#include "presentation/chat/rows/message_row_painter.h"

#include "presentation/chat/rows/message_dividers.h"
#include "presentation/chat/rows/message_highlights.h"
#include "presentation/chat/rows/sender_colors.h"
#include "presentation/chat/rows/ulvo_msg_avatar.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace morvex {

// The order of the steps is the stacking order: hover and highlight fills lie under the avatar and
// bubble, and the children come last, on top of everything.
void MessageRowPainter::paintContent(QPainter &p, bool includeChildren)
{
    const UlvoColors &c = UlvoContext::ulvo(d.q);
    const bool dark = UlvoContext::isDark(d.q);
    // This is a reference to the layout's boxes, not a copy, so nothing called while painting
    // should ask for the layout at another width.
    const MessageRowLayout::Boxes &l = layout.layoutFor(d.q->width());
    const AppLocalizations &t = AppLocalizations::of(d.q);
    p.setRenderHint(QPainter::Antialiasing);

    if (!l.dayDivider.isNull()) {
        UlvoDayDivider::paint(p, l.dayDivider,
                              dayLabel(d.message().timestamp, t, QDateTime::currentDateTime()), c);
    }
    if (!l.newDivider.isNull())
        UlvoNewMessagesDivider::paint(p, l.newDivider, t.rowNewMessages(), c);

    // The hover band reaches 4 px above and below the line, while the two highlights keep to the
    // line itself.
    if (actions.hovered && actions.mayShowActions())
        p.fillRect(l.line.adjusted(0, -4, 0, 4), c.rowActive);
    // flashT rests at 1 and is set to 0 when the flash starts, so a finished flash paints nothing
    // even while editFlash stays set. The spotlight below works the same way and lies over the
    // flash when both run.
    if (d.in.editFlash && motion.flashT < 1) {
        const QColor fill = UlvoEditFlash::fill(c, UlvoEditFlash::intensity(motion.flashT));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(l.line, 8, 8);
    }
    if (d.in.spotlight && motion.spotT < 1) {
        const QColor fill =
            UlvoSearchSpotlight::fill(c, UlvoSearchSpotlight::intensity(motion.spotT));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(l.line, 8, 8);
    }

    UlvoMsgAvatar::paint(p, l.avatar, d.avatarInitial(), d.content.outgoing, false, false, c);

    if (d.content.bubble) {
        // In the light theme a faint white copy, shifted down 1 px, forms a light edge under the
        // bubble. It has to be painted first so that the bubble lies over it.
        if (!dark) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(Qt::white, 0.42));
            p.drawRoundedRect(l.bubble.translated(0, 1), 8, 8);
        }
        UlvoPaint::paintBox(p, l.bubble,
                            {d.content.outgoing ? c.onlineContainer : c.cardFill,
                             d.content.outgoing ? c.mediaFrame : c.cardBorder,
                             1,
                             8,
                             {}});
    }

    // The time and the delivery mark belong to the header, so retracted messages and nudges show
    // neither.
    if (d.content.showHeader) {
        const QColor nameColor = d.content.outgoing
            ? c.senderName
            : incomingSenderNameColor(d.in.isGroup, d.message(), c);
        const TextStyle ss = senderStyle(nameColor);
        // The extra half pixel keeps rounding from eliding a name that exactly fills its box.
        const QString sender = QFontMetricsF(ss.font()).elidedText(d.headerSender(), Qt::ElideRight,
                                                                   l.sender.width() + 0.5);
        UlvoText::paint(p, l.sender, sender, ss);
        UlvoText::paint(p, l.time, formatMessageTime(d.message().timestamp),
                        timeStyle(c.textMuted));
        const DeliveryMark mark = deliveryMarkFor(d.message());
        // Retry has a box of its own, with an 11 px icon and its label starting 2 px after it; the
        // two check marks share l.mark. Incoming messages have no mark and fall through.
        if (mark == DeliveryMark::Retry) {
            const QRectF icon(l.retry.left(), l.retry.center().y() - 5.5, 11, 11);
            UlvoIcons::paint(p, icon, QStringLiteral("send"), c.danger, 2);
            UlvoText::paint(p, l.retry.adjusted(13, 0, 0, 0), t.rowRetry(), retryStyle(c.danger),
                            Qt::AlignLeft | Qt::AlignVCenter);
        } else if (mark == DeliveryMark::Check) {
            UlvoIcons::paint(p, l.mark, QStringLiteral("check"), c.textMuted, 2);
        } else if (mark == DeliveryMark::DoubleCheck) {
            UlvoIcons::paint(p, l.mark, QStringLiteral("check-check"), c.online, 2);
        }
    }
    if (!l.edited.isNull())
        UlvoText::paint(p, l.edited, t.rowEdited(), editedStyle(c.textMuted));

    // paintQuote() reads d.quote without checking it, so a quote box may exist only while d.quote
    // is set. The forward panel depends on d.forward in the same way.
    if (!l.quote.isNull())
        paintQuote(p, l.quote, c);
    if (!l.nudge.isNull())
        paintNudge(p, l.nudge, c, dark);
    if (!l.panel.isNull())
        paintForwardPanel(p, l, c);

    if (includeChildren) {
        // DrawChildren alone leaves out the widget's window background, which would otherwise
        // cover the bubble behind it. Rendering each child explicitly also gets it into the
        // snapshot while it is hidden for the motion.
        for (QWidget *child : children.contentChildren())
            child->render(&p, child->pos(), QRegion(), QWidget::DrawChildren);
    }
}

// Two lines of equal height: the author beside an icon, then the body across the full width. In a
// block 200 px wide at 0, the bar and gap put x at 10 and leave w at 190; the author starts at 26
// with 174 px.
void MessageRowPainter::paintQuote(QPainter &p, const QRectF &r, const UlvoColors &c)
{
    const TextStyle qs = quoteStyle(c.textSecondary);
    const qreal lh = qs.lineHeightPx();
    p.fillRect(QRectF(r.left(), r.top(), 2, r.height()), c.accent);
    const qreal x = r.left() + 2 + 8;
    const qreal w = std::max<qreal>(0, r.right() - x);
    UlvoIcons::paint(p, QRectF(x, r.top() + (lh - 12) / 2, 12, 12),
                     QStringLiteral("corner-up-left"), c.textSecondary, 2);
    const QFontMetricsF fm(qs.font());
    UlvoText::paint(p, QRectF(x + 16, r.top(), std::max<qreal>(0, w - 16), lh),
                    fm.elidedText(d.quote->senderLabel, Qt::ElideRight, w - 16), qs);
    QString body = d.quote->body;
    // elidedText() works on a single line, so line breaks become blanks first.
    body.replace(u'\n', u' ');
    UlvoText::paint(p, QRectF(x, r.top() + lh, w, lh), fm.elidedText(body, Qt::ElideRight, w), qs);
}

void MessageRowPainter::paintNudge(QPainter &p, const QRectF &r, const UlvoColors &c, bool dark)
{
    const QColor color = d.content.outgoing ? c.heading : c.teal;
    const TextStyle ns = nudgeStyle(d.content.outgoing, color);
    QRectF line = r;
    // An incoming nudge has its own frame, and its content sits 10 px in from the sides and 6 px
    // from top and bottom. An outgoing one is a bare line that fills the whole box.
    if (!d.content.outgoing) {
        UlvoPaint::paintBox(p, r, {c.nudgeBg(dark), c.nudgeBorder(dark), 1, 8, {}});
        line = r.adjusted(10, 6, -10, -6);
    }
    UlvoIcons::paint(p, QRectF(line.left(), line.center().y() - 7, 14, 14),
                     QStringLiteral("bell-ring"), color, 2);
    // Leaves room for the 14 px icon and a gap of 6 px.
    const QRectF textRect = line.adjusted(14 + 6, 0, 0, 0);
    // The text comes from the layout's nudgeText(), so a change of wording there reaches the
    // painting too.
    UlvoText::paint(p, textRect,
                    QFontMetricsF(ns.font()).elidedText(layout.nudgeText(), Qt::ElideRight,
                                                        textRect.width() + 0.5),
                    ns, Qt::AlignLeft | Qt::AlignVCenter);
}

void MessageRowPainter::paintForwardPanel(QPainter &p, const MessageRowLayout::Boxes &l,
                                          const UlvoColors &c)
{
    const QRectF box = l.panel;
    QPainterPath path;
    const qreal r = 8;
    // Only the right corners are rounded. The left side stays square so that the 2 px accent bar
    // lies flush along its full height.
    path.moveTo(box.topLeft());
    path.lineTo(box.right() - r, box.top());
    path.quadTo(box.topRight(), QPointF(box.right(), box.top() + r));
    path.lineTo(box.right(), box.bottom() - r);
    path.quadTo(box.bottomRight(), QPointF(box.right() - r, box.bottom()));
    path.lineTo(box.bottomLeft());
    path.closeSubpath();
    // The tint is mixed with the surface colour beforehand, so the panel needs one fill instead of
    // two layers.
    p.fillPath(path, compositeOver(withAlpha(c.accent, 0.08), c.surfaceLow));
    p.fillRect(QRectF(box.left(), box.top(), 2, box.height()), c.accent);
    const AppLocalizations &t = AppLocalizations::of(d.q);
    const TextStyle ts = forwardTitleStyle(c.accent);
    UlvoIcons::paint(p, QRectF(l.panelTitle.left(), l.panelTitle.center().y() - 6, 12, 12),
                     QStringLiteral("forward"), c.accent, 2);
    // The title starts after the 12 px icon and a gap of 5 px.
    UlvoText::paint(p, l.panelTitle.adjusted(17, 0, 0, 0), t.rowForwardedTitle(), ts);
    const TextStyle as = forwardAuthorStyle(c.text);
    UlvoText::paint(p, l.panelAuthor,
                    QFontMetricsF(as.font()).elidedText(d.forward->author, Qt::ElideRight,
                                                        l.panelAuthor.width() + 0.5),
                    as);
    // The source chat is optional: its box may be set only when d.forward->sourceChat holds a
    // value, since it is dereferenced here.
    if (!l.panelChat.isNull()) {
        const TextStyle cs = forwardChatStyle(c.textMuted);
        UlvoText::paint(p, l.panelChat,
                        QFontMetricsF(cs.font()).elidedText(*d.forward->sourceChat, Qt::ElideRight,
                                                            l.panelChat.width() + 0.5),
                        cs);
    }
}

} // namespace morvex
