#pragma once

// The message row's inside, shared by the files that build it: the row's state and children,
// its layout, its motion, its actions strip and its painting.

#include "async/scheduler.h"
#include "presentation/chat/rows/inline_smileys.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/chat/rows/msg_tail_reveal.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat/rows/ulvo_row_parts.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>

#include <cmath>
#include <memory>
#include <optional>

namespace morvex {

struct UlvoMessageRow::Impl {
    static constexpr int kAvatarSize = 36;
    static constexpr int kAvatarGap = 12;
    static constexpr int kLongPressMs = 500;
    static constexpr int kEnterMs = 280;

    static TextStyle senderStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .height = 1.2, .size = 15, .weight = 700});
    }

    static TextStyle timeStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 11});
    }

    static TextStyle retryStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 10});
    }

    static TextStyle editedStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 10});
    }

    static TextStyle bodyStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .height = 1.45, .size = 13});
    }

    static qreal widthOf(const QString &text, const TextStyle &style)
    {
        return std::ceil(UlvoText::lineWidth(text, style));
    }

    static QString initialFor(const QString &name)
    {
        if (name.isEmpty())
            return QStringLiteral("?");
        return name.left(1).toUpper();
    }

    static TextStyle quoteStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 12});
    }

    static TextStyle nudgeStyle(bool outgoing, const QColor &color)
    {
        return outgoing
            ? UlvoType::sansStyle(
                  {.color = color, .height = 1.45, .italic = true, .size = 13, .weight = 600})
            : UlvoType::sansStyle(
                  {.color = color, .height = 4.0 / 3.0, .italic = true, .size = 12, .weight = 600});
    }

    static TextStyle forwardTitleStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 11, .weight = 600});
    }

    static TextStyle forwardAuthorStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 12, .weight = 600});
    }

    static TextStyle forwardChatStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 11});
    }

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

    Scheduler &scheduler() const;
    bool touch() const { return ctx && ctx->touch; }
    MessageRowMetrics metrics() const { return MessageRowMetrics::of(ScreenMetrics::of(q)); }
    const ChatMessage &message() const;
    void derive();
    QString headerSender() const;
    QString avatarInitial() const;
    UlvoMessageBody *syncBody(UlvoMessageBody *body, bool wanted, const QString &text,
                              const std::optional<QString> &fullText);
    // What the media block shows, as a key: it is rebuilt only when that changes.
    QString mediaKeyOf() const;
    bool isPending() const { return content.outgoing && message().deliveryStatus == 0; }

    void openAttachment();
    void syncMedia();
    // The caption of an album or a video, drawn under the stand-in of their views.
    std::optional<QString> mediaCaption() const;
    void syncChildren();

    // --- Layout -------------------------------------------------------------------------------

    const Layout &layoutFor(int width) const;
    static int mediaPreferredWidth(QWidget *w, int maxWidth);
    static int mediaHeight(QWidget *w, int width);
    static void setMediaCaptionStrip(QWidget *w, qreal height);
    static constexpr qreal kCaptionInsetX = 10;
    static constexpr qreal kCaptionInsetTop = 6;
    static constexpr qreal kCaptionInsetBottom = 8;
    void computeLayout(int width) const;
    QString nudgeText() const;
    void invalidate();
    void placeChildren();

    // --- Motion -------------------------------------------------------------------------------

    MsgTailReveal reveal() const;
    bool moving() const;
    void onMotionTick();
    QList<QWidget *> contentChildren() const;
    void setChildrenShownForMotion(bool shown);
    void maybeStartEnter();
    void dropEnter();
    void bindExit();
    void startHighlight(QPointer<QVariantAnimation> &anim, qreal &t, int ms, bool flash);

    // --- Actions ------------------------------------------------------------------------------

    bool mayShowActions() const { return content.showActions && !in.exiting; }

    void syncStrip();
    void fadeStrip(bool show);
    void placeStrip();
    void onAction(UlvoHoverActions::Action a);
    void toggleActions();
    void closeActions(bool fromOutside);
    qreal computeStripDy() const;
    QWidget *enclosingScrollable() const;
    void showPinned();
    void hidePinned();
    void placePinned();
    void watchOutside(bool on);
    void setHovered(bool h);

    // --- Painting -----------------------------------------------------------------------------

    void paintContent(QPainter &p, bool includeChildren);
    void paintQuote(QPainter &p, const QRectF &r, const UlvoColors &c);
    void paintNudge(QPainter &p, const QRectF &r, const UlvoColors &c, bool dark);
    void paintForwardPanel(QPainter &p, const Layout &l, const UlvoColors &c);
    void ensureSnapshot();
};

} // namespace morvex
