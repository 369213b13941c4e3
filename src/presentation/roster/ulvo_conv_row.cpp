/*
 * Turns a chat session into one painted row of the conversation list. convRowModel() reduces the
 * session and its context to a plain model of texts, flags and weights; the row rebuilds that
 * model when session, context or language changes, and does nothing further if it comes out equal.
 * A changed model updates the child widgets for the x-status and the badge hint, sets off the
 * style animation and asks for a repaint. Painting and child placement both take their rectangles
 * from geometry(), so they stay aligned. Mouse handling separates a tap from a long press or right
 * click, which open the context menu for contacts.
 */
#include "presentation/roster/ulvo_conv_row.h"

#include "domain/status_catalogue.h"
#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/chat/chrome/ulvo_status_hint.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/status/ulvo_status_popups.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/status_pictures.h"
#include "presentation/widgets/ulvo_context_menu.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace morvex {

// ---- Texts ----

QString rosterLastPreview(const ChatSession &s, bool isGroup, const AppLocalizations &t)
{
    if (!s.lastMessage || s.lastMessage->isEmpty())
        return QStringLiteral("");
    const QString &text = *s.lastMessage;
    // The nudge test comes before the forwarded and own-message cases, because a nudge is shown as
    // a sentence and not as its stored text.
    if (isNudgePreview(text)) {
        if (s.lastMessageFromMe)
            return t.rosterOwnNudge();
        return displayLabel(s.displayName, s.remoteJid) +
            (isGroup ? t.rosterNudgedChat() : t.rosterNudgedYou());
    }
    if (s.lastMessageForwarded) {
        const QString forwarded = QStringLiteral("↪ ") + text;
        // An own forwarded message gets the "you" prefix in a one-to-one chat but not in a group,
        // where the arrow stands alone: "↪ hello".
        return s.lastMessageFromMe && !isGroup ? t.rosterYouPrefix() + forwarded : forwarded;
    }
    return s.lastMessageFromMe ? t.rosterYouPrefix() + text : text;
}

RosterTime ulvoRosterTime(qint64 ms, const UlvoColors &palette)
{
    // The time is the local hour and minute, each padded to two digits, so five past nine gives
    // "09:05". The day is not part of the text, however old the message is.
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).time();
    const QString text = QStringLiteral("%1:%2")
                             .arg(time.hour(), 2, 10, QLatin1Char('0'))
                             .arg(time.minute(), 2, 10, QLatin1Char('0'));
    return {text, UlvoType::sansStyle({.color = palette.textSecondary, .size = 12})};
}

// ---- Model ----

