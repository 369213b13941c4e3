#include "presentation/chat/rows/ulvo_message_row.h"

#include "domain/jid_helpers.h"
#include "presentation/smileys/inline_smileys.h"
#include "presentation/chat/list/message_id_index.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/chat/list/msg_tail_reveal.h"
#include "presentation/chat/list/send_handoff.h"
#include "presentation/chat/rows/sender_colors.h"
#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/ulvo_row_parts.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

constexpr int kAvatarSize = 36;
constexpr int kAvatarGap = 12;
constexpr int kLongPressMs = 500;
constexpr int kEnterMs = 280;

TextStyle senderStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .height = 1.2, .size = 15, .weight = 700});
}

TextStyle timeStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 11});
}

TextStyle retryStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 10});
}

TextStyle editedStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 10});
}

TextStyle bodyStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .height = 1.45, .size = 13});
}

qreal widthOf(const QString &text, const TextStyle &style)
{
    return std::ceil(UlvoText::lineWidth(text, style));
}

QString initialFor(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    return name.left(1).toUpper();
}

TextStyle quoteStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 12});
}

TextStyle nudgeStyle(bool outgoing, const QColor &color)
{
    return outgoing
        ? UlvoType::sansStyle(
              {.color = color, .height = 1.45, .italic = true, .size = 13, .weight = 600})
        : UlvoType::sansStyle(
              {.color = color, .height = 4.0 / 3.0, .italic = true, .size = 12, .weight = 600});
}

TextStyle forwardTitleStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 11, .weight = 600});
}

TextStyle forwardAuthorStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 12, .weight = 600});
}

TextStyle forwardChatStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 11});
}

} // namespace

struct UlvoMessageRow::Impl {
    UlvoMessageRow *q;
    const UlvoMessageRowContext *ctx;
    UlvoMessageRowInputs in;
    MessageRowContent content;

    std::optional<ReplyQuote> quote;
    std::optional<ForwardPanel> forward;

    // Children: the bodies, the media block with its caption, and the inline strip.
    UlvoMessageBody *commentBody = nullptr;
    UlvoMessageBody *mainBody = nullptr;
    QWidget *media = nullptr;
    QString mediaKey;
    InlineSmileys *caption = nullptr;
    QColor captionColor;
    UlvoHoverActions *strip = nullptr;
    QPointer<UlvoHoverActions> pinned;
    QPointer<QVariantAnimation> stripFade;

    // Row state.
    bool hovered = false;
    bool actionsOpen = false;
    bool deleteArmed = false;
    qreal stripDy = 4;
    bool pointerOnStrip = false;
    bool retryPressed = false;
    bool outsideFilter = false;
    std::unique_ptr<OneShotTimer> longPress;
    QPointF pressPos;
    bool longPressFired = false;

    // Enter motion.
    QPointer<QVariantAnimation> enterAnim;
    bool enterReleased = false;
    bool enterResetting = false;
    bool enterRestarted = false;
    // Highlights.
    QPointer<QVariantAnimation> flashAnim;
    QPointer<QVariantAnimation> spotAnim;
    qreal flashT = 1;
    qreal spotT = 1;
    // Motion snapshot: the row drawn whole, painted with the reveal while it moves.
    QPixmap snapshot;
    bool snapshotValid = false;
    bool inMotion = false;

    struct Layout {
        int width = -1;
        qreal height = 0;
        QRectF dayDivider, newDivider, line, avatar, bubble, contentBox;
        QRectF sender, time, mark, retry;
        QRectF quote; // the block with its 2 px border
        QRectF nudge; // the nudge line (an incoming nudge: its box)
        QRectF comment;
        QRectF panel, panelTitle, panelAuthor, panelChat;
        QRectF media, caption;
        QRectF edited, mainText;
    };
    mutable Layout layout;
    mutable bool layoutValid = false;

    explicit Impl(UlvoMessageRow *row, const UlvoMessageRowContext *c) : q(row), ctx(c) { }

    Scheduler &scheduler() const
    {
        return ctx && ctx->scheduler ? *ctx->scheduler : Scheduler::system();
    }
    bool touch() const { return ctx && ctx->touch; }
    MessageRowMetrics metrics() const { return MessageRowMetrics::of(ScreenMetrics::of(q)); }
    const ChatMessage &message() const
    {
        static const ChatMessage empty;
        return in.message ? *in.message : empty;
    }

    void derive()
    {
        const ChatMessage &m = message();
        const MessageRowFacts facts = messageRowFactsFor(m, in.albumUrls, in.chatTitle, in.isGroup);
        content = deriveMessageRowContent(m, facts, in.exiting);
        quote = content.retracted
            ? std::nullopt
            : replyQuoteFor(m, in.messageIndex.get(), in.chatTitle, in.isGroup);
        forward = content.showForwardPanel ? forwardPanelFor(m, in.isGroup) : std::nullopt;
    }

