/*
 * Computes where each part of a message row goes for a given width and keeps the result for
 * painting, child placement and the action strips. It stacks the dividers, then measures the
 * content column from its own origin, wraps the bubble around it and finally shifts the column's
 * boxes into row coordinates. Heights come from the child widgets themselves, so these must be in
 * line with the content before a layout is computed. One result is cached, and it counts only for
 * its own width and while valid is set.
 */
#include "presentation/chat/rows/message_row_layout.h"

#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/rows/inline_smileys.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/message_dividers.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"

#include <algorithm>
#include <cmath>

namespace morvex {

// The reference points at the single cached result: a later call with another width overwrites
// what an earlier caller still holds.
const MessageRowLayout::Boxes &MessageRowLayout::layoutFor(int width) const
{
    if (valid && boxes.width == width)
        return boxes;
    computeLayout(width);
    return boxes;
}

int MessageRowLayout::mediaPreferredWidth(QWidget *w, int maxWidth)
{
    if (auto *chip = qobject_cast<UlvoFileAttachmentChip *>(w))
        return chip->preferredWidth(maxWidth);
    if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(w))
        return preview->preferredWidth(maxWidth);
    if (auto *album = qobject_cast<UlvoMediaAlbum *>(w))
        return album->preferredWidth(maxWidth);
    return maxWidth;
}

// Does nothing for a file chip, which has no caption strip.
void MessageRowLayout::setMediaCaptionStrip(QWidget *w, qreal height)
{
    if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(w))
        preview->setCaptionStrip(height);
    else if (auto *album = qobject_cast<UlvoMediaAlbum *>(w))
        album->setCaptionStrip(height);
}

// The widget must not be null: what is neither a preview nor an album is asked for its size hint.
int MessageRowLayout::mediaHeight(QWidget *w, int width)
{
    if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(w))
        return preview->heightForWidth(width);
    if (auto *album = qobject_cast<UlvoMediaAlbum *>(w))
        return album->heightForWidth(width);
    return w->sizeHint().height();
}