ConvRowModel convRowModel(const ChatSession &s, const ConvRowContext &ctx,
                          const AppLocalizations &t)
{
    ConvRowModel m;
    m.jid = s.remoteJid;
    // The user's own address is tested first and rules out the other two kinds, so exactly one of
    // own, group and contact holds. Without an own address in the context the chat falls through
    // to group or contact.
    const bool own = ctx.ownJid && *ctx.ownJid == s.remoteJid;
    const bool group = !own && isGroupChatJid(s.remoteJid);
    const bool contact = !own && !group;
    m.avatar = own ? ConvAvatarKind::own : group ? ConvAvatarKind::group : ConvAvatarKind::contact;
    m.selected = ctx.activeChatJid && *ctx.activeChatJid == s.remoteJid;
    m.unread = s.unreadCount > 0;
    const bool preview = s.lastMessage && !s.lastMessage->isEmpty();
    const QString label = displayLabel(s.displayName, s.remoteJid);

    m.name = own ? t.rosterSavedMessages() : group ? QStringLiteral("# ") + label : label;
    if (contact) {
        m.initial = initialOf(label);
        if (s.isOnline) {
            // A known standard status id wins; otherwise the status is worked out from the show
            // value and the status text. An offline contact skips both and gets the offline label
            // and picture.
            const StandardStatus status =
                standardStatusById(s.standardId)
                    .value_or(resolveStandardStatus(s.show, s.statusText));
            m.statusLabel = stdStatusLabel(t, status.id);
            m.presencePicture = standardIconById(status.id);
        } else {
            m.statusLabel = t.rosterOffline();
            m.presencePicture = standardStatusIcon(QStringLiteral("offline"));
        }
        const std::optional<XStatusAsset> x = resolveXStatusAsset(s.statusText, s.xstatusId);
        // A birthday alone is enough to show the x-status. The picture and asset id then stay
        // unset, while caption and description are still filled in. This also applies to contacts
        // who are offline.
        m.showXStatus = x.has_value() || s.xstatusBirthday;
        if (m.showXStatus) {
            if (x) {
                m.xstatusPicture = x->assetPath();
                m.xstatusAssetId = x->id;
            }
            m.xstatusBirthday = s.xstatusBirthday;
            m.xstatusCaption = s.statusText;
            m.xstatusDescription = s.xstatusDesc;
        }
        m.hasContextMenu = true;
    }

    // The order decides what wins. The own chat never shows typing; elsewhere typing hides the
    // last message, and the last message hides the group subject or the status label. A contact
    // with no messages who is composing therefore shows typing, then falls back to the status
    // label.
    if (own)
        m.secondLine = preview ? rosterLastPreview(s, false, t) : t.rosterWriteNote();
    else if (s.chatState && *s.chatState == QLatin1String("composing"))
        m.secondLine = t.rosterTyping();
    else if (preview)
        m.secondLine = rosterLastPreview(s, group, t);
    else if (group)
        m.secondLine = s.groupSubject ? s.groupSubject->trimmed() : QStringLiteral("");
    else
        m.secondLine = m.statusLabel;

    // A chat without a message gets no time, even though it has an activity timestamp. The palette
    // passed here has no effect, since just the text is kept and the painter picks the colour.
    if (preview)
        m.time = ulvoRosterTime(s.lastActivityAt, UlvoColors::light()).text;
    if (m.unread)
        m.badge = QString::number(s.unreadCount);
    // Selection and unread both make the name bold, but the second line gets its medium weight
    // just while the row is unread and not selected. An unread row that is opened keeps a bold
    // name and drops to 400 below.
    m.nameWeight = m.selected || m.unread ? 700 : 400;
    m.secondLineWeight = m.unread && !m.selected ? 500 : 400;
    // Zero stands for no nudge: it is used when the signal names another chat and also when the
    // chat is the selected one.
    m.nudgeValue = ctx.nudgeSignalJid && *ctx.nudgeSignalJid == s.remoteJid && !m.selected
        ? ctx.nudgeSignalEpoch
        : 0;
    // A peer's name, status and message are drawn with their direction controls made visible.
    m.name = inertBidiText(m.name);
    m.secondLine = inertBidiText(m.secondLine);
    if (m.xstatusCaption)
        m.xstatusCaption = inertBidiText(*m.xstatusCaption);
    if (m.xstatusDescription)
        m.xstatusDescription = inertBidiText(*m.xstatusDescription);
    return m;
}

// ---- Metrics ----