    QString headerSender() const
    {
        return content.outgoing ? AppLocalizations::of(q).rowSenderYou() : content.senderLabel;
    }

    QString avatarInitial() const
    {
        return content.outgoing ? in.ownInitial : initialFor(content.senderLabel);
    }

    UlvoMessageBody *syncBody(UlvoMessageBody *body, bool wanted, const QString &text,
                              const std::optional<QString> &fullText)
    {
        if (!wanted) {
            delete body;
            return nullptr;
        }
        if (!body) {
            body = new UlvoMessageBody(ctx, q);
            QObject::connect(body, &UlvoMessageBody::contentChanged, q, [this] {
                invalidate();
                emit q->extentChanged();
            });
            body->show();
        }
        const UlvoColors &c = UlvoContext::ulvo(q);
        UlvoMessageBody::Inputs bi;
        bi.text = text;
        bi.smileySize = content.smileyOnly ? 72 : 48;
        bi.style = bodyStyle(c.text);
        bi.outgoing = content.outgoing;
        bi.showLinkPreview = !content.smileyOnly;
        bi.onBlockResize = in.onBlockResize;
        bi.fullText = fullText;
        body->setInputs(std::move(bi));
        return body;
    }

    // What the media block shows, as a key: it is rebuilt only when that changes.
    QString mediaKeyOf() const
    {
        const ChatMessage &m = message();
        if (content.nudge)
            return {};
        if (content.hasAlbum)
            return QStringLiteral("album|") + content.images.join(u'|') +
                QString::fromLatin1(content.outgoing ? "|o" : "|i");
        if (content.hasAttachment)
            return QStringLiteral("file|") + *m.attachmentUrl + u'|' +
                m.attachmentMime.value_or(QString()) +
                QString::fromLatin1(content.outgoing ? "|o" : "|i") +
                QString::fromLatin1(isPending() ? "|p" : "|s");
        return {};
    }

    bool isPending() const { return content.outgoing && message().deliveryStatus == 0; }

    void openAttachment()
    {
        const ChatMessage &m = message();
        if (ctx && ctx->openAttachmentUrl && m.attachmentUrl)
            ctx->openAttachmentUrl(*m.attachmentUrl, m.attachmentMime, m.isOutgoing);
    }

    void syncMedia()
    {
        const QString key = mediaKeyOf();
        if (key == mediaKey)
            return;
        mediaKey = key;
        delete media;
        media = nullptr;
        if (key.isEmpty())
            return;
        const ChatMessage &m = message();
        if (content.hasAlbum) {
            // The album's own view belongs to the media views; until then the first picture is
            // a chip that opens the viewer.
            const QStringList folders = ctx ? ctx->ownMediaFolders : QStringList();
            const QString first = content.images.first();
            std::function<void()> open;
            if (in.onOpenMedia &&
                attachmentKindFor(first, std::nullopt, content.outgoing, folders) !=
                    AttachmentKind::Inert) {
                open = [this] {
                    if (in.onOpenMedia)
                        in.onOpenMedia(content.images, 0);
                };
            }
            media = new UlvoFileAttachmentChip(first, std::nullopt, std::move(open),
                                               content.outgoing, q);
        } else {
            UlvoAttachmentPreview::Inputs ai;
            ai.url = *m.attachmentUrl;
            ai.mime = m.attachmentMime;
            ai.onOpen = [this] { openAttachment(); };
            ai.caption = content.videoCaption;
            ai.outgoing = content.outgoing;
            ai.pending = isPending();
            ai.uploadKey = m.localId;
            auto *preview = new UlvoAttachmentPreview(std::move(ai), ctx, q);
            QObject::connect(preview, &UlvoAttachmentPreview::contentChanged, q, [this] {
                invalidate();
                emit q->extentChanged();
            });
            media = preview;
        }
        media->show();
    }

    // The caption of an album or a video, drawn under the stand-in of their views.
    std::optional<QString> mediaCaption() const
    {
        if (content.hasAlbum)
            return content.albumCaption;
        if (content.video)
            return content.videoCaption;
        return std::nullopt;
    }

    void syncChildren()
    {
        commentBody =
            syncBody(commentBody, content.forwardComment.has_value(),
                     content.forwardComment.value_or(QString()), content.forwardCommentFull);
        mainBody = syncBody(mainBody, content.showMainText, content.mainText, content.mainTextFull);
        syncMedia();
        const std::optional<QString> cap = mediaCaption();
        const QColor textColor = UlvoContext::ulvo(q).text;
        if (caption && captionColor != textColor) {
            // The caption's colour is part of its laid-out text: a new theme lays it out anew.
            delete caption;
            caption = nullptr;
        }
        if (cap && media) {
            if (!caption) {
                caption = new InlineSmileys(*cap, 48, bodyStyle(textColor), q);
                captionColor = textColor;
                caption->show();
            }
            caption->setText(*cap);
        } else if (caption) {
            delete caption;
            caption = nullptr;
        }
        syncStrip();
    }

