#include "presentation/desktop_integration/badge_icons.h"

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QFontMetricsF>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

QFont countFont(qreal pixelSize)
{
    QFont f = UlvoType::sansStyle({.size = pixelSize, .weight = 700}).font();
    f.setPixelSize(std::max(1, int(std::round(pixelSize))));
    f.setWeight(QFont::Bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// The pill with the count centred in it.
void paintPill(QPainter &p, const QRectF &pill, int count, qreal fontPx)
{
    p.setPen(Qt::NoPen);
    p.setBrush(BadgeIcons::pillColor());
    const qreal r = pill.height() / 2;
    p.drawRoundedRect(pill, r, r);
    p.setPen(Qt::white);
    p.setFont(countFont(fontPx));
    p.drawText(pill, Qt::AlignCenter, QString::number(count));
}

// The brand mark scaled to a size, once per size (the UI thread only).
QImage markAt(int size)
{
    static QHash<int, QImage> cache;
    auto it = cache.constFind(size);
    if (it != cache.constEnd())
        return *it;
    const QPixmap mark = MorvexLogo::brandPixmap();
    const QImage scaled = mark.isNull()
        ? QImage()
        : mark.toImage().scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    cache.insert(size, scaled);
    return scaled;
}

} // namespace

const QList<int> &BadgeIcons::traySizes()
{
    static const QList<int> sizes {16, 22, 24, 32, 48, 64};
    return sizes;
}

QString BadgeIcons::trayAssetPath(int count)
{
    return QStringLiteral("assets/tray/traybadge/%1.ico").arg(count);
}

QString BadgeIcons::taskbarAssetPath(int count)
{
    return QStringLiteral("assets/tray/taskbar/%1.ico").arg(count);
}

QColor BadgeIcons::pillColor()
{
    return UlvoColors::light().danger;
}

QRectF BadgeIcons::trayPillRect(int count, int size)
{
    // Tall enough for a legible count at 16 px, wider for two digits, in the top right corner.
    const qreal h = std::max<qreal>(9, std::round(size * 0.6));
    const qreal w = count >= 10 ? std::min<qreal>(size, std::round(h * 1.55)) : h;
    return QRectF(size - w, 0, w, h);
}

QImage BadgeIcons::paintTray(int count, int size)
{
    count = std::clamp(count, 0, 99);
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QImage mark = markAt(size);
    if (!mark.isNull())
        p.drawImage(QPointF((size - mark.width()) / 2.0, (size - mark.height()) / 2.0), mark);
    if (count > 0) {
        const QRectF pill = trayPillRect(count, size);
        // A thin cut-out around the pill keeps it apart from the mark.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        const qreal gap = std::max<qreal>(1, size / 24.0);
        const QRectF cut = pill.adjusted(-gap, -gap, gap, gap);
        p.drawRoundedRect(cut, cut.height() / 2, cut.height() / 2);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paintPill(p, pill, count, pill.height() * (count >= 10 ? 0.78 : 0.84));
    }
    return img;
}

QImage BadgeIcons::paintTaskbar(int count, int size)
{
    count = std::clamp(count, 1, 99);
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintPill(p, QRectF(0, 0, size, size), count, size * (count >= 10 ? 0.62 : 0.72));
    return img;
}

namespace {

// Paints a badge when the tray first asks for a size, so that making the icon costs nothing
// before the first window is up.
class TrayBadgeEngine final : public QIconEngine {
public:
    explicit TrayBadgeEngine(int count) : m_count(count) { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(rect.width(), rect.height());
        painter->drawImage(QRect(rect.topLeft(), QSize(side, side)),
                           BadgeIcons::paintTray(m_count, side));
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::max(1, std::min(size.width(), size.height()));
        auto it = m_pixmaps.constFind(side);
        if (it != m_pixmaps.constEnd())
            return *it;
        const QPixmap pm = QPixmap::fromImage(BadgeIcons::paintTray(m_count, side));
        m_pixmaps.insert(side, pm);
        return pm;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int s : BadgeIcons::traySizes())
            sizes << QSize(s, s);
        return sizes;
    }
    QIconEngine *clone() const override { return new TrayBadgeEngine(m_count); }
    QString key() const override { return QStringLiteral("morvex-tray-badge"); }

private:
    int m_count;
    QHash<int, QPixmap> m_pixmaps;
};

} // namespace

QIcon BadgeIcons::trayIcon(int count)
{
    return QIcon(new TrayBadgeEngine(std::clamp(count, 0, 99)));
}

} // namespace morvex