namespace {

TextStyle nameStyle(int weight)
{
    return UlvoType::sansStyle({.size = 15, .weight = weight});
}

TextStyle secondStyle(int weight)
{
    return UlvoType::sansStyle({.size = 13, .weight = weight});
}

TextStyle badgeStyle()
{
    return UlvoType::sansStyle(
        {.color = QColor(Qt::white), .height = 1.0, .size = 10, .weight = 700});
}

// Fonts and metrics of the row's few styles, made once: rows paint often and many at a time.
struct StyleFont {
    QFont font;
    QFontMetricsF metrics;
};

const StyleFont &styleFont(const TextStyle &style)
{
    // The key holds size, weight, letter spacing and families. Colour and line height are left out
    // because callers take them from the style itself; a further field that changes the font would
    // have to join the key. Entries are never removed, and storing pointers keeps returned
    // references valid when the hash grows.
    static QHash<QString, StyleFont *> cache;
    const QString key = QStringLiteral("%1/%2/%3/%4")
                            .arg(style.size)
                            .arg(style.weight)
                            .arg(style.letterSpacing.value_or(0))
                            .arg(style.families.join(QLatin1Char(',')));
    auto it = cache.find(key);
    if (it == cache.end()) {
        const QFont f = style.font();
        it = cache.insert(key, new StyleFont {f, QFontMetricsF(f)});
    }
    return **it;
}

// One line in the style's line box (glyphs centred in it like UlvoText), cut with an ellipsis;
// align is left, right or centre.
void paintLine(QPainter &p, const QRectF &rect, const QString &text, const TextStyle &style,
               Qt::Alignment align = Qt::AlignLeft)
{
    if (text.isEmpty() || rect.width() <= 0)
        return;
    const StyleFont &sf = styleFont(style);
    const QString shown = sf.metrics.elidedText(text, Qt::ElideRight, rect.width());
    const qreal lh = style.lineHeightPx();
    const qreal top = rect.top() + (rect.height() - lh) / 2;
    // The glyphs are centred by ascent plus descent. With a line height of 20, ascent 12 and
    // descent 4, the spare 4 px are split and the baseline lies 2 + 12 = 14 px below the top of
    // the line box.
    const qreal baseline =
        top + (lh - (sf.metrics.ascent() + sf.metrics.descent())) / 2 + sf.metrics.ascent();
    qreal x = rect.left();
    if (align & (Qt::AlignRight | Qt::AlignHCenter)) {
        // The width is measured after the cut, so a shortened text is still aligned by what is
        // really drawn.
        const qreal w = sf.metrics.horizontalAdvance(shown);
        x = align & Qt::AlignRight ? rect.right() - w : rect.center().x() - w / 2;
    }
    p.setFont(sf.font);
    p.setPen(style.color.value_or(QColor(Qt::black)));
    p.drawText(QPointF(x, baseline), shown);
}

qreal lineWidth(const QString &text, const TextStyle &style)
{
    return styleFont(style).metrics.horizontalAdvance(text);
}

// How long the left button must stay down before the press counts as a long press and no longer as
// a tap.
constexpr int kLongPressMs = 500;

} // namespace

int ConvRowMetrics::height()
{
    static const int h = [] {
        const qreal lines = nameStyle(400).lineHeightPx() + secondStyle(400).lineHeightPx();
        // The taller of the 36 px avatar and the two text lines gets 12 px of padding. Lines of 33
        // px in total give 48, lines of 40.3 px give 53 after rounding up. The value is computed
        // once, so all rows share it for the life of the program.
        return int(std::ceil(std::max<qreal>(44, 12 + std::max<qreal>(36, lines))));
    }();
    return h;
}

// ---- UlvoConvRow ----

UlvoConvRow::UlvoConvRow(std::shared_ptr<const ChatSession> session, std::function<void()> onTap,
                         QWidget *parent)
    : QWidget(parent), session_(std::move(session)), onTap_(std::move(onTap))
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(ConvRowMetrics::height());
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(kLongPressMs);
    connect(longPress_, &QTimer::timeout, this, [this] {
        if (!pressed_)
            return;
        // Marks the press as used up, so the release that follows does not also count as a tap.
        longPressed_ = true;
        openContextMenu(mapFromGlobal(QCursor::pos()));
    });
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
    // The first build goes without animation, so a new row appears in its final style.
    rebuild(false);
}

UlvoConvRow::~UlvoConvRow()
{
    // The popup must not stay open for a row that is gone.
    closeContextMenu();
}

void UlvoConvRow::setSession(std::shared_ptr<const ChatSession> session)
{
    // This compares pointers, not contents: a changed session has to arrive as a new object. A new
    // object with the same visible data is caught later, when rebuild() compares the models.
    if (session == session_)
        return;
    session_ = std::move(session);
    rebuild(true);
}