    // --- Layout -------------------------------------------------------------------------------

    const Layout &layoutFor(int width) const
    {
        if (layoutValid && layout.width == width)
            return layout;
        computeLayout(width);
        return layout;
    }

    static int mediaPreferredWidth(QWidget *w, int maxWidth)
    {
        if (auto *chip = qobject_cast<UlvoFileAttachmentChip *>(w))
            return chip->preferredWidth(maxWidth);
        if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(w))
            return preview->preferredWidth(maxWidth);
        return maxWidth;
    }

    static int mediaHeight(QWidget *w, int width)
    {
        if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(w))
            return preview->heightForWidth(width);
        return w->sizeHint().height();
    }

    void computeLayout(int width) const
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
            const qreal natural = 2 + 8 +
                std::max(12 + 4 + widthOf(quote->senderLabel, qs), widthOf(quote->body, qs));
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
                l.panelAuthor =
                    QRectF(partsLeft, py, std::min(widthOf(forward->author, as), partsMax),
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
                l.media = QRectF(partsLeft, cy, w, h);
                grow(partsLeft + w + (inPanel ? 10 : 0));
                cy += h;
                if (caption) {
                    const qreal cw = std::min(partsMax, std::max<qreal>(w, 1));
                    const qreal ch = caption->heightForWidth(static_cast<int>(cw));
                    cy += 4;
                    l.caption = QRectF(partsLeft, cy, cw, ch);
                    cy += ch;
                }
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
                          &l.panel, &l.panelTitle, &l.panelAuthor, &l.panelChat, &l.media,
                          &l.caption, &l.edited, &l.mainText}) {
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

    QString nudgeText() const
    {
        const AppLocalizations &t = AppLocalizations::of(q);
        return content.outgoing ? t.rowNudgeSent() : content.senderLabel + t.rowNudgedYouSuffix();
    }

    void invalidate()
    {
        layoutValid = false;
        snapshotValid = false;
        q->updateGeometry();
        placeChildren();
        q->update();
    }

    void placeChildren()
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

    // --- Motion -------------------------------------------------------------------------------

    MsgTailReveal reveal() const
    {
        if (in.exiting && in.exitAnimation) {
            const qreal v = in.exitAnimation->currentValue().toReal();
            return wrapMsgTailExit(1 - Motion::easeOutCubic().valueForProgress(v));
        }
        if (enterAnim) {
            const qreal v = enterAnim->currentValue().toReal();
            return wrapMsgTailEnter(Motion::easeOutCubic().valueForProgress(v),
                                    ctx ? ctx->handoff : nullptr);
        }
        return {};
    }

    bool moving() const
    {
        const MsgTailReveal r = reveal();
        return r.shown < 1 || r.heldStart;
    }

    void onMotionTick()
    {
        const bool now = moving();
        if (now != inMotion) {
            inMotion = now;
            snapshotValid = false;
            setChildrenShownForMotion(!now);
        }
        const MsgTailReveal r = reveal();
        q->setAttribute(Qt::WA_TransparentForMouseEvents, !r.geometry(1).hittable);
        q->updateGeometry();
        emit q->extentChanged();
        q->update();
    }

    QList<QWidget *> contentChildren() const
    {
        QList<QWidget *> list;
        for (QWidget *w : {static_cast<QWidget *>(commentBody), static_cast<QWidget *>(mainBody),
                           media, static_cast<QWidget *>(caption)}) {
            if (w)
                list.append(w);
        }
        return list;
    }

    void setChildrenShownForMotion(bool shown)
    {
        for (QWidget *w : contentChildren())
            w->setVisible(shown);
        if (strip && !shown)
            strip->hide();
        if (shown)
            syncStrip();
    }

    void maybeStartEnter()
    {
        if (!in.enter)
            return;
        SendHandoff *handoff = ctx ? ctx->handoff : nullptr;
        if (Motion::reduced()) {
            if (handoff)
                handoff->releaseHold();
            return;
        }
        if (enterAnim)
            return;
        auto *anim = new QVariantAnimation(q);
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        anim->setDuration(kEnterMs);
        enterAnim = anim;
        enterReleased = enterResetting = enterRestarted = false;
        QObject::connect(anim, &QVariantAnimation::valueChanged, q,
                         [this, anim](const QVariant &v) {
                             if (anim != enterAnim)
                                 return;
                             onMotionTick();
                             if (enterResetting || enterReleased)
                                 return;
                             SendHandoff *h = ctx ? ctx->handoff : nullptr;
                             if (!enterRestarted && v.toReal() > 0.34) {
                                 // The first frame came late: start over so that the row is seen
                                 // moving.
                                 enterRestarted = true;
                                 enterResetting = true;
                                 anim->stop();
                                 anim->setCurrentTime(0);
                                 enterResetting = false;
                                 if (h) {
                                     h->releaseHold();
                                     h->armFallback();
                                 }
                                 anim->start();
                                 return;
                             }
                             enterReleased = true;
                             if (h) {
                                 h->releaseHold();
                                 h->armFallback();
                             }
                         });
        QObject::connect(anim, &QVariantAnimation::finished, q, [this, anim] {
            if (anim != enterAnim)
                return;
            if (enterReleased && ctx && ctx->handoff)
                ctx->handoff->end();
            onMotionTick();
        });
        inMotion = true;
        snapshotValid = false;
        setChildrenShownForMotion(false);
        q->updateGeometry();
        emit q->extentChanged();
        // Start after the current frame, unless the row turned into an exit clone meanwhile.
        QPointer<QVariantAnimation> guard(anim);
        QMetaObject::invokeMethod(
            q,
            [this, guard] {
                if (!guard || guard != enterAnim || in.exiting)
                    return;
                if (ctx && ctx->handoff)
                    ctx->handoff->armFallback();
                guard->start();
            },
            Qt::QueuedConnection);
    }

    void dropEnter()
    {
        if (enterAnim) {
            enterAnim->stop();
            enterAnim->deleteLater();
        }
        enterAnim = nullptr;
    }

    void bindExit()
    {
        if (!in.exiting || !in.exitAnimation)
            return;
        QObject::connect(
            in.exitAnimation, &QVariantAnimation::valueChanged, q, [this] { onMotionTick(); },
            Qt::UniqueConnection);
        onMotionTick();
    }

    void startHighlight(QPointer<QVariantAnimation> &anim, qreal &t, int ms, bool flash)
    {
        if (anim)
            return;
        auto *a = new QVariantAnimation(q);
        a->setStartValue(0.0);
        a->setEndValue(1.0);
        a->setDuration(std::max(1, Motion::duration(ms)));
        QObject::connect(a, &QVariantAnimation::valueChanged, q, [this, &t, a, flash] {
            const qreal ms = a->currentTime();
            t = flash
                ? UlvoEditFlash::timeAt(ms * UlvoEditFlash::durationMs / a->duration())
                : UlvoSearchSpotlight::timeAt(ms * UlvoSearchSpotlight::durationMs / a->duration());
            q->update();
        });
        anim = a;
        t = 0;
        a->start();
    }

    // --- Actions ------------------------------------------------------------------------------

    bool mayShowActions() const { return content.showActions && !in.exiting; }

    void syncStrip()
    {
        if (!strip) {
            strip = new UlvoHoverActions(q);
            strip->setOnAction([this](UlvoHoverActions::Action a) { onAction(a); });
            strip->setOpacity(0);
            strip->hide();
        }
        UlvoHoverActions::Config cfg;
        cfg.canForward = bool(in.onForward);
        cfg.canEdit = content.outgoing;
        cfg.canDelete = content.outgoing;
        cfg.deleteArmed = deleteArmed;
        cfg.large = touch() || actionsOpen;
        strip->setConfig(cfg);
        if (pinned) {
            UlvoHoverActions::Config pc = cfg;
            pc.large = true;
            pinned->setConfig(pc);
        }
        const bool show = hovered && mayShowActions() && !actionsOpen && !inMotion;
        fadeStrip(show);
        placeStrip();
    }

    void fadeStrip(bool show)
    {
        const qreal target = show ? 1.0 : 0.0;
        strip->setAttribute(Qt::WA_TransparentForMouseEvents, !show);
        if (stripFade)
            stripFade->stop();
        if (qFuzzyCompare(strip->opacity() + 1, target + 1)) {
            strip->setVisible(show);
            return;
        }
        strip->show();
        strip->raise();
        const int ms = Motion::duration(120);
        if (ms == 0) {
            strip->setOpacity(target);
            strip->setVisible(show);
            return;
        }
        auto *a = new QVariantAnimation(q);
        a->setStartValue(strip->opacity());
        a->setEndValue(target);
        a->setDuration(ms);
        QObject::connect(a, &QVariantAnimation::valueChanged, strip,
                         [s = strip](const QVariant &v) { s->setOpacity(v.toReal()); });
        QObject::connect(a, &QVariantAnimation::finished, strip, [s = strip, show] {
            if (!show)
                s->hide();
        });
        stripFade = a;
        a->start(QAbstractAnimation::DeleteWhenStopped);
    }

    void placeStrip()
    {
        if (!strip || q->width() <= 0)
            return;
        const Layout &l = layoutFor(q->width());
        const QRectF box = strip->boxRect();
        strip->move(QPointF(l.line.right() - box.right(), l.line.top() + 4 - box.top()).toPoint());
        placePinned();
    }

    void onAction(UlvoHoverActions::Action a)
    {
        switch (a) {
        case UlvoHoverActions::Action::Reply:
            closeActions(false);
            if (in.onReply)
                in.onReply();
            return;
        case UlvoHoverActions::Action::Forward:
            closeActions(false);
            if (in.onForward)
                in.onForward();
            return;
        case UlvoHoverActions::Action::Edit:
            closeActions(false);
            if (in.onEdit)
                in.onEdit();
            return;
        case UlvoHoverActions::Action::Delete:
            if (deleteArmed) {
                closeActions(false);
                if (in.onDelete)
                    in.onDelete();
                return;
            }
            deleteArmed = true;
            watchOutside(true);
            syncStrip();
            return;
        }
    }

    void toggleActions()
    {
        if (content.retracted)
            return;
        if (actionsOpen) {
            closeActions(false);
            return;
        }
        stripDy = computeStripDy();
        actionsOpen = true;
        showPinned();
        watchOutside(true);
        syncStrip();
    }

    void closeActions(bool fromOutside)
    {
        if (fromOutside && pointerOnStrip)
            return;
        if (!actionsOpen && !deleteArmed)
            return;
        hidePinned();
        actionsOpen = false;
        deleteArmed = false;
        stripDy = 4;
        watchOutside(false);
        syncStrip();
    }

    qreal computeStripDy() const
    {
        const bool laidOut = q->isVisible() && q->width() > 0 && q->window();
        if (!laidOut)
            return stripDyForOpen(in.isNewest, false, 0, 0);
        const Layout &l = layoutFor(q->width());
        const qreal rowTop = q->mapTo(q->window(), l.line.topLeft().toPoint()).y();
        qreal bottom = q->window()->height();
        if (QWidget *scrollable = enclosingScrollable())
            bottom = scrollable->mapTo(q->window(), QPoint(0, scrollable->height())).y();
        return stripDyForOpen(in.isNewest, true, rowTop, bottom);
    }

    QWidget *enclosingScrollable() const
    {
        // The list's viewport is the row's parent; its bottom edge is the list's.
        return q->parentWidget();
    }

    void showPinned()
    {
        QWidget *top = q->window();
        if (!top || top == q)
            return;
        if (!pinned) {
            pinned = new UlvoHoverActions(top);
            pinned->setOnAction([this](UlvoHoverActions::Action a) { onAction(a); });
            pinned->installEventFilter(q);
        }
        pinned->show();
        pinned->raise();
        placePinned();
    }

    void hidePinned()
    {
        if (pinned)
            pinned->deleteLater();
        pinned = nullptr;
        pointerOnStrip = false;
    }

    void placePinned()
    {
        if (!pinned || q->width() <= 0)
            return;
        QWidget *top = q->window();
        const Layout &l = layoutFor(q->width());
        const QPoint corner = q->mapTo(top, l.line.topRight().toPoint());
        const QRectF box = pinned->boxRect();
        pinned->move(QPointF(corner.x() - box.right(), corner.y() + stripDy - box.top()).toPoint());
        pinned->setVisible(q->isVisible());
    }

    void watchOutside(bool on)
    {
        const bool want = on || actionsOpen || deleteArmed;
        if (want == outsideFilter)
            return;
        outsideFilter = want;
        if (want)
            qApp->installEventFilter(q);
        else
            qApp->removeEventFilter(q);
    }

    void setHovered(bool h)
    {
        if (hovered == h)
            return;
        hovered = h;
        if (!h && deleteArmed) {
            deleteArmed = false;
            watchOutside(false);
        }
        syncStrip();
        emit q->hoveredChanged(h);
        q->update();
    }

    // --- Painting -----------------------------------------------------------------------------

    void paintContent(QPainter &p, bool includeChildren)
    {
        const UlvoColors &c = UlvoContext::ulvo(q);
        const bool dark = UlvoContext::isDark(q);
        const Layout &l = layoutFor(q->width());
        const AppLocalizations &t = AppLocalizations::of(q);
        p.setRenderHint(QPainter::Antialiasing);

        if (!l.dayDivider.isNull()) {
            UlvoDayDivider::paint(
                p, l.dayDivider, dayLabel(message().timestamp, t, QDateTime::currentDateTime()), c);
        }
        if (!l.newDivider.isNull())
            UlvoNewMessagesDivider::paint(p, l.newDivider, t.rowNewMessages(), c);

        if (hovered && mayShowActions())
            p.fillRect(l.line.adjusted(0, -4, 0, 4), c.rowActive);
        if (in.editFlash && flashT < 1) {
            const QColor fill = UlvoEditFlash::fill(c, UlvoEditFlash::intensity(flashT));
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(l.line, 8, 8);
        }
        if (in.spotlight && spotT < 1) {
            const QColor fill = UlvoSearchSpotlight::fill(c, UlvoSearchSpotlight::intensity(spotT));
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(l.line, 8, 8);
        }

        UlvoMsgAvatar::paint(p, l.avatar, avatarInitial(), content.outgoing, false, false, c);

        if (content.bubble) {
            if (!dark) {
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(Qt::white, 0.42));
                p.drawRoundedRect(l.bubble.translated(0, 1), 8, 8);
            }
            UlvoPaint::paintBox(p, l.bubble,
                                {content.outgoing ? c.onlineContainer : c.cardFill,
                                 content.outgoing ? c.mediaFrame : c.cardBorder,
                                 1,
                                 8,
                                 {}});
        }

        if (content.showHeader) {
            const QColor nameColor =
                content.outgoing ? c.senderName : incomingSenderNameColor(in.isGroup, message(), c);
            const TextStyle ss = senderStyle(nameColor);
            const QString sender = QFontMetricsF(ss.font()).elidedText(
                headerSender(), Qt::ElideRight, l.sender.width() + 0.5);
            UlvoText::paint(p, l.sender, sender, ss);
            UlvoText::paint(p, l.time, formatMessageTime(message().timestamp),
                            timeStyle(c.textMuted));
            const DeliveryMark mark = deliveryMarkFor(message());
            if (mark == DeliveryMark::Retry) {
                const QRectF icon(l.retry.left(), l.retry.center().y() - 5.5, 11, 11);
                UlvoIcons::paint(p, icon, QStringLiteral("send"), c.danger, 2);
                UlvoText::paint(p, l.retry.adjusted(13, 0, 0, 0), t.rowRetry(),
                                retryStyle(c.danger), Qt::AlignLeft | Qt::AlignVCenter);
            } else if (mark == DeliveryMark::Check) {
                UlvoIcons::paint(p, l.mark, QStringLiteral("check"), c.textMuted, 2);
            } else if (mark == DeliveryMark::DoubleCheck) {
                UlvoIcons::paint(p, l.mark, QStringLiteral("check-check"), c.online, 2);
            }
        }
        if (!l.edited.isNull())
            UlvoText::paint(p, l.edited, t.rowEdited(), editedStyle(c.textMuted));

        if (!l.quote.isNull())
            paintQuote(p, l.quote, c);
        if (!l.nudge.isNull())
            paintNudge(p, l.nudge, c, dark);
        if (!l.panel.isNull())
            paintForwardPanel(p, l, c);

        if (includeChildren) {
            for (QWidget *child : contentChildren())
                child->render(&p, child->pos(), QRegion(), QWidget::DrawChildren);
        }
    }

    void paintQuote(QPainter &p, const QRectF &r, const UlvoColors &c)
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
                        fm.elidedText(quote->senderLabel, Qt::ElideRight, w - 16), qs);
        QString body = quote->body;
        body.replace(u'\n', u' ');
        UlvoText::paint(p, QRectF(x, r.top() + lh, w, lh), fm.elidedText(body, Qt::ElideRight, w),
                        qs);
    }

    void paintNudge(QPainter &p, const QRectF &r, const UlvoColors &c, bool dark)
    {
        const QColor color = content.outgoing ? c.heading : c.teal;
        const TextStyle ns = nudgeStyle(content.outgoing, color);
        QRectF line = r;
        if (!content.outgoing) {
            UlvoPaint::paintBox(p, r, {c.nudgeBg(dark), c.nudgeBorder(dark), 1, 8, {}});
            line = r.adjusted(10, 6, -10, -6);
        }
        UlvoIcons::paint(p, QRectF(line.left(), line.center().y() - 7, 14, 14),
                         QStringLiteral("bell-ring"), color, 2);
        const QRectF textRect = line.adjusted(14 + 6, 0, 0, 0);
        UlvoText::paint(p, textRect,
                        QFontMetricsF(ns.font()).elidedText(nudgeText(), Qt::ElideRight,
                                                            textRect.width() + 0.5),
                        ns, Qt::AlignLeft | Qt::AlignVCenter);
    }

    void paintForwardPanel(QPainter &p, const Layout &l, const UlvoColors &c)
    {
        const QRectF box = l.panel;
        QPainterPath path;
        const qreal r = 8;
        path.moveTo(box.topLeft());
        path.lineTo(box.right() - r, box.top());
        path.quadTo(box.topRight(), QPointF(box.right(), box.top() + r));
        path.lineTo(box.right(), box.bottom() - r);
        path.quadTo(box.bottomRight(), QPointF(box.right() - r, box.bottom()));
        path.lineTo(box.bottomLeft());
        path.closeSubpath();
        p.fillPath(path, compositeOver(withAlpha(c.accent, 0.08), c.surfaceLow));
        p.fillRect(QRectF(box.left(), box.top(), 2, box.height()), c.accent);
        const AppLocalizations &t = AppLocalizations::of(q);
        const TextStyle ts = forwardTitleStyle(c.accent);
        UlvoIcons::paint(p, QRectF(l.panelTitle.left(), l.panelTitle.center().y() - 6, 12, 12),
                         QStringLiteral("forward"), c.accent, 2);
        UlvoText::paint(p, l.panelTitle.adjusted(17, 0, 0, 0), t.rowForwardedTitle(), ts);
        const TextStyle as = forwardAuthorStyle(c.text);
        UlvoText::paint(p, l.panelAuthor,
                        QFontMetricsF(as.font()).elidedText(forward->author, Qt::ElideRight,
                                                            l.panelAuthor.width() + 0.5),
                        as);
        if (!l.panelChat.isNull()) {
            const TextStyle cs = forwardChatStyle(c.textMuted);
            UlvoText::paint(p, l.panelChat,
                            QFontMetricsF(cs.font()).elidedText(
                                *forward->sourceChat, Qt::ElideRight, l.panelChat.width() + 0.5),
                            cs);
        }
    }

    void ensureSnapshot()
    {
        if (snapshotValid)
            return;
        const int w = q->width();
        const int h = static_cast<int>(layoutFor(w).height);
        const qreal dpr = q->devicePixelRatioF();
        snapshot = QPixmap(QSize(std::max(1, w), std::max(1, h)) * dpr);
        snapshot.setDevicePixelRatio(dpr);
        snapshot.fill(Qt::transparent);
        QPainter p(&snapshot);
        paintContent(p, true);
        snapshotValid = true;
    }
};

