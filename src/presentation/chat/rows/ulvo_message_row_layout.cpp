#include "presentation/chat/rows/ulvo_message_row_impl.h"

#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_layout.h"

#include <algorithm>
#include <cmath>

namespace morvex {

// The row's geometry: where the header, bodies, quote, panel and media stand at a width.

const UlvoMessageRow::Impl::Layout &UlvoMessageRow::Impl::layoutFor(int width) const
{
    if (layoutValid && layout.width == width)
        return layout;
    computeLayout(width);
    return layout;
}

int UlvoMessageRow::Impl::mediaPreferredWidth(QWidget *w, int maxWidth)
{
    if (auto *chip = qobject_cast<UlvoFileAttachmentChip *>(w))
        return chip->preferredWidth(maxWidth);
    if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(w))
        return preview->preferredWidth(maxWidth);
    if (auto *album = qobject_cast<UlvoMediaAlbum *>(w))
        return album->preferredWidth(maxWidth);
    return maxWidth;
}

void UlvoMessageRow::Impl::setMediaCaptionStrip(QWidget *w, qreal height)
{
    if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(w))
        preview->setCaptionStrip(height);
    else if (auto *album = qobject_cast<UlvoMediaAlbum *>(w))
        album->setCaptionStrip(height);
}

int UlvoMessageRow::Impl::mediaHeight(QWidget *w, int width)
{
    if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(w))
        return preview->heightForWidth(width);
    if (auto *album = qobject_cast<UlvoMediaAlbum *>(w))
        return album->heightForWidth(width);
    return w->sizeHint().height();
}