void UlvoConvRow::setContext(const ConvRowContext &context)
{
    if (context == context_)
        return;
    context_ = context;
    rebuild(true);
}

void UlvoConvRow::setPaintOpacity(qreal o)
{
    if (qFuzzyCompare(opacity_, o))
        return;
    opacity_ = o;
    update();
}

void UlvoConvRow::rebuild(bool animate)
{
    if (!session_)
        return;
    ConvRowModel next = convRowModel(*session_, context_, AppLocalizations::of(this));
    // An empty address means the model was never built, and then the steps below must run even if
    // the two compare equal.
    if (next == model_ && !model_.jid.isEmpty())
        return;
    const bool selectedChanged = next.selected != model_.selected;
    const ConvRowModel before = std::exchange(model_, std::move(next));
    setAccessibleName(model_.name);
    setAccessibleDescription(model_.secondLine);
    if (selectedChanged)
        setProperty("selected", model_.selected);
    // The old model is passed along because model_ already holds the new one, and the children are
    // replaced according to what differs. A hidden row skips the animation and jumps to its new
    // style.
    syncChildren(before);
    animateStyle(animate && isVisible());
    update();
}

void UlvoConvRow::animateStyle(bool animate)
{
    const qreal weightTo = model_.selected || model_.unread ? 1 : 0;
    const qreal colorTo = model_.selected || hovered_ ? 1 : 0;
    // With the targets unchanged, a call that asks for no animation returns here and leaves a
    // running one to finish by itself.
    if (weightTo == weightTo_ && colorTo == colorTo_ && (!styleAnim_ || !animate))
        return;
    // The animation starts from the values now on screen, not from the old target. If the pointer
    // leaves while the colour is at 0.4, it runs from 0.4 back to 0 without a jump.
    weightFrom_ = weightT_;
    colorFrom_ = colorT_;
    weightTo_ = weightTo;
    colorTo_ = colorTo;
    const int ms = animate ? Motion::duration(180) : 0;
    // A duration of zero, by request or from the motion settings, sets the end values directly. A
    // running animation is stopped first, or its next step would overwrite them.
    if (ms == 0) {
        if (styleAnim_)
            styleAnim_->stop();
        weightT_ = weightTo_;
        colorT_ = colorTo_;
        update();
        return;
    }
    if (!styleAnim_) {
        styleAnim_ = new QVariantAnimation(this);
        styleAnim_->setStartValue(0.0);
        styleAnim_->setEndValue(1.0);
        connect(styleAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            const qreal t = v.toReal();
            weightT_ = weightFrom_ + (weightTo_ - weightFrom_) * t;
            colorT_ = colorFrom_ + (colorTo_ - colorFrom_) * t;
            update();
        });
    }
    styleAnim_->stop();
    styleAnim_->setDuration(ms);
    styleAnim_->setEasingCurve(Motion::ease());
    styleAnim_->start();
}

QRectF UlvoConvRow::boxRect() const
{
    return QRectF(ConvRowMetrics::margin, 0, width() - 2 * ConvRowMetrics::margin, height());
}

QRectF UlvoConvRow::badgeRect() const
{
    if (model_.badge.isEmpty())
        return {};
    const QRectF box = boxRect();
    // The pill grows with the digits but never gets narrower than it is high. A count 6 px wide
    // gives 16, one 20 px wide gives 28.
    const qreal w = std::max<qreal>(16, lineWidth(model_.badge, badgeStyle()) + 8);
    return QRectF(box.right() - 12 - w, box.top() + 32, w, 16);
}

QSize UlvoConvRow::sizeHint() const
{
    return QSize(260, ConvRowMetrics::height());
}