UlvoMessageRow::UlvoMessageRow(const UlvoMessageRowContext *context, QWidget *parent)
    : QWidget(parent), d(std::make_unique<Impl>(this, context))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    d->longPress = std::make_unique<OneShotTimer>(d->scheduler(), this);
    // The bodies lay their text out in the theme's colour: they take the new one with the rest.
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
        if (d->in.message)
            d->syncChildren();
        d->invalidate();
    });
}

UlvoMessageRow::~UlvoMessageRow()
{
    if (d->outsideFilter)
        qApp->removeEventFilter(this);
    if (d->pinned)
        delete d->pinned.data();
}

void UlvoMessageRow::setInputs(UlvoMessageRowInputs inputs)
{
    const bool becameExiting = inputs.exiting && !d->in.exiting;
    const bool becameEnter = inputs.enter && !d->in.enter;
    const bool flashOn = inputs.editFlash && !d->in.editFlash;
    const bool spotOn = inputs.spotlight && !d->in.spotlight;
    d->in = std::move(inputs);
    d->derive();
    if (becameExiting) {
        d->dropEnter();
        d->hidePinned();
        d->hovered = false;
        d->actionsOpen = false;
        d->deleteArmed = false;
        d->watchOutside(false);
    }
    if (!d->in.editFlash && d->flashAnim) {
        d->flashAnim->deleteLater();
        d->flashAnim = nullptr;
    }
    if (!d->in.spotlight && d->spotAnim) {
        d->spotAnim->deleteLater();
        d->spotAnim = nullptr;
    }
    d->syncChildren();
    if (flashOn)
        d->startHighlight(d->flashAnim, d->flashT, UlvoEditFlash::durationMs, true);
    if (spotOn)
        d->startHighlight(d->spotAnim, d->spotT, UlvoSearchSpotlight::durationMs, false);
    if (becameEnter)
        d->maybeStartEnter();
    d->bindExit();
    d->inMotion = d->moving();
    d->setChildrenShownForMotion(!d->inMotion);
    d->invalidate();
}