void UlvoMessageRow::Impl::computeLayout(int width) const
{
    Layout l;
    l.width = width;
    const MessageRowMetrics mx = metrics();
    const UlvoColors &c = UlvoContext::ulvo(q);
    const AppLocalizations &t = AppLocalizations::of(q);
    qreal y = 0;
    if (in.showDayDivider && !in.exiting) {
        l.dayDivider = QRectF(0, y, width, UlvoDayDivider::height);
        y += UlvoDayDivider::height;
    }
    if (in.showNewDivider && !in.exiting) {
        l.newDivider = QRectF(0, y, width, UlvoNewMessagesDivider::height);
        y += UlvoNewMessagesDivider::height;
    }
    const qreal lineTop = y;
    if (in.groupStart)
        y += mx.groupStartMargin;
    const QMarginsF insets = mx.insets(in.groupStart, in.grouped);
    y += insets.top();
    const qreal contentTop = y;
    l.avatar = QRectF(0, contentTop + 2, kAvatarSize, kAvatarSize);

    const qreal areaLeft = kAvatarSize + kAvatarGap;
    const qreal available = std::max<qreal>(0, width - areaLeft - mx.hoverReserve);
    const qreal target = mx.targetWidth(available, content.outgoing);
    const qreal bubbleTop = contentTop + ((content.outgoingBubble && !in.grouped) ? 2 : 0);
    const QMarginsF pad = bubblePadding(content, in.grouped);
    const qreal maxInner = std::max<qreal>(0, target - pad.left() - pad.right());
    const qreal textLimit = std::min(maxInner, mx.bubbleLimit(content.outgoing));

    // The content column, measured from its own top left.
    qreal cy = 0;
    qreal colWidth = 0;
    const auto grow = [&](qreal w) { colWidth = std::max(colWidth, w); };

    if (content.showHeader) {
        const qreal senderW = widthOf(headerSender(), senderStyle(c.text));
        const TextStyle ts = timeStyle(c.textMuted);
        const qreal timeW = widthOf(formatMessageTime(message().timestamp), ts);
        const qreal lineH = 15 * 1.2;
        qreal x = std::min(senderW, maxInner);
        l.sender = QRectF(0, cy, x, lineH);
        x += 8;
        const qreal timeH = ts.lineHeightPx();
        l.time = QRectF(x, cy + (lineH - timeH) / 2, timeW, timeH);
        x += timeW;
        const DeliveryMark mark = deliveryMarkFor(message());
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
        cy += lineH + (content.bubble ? 4 : 2);
    }

    if (quote) {
        const TextStyle qs = quoteStyle(c.textSecondary);
        const qreal lh = qs.lineHeightPx();
        cy += 2;
        const qreal natural =
            2 + 8 + std::max(12 + 4 + widthOf(quote->senderLabel, qs), widthOf(quote->body, qs));
        l.quote = QRectF(0, cy, std::min(natural, maxInner), 2 * lh);
        grow(l.quote.width());
        cy += 2 * lh + 4;
    }

    if (content.nudge) {
        const TextStyle ns = nudgeStyle(content.outgoing, c.text);
        const QString text = nudgeText();
        // A little room for the slant of the italic glyphs.
        const qreal textW = widthOf(text, ns) + 2;
        const qreal lineH = std::max<qreal>(14, ns.lineHeightPx());
        if (content.outgoing) {
            l.nudge = QRectF(0, cy, std::min(14 + 6 + textW, maxInner), lineH);
        } else {
            l.nudge = QRectF(0, cy, std::min(10 + 14 + 6 + textW + 10, maxInner), lineH + 12);
        }
        grow(l.nudge.width());
        cy += l.nudge.height();
    } else {
        if (commentBody) {
            const qreal w = commentBody->naturalWidth(static_cast<int>(textLimit));
            const qreal h = commentBody->heightForWidth(static_cast<int>(std::ceil(w)));
            l.comment = QRectF(0, cy, w, h);
            grow(w);
            cy += h;
        }
        const bool inPanel = forward.has_value();
        // Inside the panel the parts are inset by its border and padding.
        const qreal partsLeft = inPanel ? 2 + 10 : 0;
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
            l.panelAuthor = QRectF(partsLeft, py, std::min(widthOf(forward->author, as), partsMax),
                                   as.lineHeightPx());
            py += as.lineHeightPx();
            qreal inner = std::max(l.panelTitle.width(), l.panelAuthor.width());
            if (forward->sourceChat) {
                const TextStyle cs = forwardChatStyle(c.textMuted);
                py += 1;
                l.panelChat =
                    QRectF(partsLeft, py, std::min(widthOf(*forward->sourceChat, cs), partsMax),
                           cs.lineHeightPx());
                py += cs.lineHeightPx();
                inner = std::max(inner, l.panelChat.width());
            }
            if (media || mainBody)
                py += 6;
            cy = py;
            grow(partsLeft + inner + 10);
        }
        bool first = true;
        const auto gap = [&] {
            if (inPanel && !first)
                cy += 4;
            first = false;
        };
        if (media) {
            gap();
            const qreal mediaMax = std::min(partsMax, mx.mediaLimit);
            const qreal w = mediaPreferredWidth(media, static_cast<int>(mediaMax));
            const qreal h = mediaHeight(media, static_cast<int>(w));
            // The caption sits inside the bubble, in a strip under the grid or the frame: a
            // 1 px line, then the text inset 10/6/10/8.
            qreal strip = 0;
            if (caption) {
                const qreal cw = std::max<qreal>(1, w - 2 * kCaptionInsetX);
                const qreal ch = caption->heightForWidth(static_cast<int>(cw));
                strip = kCaptionInsetTop + ch + kCaptionInsetBottom + 1;
                l.caption = QRectF(partsLeft + kCaptionInsetX, cy + h + kCaptionInsetTop, cw, ch);
            }
            setMediaCaptionStrip(media, strip);
            l.media = QRectF(partsLeft, cy, w, h + strip);
            grow(partsLeft + w + (inPanel ? 10 : 0));
            cy += h + strip;
        }
        if (mainBody) {
            if (media && !content.hasAlbum && !inPanel)
                cy += 4;
            gap();
            const qreal bodyMax = std::min(partsMax, mx.bubbleLimit(content.outgoing));
            qreal x = partsLeft;
            if (content.showEditedMark) {
                const TextStyle es = editedStyle(c.textMuted);
                const qreal w = widthOf(t.rowEdited(), es);
                l.edited = QRectF(x, cy + 2, w, es.lineHeightPx());
                x += w + 4;
            }
            const qreal textMax = std::max<qreal>(1, bodyMax - (x - partsLeft));
            const qreal w = mainBody->naturalWidth(static_cast<int>(textMax));
            const qreal h = mainBody->heightForWidth(static_cast<int>(std::ceil(w)));
            l.mainText = QRectF(x, cy, w, h);
            grow(x + w + (inPanel ? 10 : 0));
            cy += std::max(h, l.edited.isNull() ? 0.0 : l.edited.bottom() - cy);
        }
        if (inPanel)
            cy += 8;
    }
    colWidth = std::min(colWidth, maxInner);
    if (forward && !content.nudge) {
        const qreal top = l.panelTitle.top() - 8;
        l.panel = QRectF(0, top, colWidth, cy - top);
        cy += 8;
    }
    const qreal bubbleW = colWidth + pad.left() + pad.right();
    const qreal bubbleH = cy + pad.top() + pad.bottom();
    l.bubble = QRectF(areaLeft, bubbleTop, bubbleW, bubbleH);
    l.contentBox = QRectF(areaLeft + pad.left(), bubbleTop + pad.top(), colWidth, cy);
    const QPointF o = l.contentBox.topLeft();
    for (QRectF *r : {&l.sender, &l.time, &l.mark, &l.retry, &l.quote, &l.nudge, &l.comment,
                      &l.panel, &l.panelTitle, &l.panelAuthor, &l.panelChat, &l.media, &l.caption,
                      &l.edited, &l.mainText}) {
        if (!r->isNull())
            r->translate(o);
    }
    const qreal lineContent = std::max<qreal>(2 + kAvatarSize, l.bubble.bottom() - contentTop);
    y = contentTop + lineContent + insets.bottom();
    l.line = QRectF(0, lineTop, width, y - lineTop);
    l.height = std::ceil(y);
    layout = l;
    layoutValid = true;
}

QString UlvoMessageRow::Impl::nudgeText() const
{
    const AppLocalizations &t = AppLocalizations::of(q);
    return content.outgoing ? t.rowNudgeSent() : content.senderLabel + t.rowNudgedYouSuffix();
}

void UlvoMessageRow::Impl::invalidate()
{
    layoutValid = false;
    snapshotValid = false;
    q->updateGeometry();
    placeChildren();
    q->update();
}

void UlvoMessageRow::Impl::placeChildren()
{
    if (q->width() <= 0)
        return;
    const Layout &l = layoutFor(q->width());
    if (commentBody)
        commentBody->setGeometry(l.comment.toAlignedRect());
    if (mainBody)
        mainBody->setGeometry(l.mainText.toAlignedRect());
    if (media)
        media->setGeometry(l.media.toAlignedRect());
    if (caption)
        caption->setGeometry(l.caption.toAlignedRect());
    placeStrip();
}

} // namespace morvex
