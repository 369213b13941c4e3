#include "presentation/chat/media/ulvo_file_attachment.h"

#include "domain/text_bounds.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace morvex {

namespace {

TextStyle fileNameStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.text, .size = 13, .weight = 600});
}

TextStyle subtitleStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.textMuted, .size = 11});
}

} // namespace

QString UlvoFileAttachmentChip::nameOf(const QString &url)
{
    QString name = url.mid(url.lastIndexOf(u'/') + 1);
    const qsizetype q = name.indexOf(u'?');
    if (q >= 0)
        name.truncate(q);
    return name;
}

QString UlvoFileAttachmentChip::shownName() const
{
    return inertBidiText(name_);
}

QString UlvoFileAttachmentChip::extensionOf(const QString &url, const std::optional<QString> &mime)
{
    const QString name = nameOf(url);
    const QString fromName = name.mid(name.lastIndexOf(u'.') + 1).toLower();
    if (!mime)
        return fromName;
    // A kind a reader knows; types that say nothing ("octet-stream") or too much (a vendor's
    // "vnd.openxmlformats-…") give way to the file's own extension.
    QString type = mime->mid(mime->lastIndexOf(u'/') + 1).toLower();
    const qsizetype params = type.indexOf(u';');
    if (params >= 0)
        type = type.left(params).trimmed();
    if (type.startsWith(u"x-"))
        type = type.mid(2);
    static const QStringList kGeneric = {QStringLiteral("octet-stream"), QStringLiteral("binary"),
                                         QStringLiteral("unknown"), QString()};
    const bool readable = !kGeneric.contains(type) && type.size() <= 10 && !type.contains(u'.');
    if (readable || fromName.isEmpty())
        return type;
    return fromName;
}

UlvoFileAttachmentChip::UlvoFileAttachmentChip(const QString &url,
                                               const std::optional<QString> &mime,
                                               std::function<void()> onOpen, bool outgoing,
                                               QWidget *parent)
    : QWidget(parent), name_(nameOf(url)), subtitle_(extensionOf(url, mime)),
      onOpen_(std::move(onOpen)), outgoing_(outgoing)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    if (onOpen_)
        setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int UlvoFileAttachmentChip::preferredWidth(int maxWidth) const
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const qreal text = std::max(UlvoText::lineWidth(name_, fileNameStyle(c)),
                                UlvoText::lineWidth(subtitle_, subtitleStyle(c)));
    const qreal natural = 12 + 40 + 10 + std::ceil(text) + (inert() ? 0 : 10 + 16) + 12;
    return static_cast<int>(std::clamp<qreal>(std::min<qreal>(natural, maxWidth), kMinWidth,
                                              std::max(kMinWidth, std::min(maxWidth, kMaxWidth))));
}

QSize UlvoFileAttachmentChip::sizeHint() const
{
    return QSize(preferredWidth(kMaxWidth), kHeight);
}

void UlvoFileAttachmentChip::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    const QColor border = outgoing_ ? c.mediaFrame : (dark ? c.cardBorder : c.border);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(0, 0, std::min(width(), kMaxWidth), kHeight);
    QColor fill = c.panel;
    if (!inert() && (hovered_ || pressed_))
        fill = compositeOver(withAlpha(c.accent, pressed_ ? 0.12 : 0.06), c.panel);
    UlvoPaint::paintBox(p, card, {fill, border, 1, 12, {}});
    const QRectF tile(card.left() + 12, card.top() + 10, 40, 40);
    UlvoPaint::paintBox(p, tile, {c.surfaceHigh, QColor(), 0, 10, {}});
    UlvoIcons::paint(p, QRectF(tile.center().x() - 9, tile.center().y() - 9, 18, 18),
                     QStringLiteral("file"), c.accent, 1.5);
    const qreal textLeft = tile.right() + 10;
    const qreal textRight = card.right() - 12 - (inert() ? 0 : 16 + 10);
    const qreal w = std::max<qreal>(0, textRight - textLeft);
    const TextStyle ns = fileNameStyle(c);
    const TextStyle ss = subtitleStyle(c);
    const qreal nameH = ns.lineHeightPx();
    const qreal subH = subtitle_.isEmpty() ? 0 : ss.lineHeightPx();
    const qreal top = tile.center().y() - (nameH + (subH > 0 ? 2 + subH : 0)) / 2;
    UlvoText::paint(p, QRectF(textLeft, top, w, nameH),
                    QFontMetricsF(ns.font()).elidedText(shownName(), Qt::ElideRight, w), ns);
    if (!subtitle_.isEmpty()) {
        UlvoText::paint(p, QRectF(textLeft, top + nameH + 2, w, subH),
                        QFontMetricsF(ss.font()).elidedText(subtitle_, Qt::ElideRight, w), ss);
    }
    if (!inert()) {
        UlvoIcons::paint(p, QRectF(card.right() - 12 - 16, tile.center().y() - 8, 16, 16),
                         QStringLiteral("download"), c.textSecondary, 2);
    }
}

void UlvoFileAttachmentChip::mousePressEvent(QMouseEvent *e)
{
    if (inert() || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    pressed_ = true;
    update();
}

void UlvoFileAttachmentChip::mouseReleaseEvent(QMouseEvent *e)
{
    const bool tap = pressed_ && rect().contains(e->position().toPoint());
    pressed_ = false;
    update();
    if (!tap) {
        e->ignore();
        return;
    }
    if (onOpen_)
        onOpen_();
}

void UlvoFileAttachmentChip::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void UlvoFileAttachmentChip::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

} // namespace morvex