const UlvoMessageRowInputs &UlvoMessageRow::inputs() const
{
    return d->in;
}

const MessageRowContent &UlvoMessageRow::content() const
{
    return d->content;
}

int UlvoMessageRow::fullHeightForWidth(int width) const
{
    return static_cast<int>(d->layoutFor(width).height);
}

int UlvoMessageRow::heightForWidth(int width) const
{
    const qreal full = fullHeightForWidth(width);
    const MsgTailReveal r = d->reveal();
    return static_cast<int>(std::ceil(r.geometry(full).height));
}

QSize UlvoMessageRow::sizeHint() const
{
    const int w = width() > 0 ? width() : 600;
    return QSize(w, heightForWidth(w));
}

QRectF UlvoMessageRow::lineRect() const
{
    return d->layoutFor(width()).line;
}

QRectF UlvoMessageRow::hoverBackgroundRect() const
{
    return lineRect().adjusted(0, -4, 0, 4);
}

QRectF UlvoMessageRow::bubbleRect() const
{
    return d->layoutFor(width()).bubble;
}

QRectF UlvoMessageRow::avatarRect() const
{
    return d->layoutFor(width()).avatar;
}

QRectF UlvoMessageRow::contentRect() const
{
    return d->layoutFor(width()).contentBox;
}