UlvoConvRow::RowGeometry UlvoConvRow::geometry() const
{
    // An example with a box from 0 to 240: the avatar spans 10 to 46, and text may run from 56 to
    // 230. A time 30 px wide starts at 200 and ends the name's room at 196, which leaves 140 px.
    // An x-status 16 px wide takes 20 of those, so the name keeps 120.
    RowGeometry g;
    const QRectF box = boxRect();
    g.avatar = QRectF(box.left() + 10, box.center().y() - 18, 36, 36);
    g.badge = QRectF(g.avatar.right() - 12, g.avatar.bottom() - 12, 16, 16);
    const qreal left = g.avatar.right() + 10;
    const qreal right = box.right() - 10;
    // Line heights are taken at the regular weight whatever weight is drawn, so the text does not
    // shift when a row turns bold.
    const qreal h1 = nameStyle(400).lineHeightPx();
    const qreal h2 = secondStyle(400).lineHeightPx();
    const qreal top = box.center().y() - (h1 + h2) / 2;
    qreal nameRight = right;
    if (model_.time) {
        const qreal tw = std::ceil(lineWidth(*model_.time, UlvoType::sansStyle({.size = 12})));
        g.time = QRectF(right - tw, top, tw + 1, h1);
        nameRight = right - tw - 4;
    }
    // The x-status follows the name, which gives up its room first.
    const qreal inlineW = xInline_ ? xInline_->width() : 0;
    const qreal room = std::max(0.0, nameRight - left - (inlineW > 0 ? inlineW + 4 : 0));
    // The name is measured in bold even while it is drawn regular. The x-status after it therefore
    // keeps its place when the weight changes.
    const qreal nameW = std::min(room, std::ceil(lineWidth(model_.name, nameStyle(700))));
    g.name = QRectF(left, top, room, h1);
    g.inlineAt = QPointF(left + nameW + 4, top + (h1 - (xInline_ ? xInline_->height() : 0)) / 2);
    // The preview stops short of the unread count.
    qreal secondRight = std::min<qreal>(left + 180, right);
    if (!model_.badge.isEmpty())
        secondRight = std::min(secondRight, badgeRect().left() - 6);
    g.second = QRectF(left, top + h1, std::max<qreal>(0, secondRight - left), h2);
    return g;
}

void UlvoConvRow::layoutChildren()
{
    const RowGeometry g = geometry();
    if (xInline_)
        xInline_->move(g.inlineAt.toPoint());
    if (badgeHint_)
        badgeHint_->setGeometry(g.badge.toAlignedRect());
}

void UlvoConvRow::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    layoutChildren();
}

void UlvoConvRow::syncChildren(const ConvRowModel &before)
{
    // The x-status beside the name, with its hint.
    const bool inlineChanged = !xInline_ || before.showXStatus != model_.showXStatus ||
        before.xstatusAssetId != model_.xstatusAssetId ||
        before.xstatusBirthday != model_.xstatusBirthday ||
        before.xstatusCaption != model_.xstatusCaption ||
        before.xstatusDescription != model_.xstatusDescription;
    if (inlineChanged) {
        delete xInline_;
        xInline_ = nullptr;
        if (model_.showXStatus) {
            xInline_ =
                ulvoXStatusInline(xStatusAssetById(model_.xstatusAssetId), model_.xstatusBirthday,
                                  model_.xstatusCaption, this, model_.xstatusDescription, this);
            xInline_->show();
        }
    }
    // The presence badge explains itself with the status label.
    if (model_.avatar == ConvAvatarKind::contact) {
        const StatusHintText text {model_.statusLabel, QString(), model_.statusLabel};
        if (!badgeHint_) {
            // The dot is an empty placeholder that gives the hint its size. The visible badge is
            // painted by the row itself, and the dot lets mouse events through.
            auto *dot = new QWidget;
            dot->setFixedSize(16, 16);
            dot->setAttribute(Qt::WA_TransparentForMouseEvents);
            badgeHint_ = new UlvoStatusHint(text, dot, this);
            badgeHint_->show();
        } else if (badgeHint_->text() != text) {
            badgeHint_->setText(text);
        }
    } else if (badgeHint_) {
        delete badgeHint_;
        badgeHint_ = nullptr;
    }
    // Placement comes last because geometry() reads the size of the x-status widget that may just
    // have been replaced.
    layoutChildren();
}