// Const, yet not free of effects: besides the cached boxes it sets the caption strip on the media
// widget.
void MessageRowLayout::computeLayout(int width) const
{
    Boxes l;
    l.width = width;
    const MessageRowMetrics mx = d.metrics();
    const UlvoColors &c = UlvoContext::ulvo(d.q);
    const AppLocalizations &t = AppLocalizations::of(d.q);
    qreal y = 0;
    // An exiting row leaves out its dividers, so they add no height to it.
    if (d.in.showDayDivider && !d.in.exiting) {
        l.dayDivider = QRectF(0, y, width, UlvoDayDivider::height);
        y += UlvoDayDivider::height;
    }
    if (d.in.showNewDivider && !d.in.exiting) {
        l.newDivider = QRectF(0, y, width, UlvoNewMessagesDivider::height);
        y += UlvoNewMessagesDivider::height;
    }
    // The line starts below the dividers but includes the group margin, so the action strips are
    // placed from here and not from the avatar.
    const qreal lineTop = y;
    if (d.in.groupStart)
        y += mx.groupStartMargin;
    const QMarginsF insets = mx.insets(d.in.groupStart, d.in.grouped);
    y += insets.top();
    const qreal contentTop = y;
    l.avatar = QRectF(0, contentTop + 2, kAvatarSize, kAvatarSize);

    const qreal areaLeft = kAvatarSize + kAvatarGap;
    // Clamped at 0 because a very narrow row would otherwise give negative widths further down.
    const qreal available = std::max<qreal>(0, width - areaLeft - mx.hoverReserve);
    const qreal target = mx.targetWidth(available, d.content.outgoing);
    const qreal bubbleTop = contentTop + ((d.content.outgoingBubble && !d.in.grouped) ? 2 : 0);
    const QMarginsF pad = bubblePadding(d.content, d.in.grouped);
    const qreal maxInner = std::max<qreal>(0, target - pad.left() - pad.right());
    // maxInner bounds the whole column, textLimit the forward comment; the main text below takes
    // its own, similar minimum from partsMax.
    const qreal textLimit = std::min(maxInner, mx.bubbleLimit(d.content.outgoing));

    // The content column, measured from its own top left.
    qreal cy = 0;
    qreal colWidth = 0;
    // Each part reports its right edge, and the widest one sets the width of the bubble.
    const auto grow = [&](qreal w) { colWidth = std::max(colWidth, w); };

    if (d.content.showHeader) {
        const qreal senderW = widthOf(d.headerSender(), senderStyle(c.text));
        const TextStyle ts = timeStyle(c.textMuted);
        const qreal timeW = widthOf(formatMessageTime(d.message().timestamp), ts);
        const qreal lineH = 15 * 1.2;
        // With a sender 60 wide and a time 30 wide, the time starts at 68 and ends at 98, a
        // delivery mark takes 102 to 115, and the column becomes at least 115 wide.
        qreal x = std::min(senderW, maxInner);
        l.sender = QRectF(0, cy, x, lineH);
        x += 8;
        const qreal timeH = ts.lineHeightPx();
        l.time = QRectF(x, cy + (lineH - timeH) / 2, timeW, timeH);
        x += timeW;
        const DeliveryMark mark = deliveryMarkFor(d.message());
        if (mark == DeliveryMark::Retry) {
            x += 4;
            const qreal retryW = 11 + 2 + widthOf(t.rowRetry(), retryStyle(c.danger));
            l.retry = QRectF(x, cy + (lineH - 14) / 2, retryW, 14);
            x += retryW;
        } else if (mark != DeliveryMark::None) {
            x += 4;
            l.mark = QRectF(x, cy + (lineH - 13) / 2, 13, 13);
            x += 13;
        }
        grow(x);
        // The header line is 15 * 1.2 = 18 high, so the next part starts at 22 in a bubble and at
        // 20 without one.
        cy += lineH + (d.content.bubble ? 4 : 2);
    }

    if (d.quote) {
        const TextStyle qs = quoteStyle(c.textSecondary);
        const qreal lh = qs.lineHeightPx();
        cy += 2;
        // The wider of the two lines counts: a sender of 50 needs 12 + 4 + 50 = 66, a body of 120
        // needs 120, so the quote wants 10 + 120 = 130.
        const qreal natural = 2 + 8 +
            std::max(12 + 4 + widthOf(d.quote->senderLabel, qs), widthOf(d.quote->body, qs));
        l.quote = QRectF(0, cy, std::min(natural, maxInner), 2 * lh);
        grow(l.quote.width());
        cy += 2 * lh + 4;
    }

    if (d.content.nudge) {
        const TextStyle ns = nudgeStyle(d.content.outgoing, c.text);
        const QString text = nudgeText();
        // A little room for the slant of the italic glyphs.
        const qreal textW = widthOf(text, ns) + 2;
        const qreal lineH = std::max<qreal>(14, ns.lineHeightPx());
        // Only the incoming nudge has room around it: for a text width of 100 the outgoing one is
        // 14 + 6 + 100 = 120 wide, the incoming one 140 wide and 12 higher.
        if (d.content.outgoing) {
            l.nudge = QRectF(0, cy, std::min(14 + 6 + textW, maxInner), lineH);
        } else {
            l.nudge = QRectF(0, cy, std::min(10 + 14 + 6 + textW + 10, maxInner), lineH + 12);
        }
        grow(l.nudge.width());
        cy += l.nudge.height();
    } else {
        if (children.commentBody) {
            const qreal w = children.commentBody->naturalWidth(static_cast<int>(textLimit));
            // The width is rounded up before asking for the height, so 120.4 is measured at 121
            // and a fraction lost to rounding cannot wrap an extra line.
            const qreal h = children.commentBody->heightForWidth(static_cast<int>(std::ceil(w)));
            l.comment = QRectF(0, cy, w, h);
            grow(w);
            cy += h;
        }
        const bool inPanel = d.forward.has_value();
        // Inside the panel the parts are inset by its border and padding.
        const qreal partsLeft = inPanel ? 2 + 10 : 0;
        // For a maxInner of 300 the parts get 278: they start at 12 and leave 10 on the right,
        // which adds up to 300 again.
        const qreal partsMax = std::max<qreal>(0, (inPanel ? maxInner - 2 - 20 : maxInner));
        qreal py = cy;
        if (inPanel) {
            py += 8;
            const qreal titleH = forwardTitleStyle(c.accent).lineHeightPx();
            const qreal titleW =
                12 + 5 + widthOf(t.rowForwardedTitle(), forwardTitleStyle(c.accent));
            l.panelTitle = QRectF(partsLeft, py, std::min(titleW, partsMax), titleH);
            py += titleH + 3;
            const TextStyle as = forwardAuthorStyle(c.text);
            l.panelAuthor =
                QRectF(partsLeft, py, std::min(widthOf(d.forward->author, as), partsMax),
                       as.lineHeightPx());
            py += as.lineHeightPx();
            qreal inner = std::max(l.panelTitle.width(), l.panelAuthor.width());
            if (d.forward->sourceChat) {
                const TextStyle cs = forwardChatStyle(c.textMuted);
                py += 1;
                l.panelChat =
                    QRectF(partsLeft, py, std::min(widthOf(*d.forward->sourceChat, cs), partsMax),
                           cs.lineHeightPx());
                py += cs.lineHeightPx();
                inner = std::max(inner, l.panelChat.width());
            }
            // The gap under the panel's heading is added only if something follows it.
            if (children.media || children.mainBody)
                py += 6;
            cy = py;
            grow(partsLeft + inner + 10);
        }
        bool first = true;
        // Puts 4 px between the parts of a panel but none before the first. Outside a panel it
        // adds nothing.
        const auto gap = [&] {
            if (inPanel && !first)
                cy += 4;
            first = false;
        };
        if (children.media) {
            gap();
            const qreal mediaMax = std::min(partsMax, mx.mediaLimit);
            const qreal w = mediaPreferredWidth(children.media, static_cast<int>(mediaMax));
            const qreal h = mediaHeight(children.media, static_cast<int>(w));
            // The caption sits inside the bubble, in a strip under the grid or the frame: a
            // 1 px line, then the text inset 10/6/10/8.
            qreal strip = 0;
            if (children.caption) {
                const qreal cw = std::max<qreal>(1, w - 2 * kCaptionInsetX);
                const qreal ch = children.caption->heightForWidth(static_cast<int>(cw));
                strip = kCaptionInsetTop + ch + kCaptionInsetBottom + 1;
                l.caption = QRectF(partsLeft + kCaptionInsetX, cy + h + kCaptionInsetTop, cw, ch);
            }
            // Also called with 0, so that a media block whose caption is gone gives up its strip.
            setMediaCaptionStrip(children.media, strip);
            l.media = QRectF(partsLeft, cy, w, h + strip);
            grow(partsLeft + w + (inPanel ? 10 : 0));
            cy += h + strip;
        }
        if (children.mainBody) {
            // Outside a panel this is the only gap between a single attachment and its text;
            // inside one, gap() adds it, so the two never add up.
            if (children.media && !d.content.hasAlbum && !inPanel)
                cy += 4;
            gap();
            const qreal bodyMax = std::min(partsMax, mx.bubbleLimit(d.content.outgoing));
            qreal x = partsLeft;
            if (d.content.showEditedMark) {
                const TextStyle es = editedStyle(c.textMuted);
                const qreal w = widthOf(t.rowEdited(), es);
                l.edited = QRectF(x, cy + 2, w, es.lineHeightPx());
                x += w + 4;
            }
            // The edited mark shares the text's first line and narrows it: with a bodyMax of 240
            // and a mark 40 wide, the text starts 44 further right and gets 196.
            const qreal textMax = std::max<qreal>(1, bodyMax - (x - partsLeft));
            const qreal w = children.mainBody->naturalWidth(static_cast<int>(textMax));
            const qreal h = children.mainBody->heightForWidth(static_cast<int>(std::ceil(w)));
            l.mainText = QRectF(x, cy, w, h);
            grow(x + w + (inPanel ? 10 : 0));
            // A short text may end above the mark: with a text 16 high and a mark 15 high that
            // starts 2 lower, the column moves on by 17.
            cy += std::max(h, l.edited.isNull() ? 0.0 : l.edited.bottom() - cy);
        }
        if (inPanel)
            cy += 8;
    }
    // The header is added to the column without a cap on its time and mark, so the cap is applied
    // here, after the last part.
    colWidth = std::min(colWidth, maxInner);
    if (d.forward && !d.content.nudge) {
        // The title was placed 8 below the panel's top, so the top is found by going back 8. A
        // nudge never sets these boxes, hence the check above.
        const qreal top = l.panelTitle.top() - 8;
        l.panel = QRectF(0, top, colWidth, cy - top);
        // Room between the panel's bottom edge and the end of the content; it counts towards the
        // bubble, not the panel.
        cy += 8;
    }
    const qreal bubbleW = colWidth + pad.left() + pad.right();
    const qreal bubbleH = cy + pad.top() + pad.bottom();
    l.bubble = QRectF(areaLeft, bubbleTop, bubbleW, bubbleH);
    l.contentBox = QRectF(areaLeft + pad.left(), bubbleTop + pad.top(), colWidth, cy);
    const QPointF o = l.contentBox.topLeft();
    // The dividers, the avatar and the bubble are missing from this list because they are in row
    // coordinates already; shifting them would move them twice.
    for (QRectF *r : {&l.sender, &l.time, &l.mark, &l.retry, &l.quote, &l.nudge, &l.comment,
                      &l.panel, &l.panelTitle, &l.panelAuthor, &l.panelChat, &l.media, &l.caption,
                      &l.edited, &l.mainText}) {
        if (!r->isNull())
            r->translate(o);
    }
    // A message shorter than its avatar still gets the avatar's full height, including the 2 px
    // above it.
    const qreal lineContent = std::max<qreal>(2 + kAvatarSize, l.bubble.bottom() - contentTop);
    y = contentTop + lineContent + insets.bottom();
    l.line = QRectF(0, lineTop, width, y - lineTop);
    // Rounded up so that a row ending at 83.4 gets 84 pixels and its last one is not cut off.
    l.height = std::ceil(y);
    boxes = l;
    valid = true;
}

QString MessageRowLayout::nudgeText() const
{
    const AppLocalizations &t = AppLocalizations::of(d.q);
    return d.content.outgoing ? t.rowNudgeSent() : d.content.senderLabel + t.rowNudgedYouSuffix();
}

void MessageRowLayout::placeChildren()
{
    if (d.q->width() <= 0)
        return;
    const Boxes &l = layoutFor(d.q->width());
    if (children.commentBody)
        children.commentBody->setGeometry(l.comment.toAlignedRect());
    if (children.mainBody)
        children.mainBody->setGeometry(l.mainText.toAlignedRect());
    if (children.media)
        children.media->setGeometry(l.media.toAlignedRect());
    if (children.caption)
        children.caption->setGeometry(l.caption.toAlignedRect());
    // The strip hangs from the same line box, so it has to move whenever the children are placed.
    d.placeStrip();
}

} // namespace morvex