QRectF UlvoMessageRow::retryRect() const
{
    return d->layoutFor(width()).retry;
}

bool UlvoMessageRow::hovered() const
{
    return d->hovered;
}

bool UlvoMessageRow::actionsOpen() const
{
    return d->actionsOpen;
}

bool UlvoMessageRow::deleteArmed() const
{
    return d->deleteArmed;
}

qreal UlvoMessageRow::stripDy() const
{
    return d->stripDy;
}

UlvoHoverActions *UlvoMessageRow::inlineStrip() const
{
    return d->strip;
}

UlvoHoverActions *UlvoMessageRow::pinnedStrip() const
{
    return d->pinned;
}

void UlvoMessageRow::toggleActions()
{
    d->toggleActions();
}

void UlvoMessageRow::closeActions(bool fromOutside)
{
    d->closeActions(fromOutside);
}

void UlvoMessageRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!d->inMotion) {
        d->paintContent(p, false);
        return;
    }
    const qreal full = d->layoutFor(width()).height;
    const MsgTailReveal::Geometry g = d->reveal().geometry(full);
    if (!g.paints)
        return;
    d->ensureSnapshot();
    if (g.clipToBox)
        p.setClipRect(QRectF(0, 0, width(), g.height));
    if (g.alpha < 255)
        p.setOpacity(g.alpha / 255.0);
    p.drawPixmap(QPointF(0, g.childOffsetY), d->snapshot);
}