void UlvoConvRow::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QRectF box = boxRect();

    // Fill, and the selected row's border (light) or accent bar (dark).
    const QColor fill = model_.selected ? c.rowSelected : hovered_ ? c.rowHover : QColor();
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    if (fill.isValid())
        p.fillPath(shape, fill);
    if (model_.selected) {
        if (dark) {
            p.save();
            // Clipping to the rounded shape makes the 3 px bar follow the row's left corners. The
            // save and restore around it keep the clip away from the avatar and texts drawn later.
            p.setClipPath(shape);
            p.fillRect(QRectF(box.left(), box.top(), 3, box.height()), c.accent);
            p.restore();
        } else {
            p.setPen(QPen(QColor(88, 144, 8, 31), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
    }

    // Avatar.
    const QRectF av = geometry().avatar;
    switch (model_.avatar) {
    case ConvAvatarKind::own:
        UlvoPaint::paintBox(p, av,
                            {c.gradient(av),
                             QColor(),
                             0,
                             5,
                             {UlvoShadow {withAlpha(Qt::white, 0.4), QPointF(0, 1), 0, 0}}});
        UlvoIcons::paint(p, QRectF(av.center().x() - 8, av.center().y() - 8, 16, 16),
                         QStringLiteral("bookmark"), Qt::white, 1.75);
        break;
    case ConvAvatarKind::group:
        UlvoPaint::paintBox(p, av, {c.panel, c.border, 1, 5, {}});
        UlvoIcons::paint(p, QRectF(av.center().x() - 8, av.center().y() - 8, 16, 16),
                         QStringLiteral("hash"), c.textSecondary, 2.0);
        break;
    case ConvAvatarKind::contact: {
        UlvoPaint::paintBox(p, av, {c.panel, c.border, 1, 5, {}});
        const TextStyle st = UlvoType::sansStyle(
            {.color = c.textSecondary, .height = 1.0, .size = 13, .weight = 600});
        paintLine(p, av, model_.initial, st, Qt::AlignHCenter);
        // The presence badge over the lower right corner.
        const QRectF badge = geometry().badge;
        p.setPen(Qt::NoPen);
        // A disc in the canvas colour separates the badge from the avatar. The picture sits 2 px
        // inside it, so 12 of the 16 px are left for the picture; without a picture the plain disc
        // remains.
        p.setBrush(c.canvas);
        p.drawEllipse(badge);
        const QRectF inner = badge.adjusted(2, 2, -2, -2);
        const QPixmap pm =
            statusPicture(model_.presencePicture, int(inner.width()), devicePixelRatioF());
        if (!pm.isNull()) {
            p.save();
            QPainterPath clip;
            clip.addEllipse(inner);
            p.setClipPath(clip);
            p.drawPixmap(inner, pm, QRectF(pm.rect()));
            p.restore();
        }
        break;
    }
    }

    // Text column.
    const RowGeometry g = geometry();
    // The weight cannot glide, so the font switches from regular to bold halfway through the
    // animation, while the colour blends over its whole length.
    const TextStyle name = nameStyle(weightT_ >= 0.5 ? 700 : 400)
                               .withColor(lerpColor(c.textSecondary, c.text, colorT_));
    const TextStyle second = secondStyle(model_.secondLineWeight).withColor(c.textSecondary);
    if (model_.time) {
        const TextStyle ts = UlvoType::sansStyle({.color = c.textSecondary, .size = 12});
        paintLine(p, g.time, *model_.time, ts, Qt::AlignRight);
    }
    paintLine(p, g.name, model_.name, name);
    paintLine(p, g.second, model_.secondLine, second);

    // Unread count.
    if (!model_.badge.isEmpty()) {
        const QRectF b = badgeRect();
        p.setPen(Qt::NoPen);
        p.setBrush(c.danger);
        p.drawRoundedRect(b, 8, 8);
        paintLine(p, b, model_.badge, badgeStyle(), Qt::AlignHCenter);
    }
}

void UlvoConvRow::enterEvent(QEnterEvent *e)
{
    if (!hovered_) {
        hovered_ = true;
        // The name's colour fades towards the hover state, but the background depends on hovered_
        // directly and changes with the next repaint.
        animateStyle(true);
        update();
    }
    QWidget::enterEvent(e);
}

void UlvoConvRow::leaveEvent(QEvent *e)
{
    if (hovered_) {
        hovered_ = false;
        animateStyle(true);
        update();
    }
    QWidget::leaveEvent(e);
}

void UlvoConvRow::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        pressed_ = true;
        longPressed_ = false;
        // The timer runs just for rows that have a menu. On others a long hold still ends as a
        // normal tap.
        if (model_.hasContextMenu)
            longPress_->start();
    }
    e->accept();
}

void UlvoConvRow::mouseReleaseEvent(QMouseEvent *e)
{
    // The release of whichever button ends the wait for a long press, so the menu cannot open
    // after the button is up.
    longPress_->stop();
    const bool inside = rect().contains(e->position().toPoint());
    if (e->button() == Qt::RightButton) {
        // The menu opens on release, like a secondary tap.
        if (inside && model_.hasContextMenu)
            openContextMenu(e->position().toPoint());
        e->accept();
        return;
    }
    if (e->button() != Qt::LeftButton || !pressed_)
        return;
    pressed_ = false;
    // A tap needs press and release on the row: a long press has already opened the menu, and
    // dragging off the row cancels.
    if (longPressed_ || !inside)
        return;
    // The menu is closed before the callback, which runs last, so the row's state is settled by
    // the time the owner reacts.
    closeContextMenu();
    if (onTap_)
        onTap_();
}

bool UlvoConvRow::event(QEvent *e)
{
    if (e->type() == QEvent::ContextMenu) {
        // Opened on the right button's release instead.
        e->accept();
        return true;
    }
    // The second line and the status words are the language's.
    if (e->type() == QEvent::LanguageChange)
        rebuild(false);
    return QWidget::event(e);
}

void UlvoConvRow::openContextMenu(const QPoint &position)
{
    if (!model_.hasContextMenu)
        return;
    closeContextMenu();
    // The callbacks below are kept by the popup and may run when the row no longer exists. The
    // guarded pointer turns null in that case, and they then do nothing.
    QPointer<UlvoConvRow> self(this);
    LinkedPopupOptions options;
    options.offset = position;
    options.onDismiss = [self] {
        if (self) {
            self->menuOpen_ = false;
            self->menu_ = nullptr;
        }
    };
    // Not encrypted here, so the menu holds only "Delete chat".
    menu_ = showUlvoLinkedPopup(
        this,
        [self](QWidget *parent, const LinkedPopupClose &close) -> QWidget * {
            UlvoChatActionMenuInputs in;
            in.encrypted = false;
            in.onClose = close;
            in.onDelete = [self] {
                if (self && self->onDelete_)
                    self->onDelete_();
            };
            return new UlvoChatActionMenu(in, nullptr, parent);
        },
        options);
    // The popup call may return null, and then the row does not count as having an open menu.
    menuOpen_ = menu_ != nullptr;
}

void UlvoConvRow::closeContextMenu()
{
    // Only this row's own popup: another row may have replaced it meanwhile.
    if (menuOpen_ && menu_ && activeLinkedPopup() == menu_)
        dismissActiveLinkedPopup();
    // The state is cleared even if the popup belonged to another row, so an old pointer is not
    // compared again later.
    menuOpen_ = false;
    menu_ = nullptr;
}

} // namespace morvex