void UlvoMessageRow::resizeEvent(QResizeEvent *)
{
    d->snapshotValid = false;
    d->placeChildren();
}

void UlvoMessageRow::enterEvent(QEnterEvent *)
{
    if (!d->touch())
        d->setHovered(true);
}

void UlvoMessageRow::leaveEvent(QEvent *)
{
    if (!d->touch())
        d->setHovered(false);
}

void UlvoMessageRow::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    if (retryRect().contains(e->position()))
        d->retryPressed = true;
    d->pressPos = e->position();
    d->longPressFired = false;
    if (!d->in.exiting) {
        d->longPress->start(std::chrono::milliseconds(kLongPressMs), [this] {
            d->longPressFired = true;
            if (!d->in.exiting)
                d->toggleActions();
        });
    }
}

void UlvoMessageRow::mouseMoveEvent(QMouseEvent *e)
{
    if (d->longPress->isActive() &&
        (e->position() - d->pressPos).manhattanLength() > QApplication::startDragDistance())
        d->longPress->cancel();
}

void UlvoMessageRow::mouseReleaseEvent(QMouseEvent *e)
{
    d->longPress->cancel();
    if (e->button() != Qt::LeftButton)
        return;
    const bool retry = d->retryPressed && retryRect().contains(e->position());
    d->retryPressed = false;
    if (retry) {
        if (d->in.onRetry)
            d->in.onRetry();
        return;
    }
    if (d->touch() && !d->longPressFired && !d->in.exiting)
        d->toggleActions();
}

void UlvoMessageRow::moveEvent(QMoveEvent *)
{
    d->placePinned();
}

void UlvoMessageRow::hideEvent(QHideEvent *)
{
    if (d->pinned)
        d->pinned->hide();
}

void UlvoMessageRow::showEvent(QShowEvent *)
{
    d->placePinned();
}

bool UlvoMessageRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->pinned.data()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            d->pointerOnStrip = true;
            break;
        case QEvent::MouseButtonRelease:
            d->pointerOnStrip = false;
            break;
        default:
            break;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress && d->outsideFilter) {
        // A press anywhere but on this row or its strips closes the actions.
        auto *w = qobject_cast<QWidget *>(watched);
        if (w) {
            const bool inside = w == this || isAncestorOf(w) || w == d->pinned.data() ||
                (d->pinned && d->pinned->isAncestorOf(w));
            if (!inside)
                d->closeActions(true);
        }
    }
    return false;
}

void UlvoMessageRow::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        d->invalidate();
    QWidget::changeEvent(e);
}

} // namespace morvex
