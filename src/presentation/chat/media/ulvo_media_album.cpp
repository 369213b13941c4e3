#include "presentation/chat/media/ulvo_media_album.h"

#include "data/services/image_cache.h"
#include "presentation/chat/media/ulvo_media_upload_overlay.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace morvex {

namespace {
constexpr qreal kCellGap = 2;
constexpr qreal kAlbumRadius = 12;
} // namespace

QList<QRectF> mediaGridCells(UlvoMediaLayout layout, const QRectF &g)
{
    const qreal halfW = (g.width() - kCellGap) / 2;
    const qreal halfH = (g.height() - kCellGap) / 2;
    switch (layout) {
    case UlvoMediaLayout::single:
        return {g};
    case UlvoMediaLayout::duo:
        return {QRectF(g.left(), g.top(), halfW, g.height()),
                QRectF(g.left() + halfW + kCellGap, g.top(), halfW, g.height())};
    case UlvoMediaLayout::tri:
        return {QRectF(g.left(), g.top(), halfW, g.height()),
                QRectF(g.left() + halfW + kCellGap, g.top(), halfW, halfH),
                QRectF(g.left() + halfW + kCellGap, g.top() + halfH + kCellGap, halfW, halfH)};
    case UlvoMediaLayout::quad:
        return {QRectF(g.left(), g.top(), halfW, halfH),
                QRectF(g.left() + halfW + kCellGap, g.top(), halfW, halfH),
                QRectF(g.left(), g.top() + halfH + kCellGap, halfW, halfH),
                QRectF(g.left() + halfW + kCellGap, g.top() + halfH + kCellGap, halfW, halfH)};
    }
    return {g};
}

UlvoMediaAlbum::UlvoMediaAlbum(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_in(std::move(inputs))
{
    setAttribute(Qt::WA_TranslucentBackground);
    const double hint = frameMaxWidth();
    const int shown = int(std::min<qsizetype>(m_in.urls.size(), 4));
    bool waiting = false;
    for (int i = 0; i < shown; ++i) {
        UlvoCachedImage::Options o;
        o.source = m_in.urls.at(i);
        o.fit = UlvoImageFit::cover;
        o.lazy = true; // own files are never lazy
        o.widthHint = hint;
        // A cell that fails stays a quiet tile.
        o.errorPicture = false;
        o.devicePixelRatio = devicePixelRatioF();
        auto *cell = new UlvoCachedImage(std::move(o), this);
        connect(cell, &UlvoCachedImage::changed, this, qOverload<>(&QWidget::update));
        waiting = waiting || !cell->armed();
        m_cells.append(cell);
    }
    if (waiting) {
        // One gate for the bubble: its cells come into view together.
        const auto arm = [self = QPointer<UlvoMediaAlbum>(this)] {
            if (!self)
                return;
            for (UlvoCachedImage *cell : std::as_const(self->m_cells))
                cell->arm();
        };
        if (const auto &factory = UlvoCachedImageView::gateFactoryForViews())
            m_gate = factory(this, UlvoCachedImageView::kGateMargin, arm);
    }
    m_overlay = new UlvoMediaUploadOverlay(m_in.uploadKey, m_in.pending, this);
    setCursor(Qt::PointingHandCursor);
}

bool UlvoMediaAlbum::takeInputs(const Inputs &inputs)
{
    const qsizetype shown = std::min<qsizetype>(inputs.urls.size(), 4);
    if (shown != m_cells.size() || inputs.urls.size() != m_in.urls.size() ||
        inputs.desktopFrame != m_in.desktopFrame ||
        inputs.phoneMediaMaxWidth != m_in.phoneMediaMaxWidth ||
        inputs.imageWidth != m_in.imageWidth || inputs.imageHeight != m_in.imageHeight)
        return false;
    // A picture that has to wait for the screen again gets a bubble with a gate of its own.
    for (qsizetype i = 0; i < shown; ++i) {
        const QString &url = inputs.urls.at(i);
        if (url != m_cells.at(i)->source() && isRemoteImageSource(url) &&
            !UlvoArmedImageCache::contains(url))
            return false;
    }
    const bool pending = inputs.pending;
    const QString key = inputs.uploadKey;
    m_in = inputs;
    for (qsizetype i = 0; i < shown; ++i)
        m_cells.at(i)->setSource(m_in.urls.at(i));
    if (key != m_overlay->uploadKey()) {
        delete m_overlay;
        m_overlay = new UlvoMediaUploadOverlay(key, pending, this);
        m_overlay->setGeometry(gridRect().toAlignedRect());
        m_overlay->show();
    } else {
        m_overlay->setPending(pending);
    }
    update();
    return true;
}

void UlvoMediaAlbum::setPending(bool pending)
{
    m_in.pending = pending;
    m_overlay->setPending(pending);
}

bool UlvoMediaAlbum::desktopFrame() const
{
    return m_in.desktopFrame.value_or(chatMediaUseDesktopFrame(ScreenMetrics::of(this)));
}

double UlvoMediaAlbum::frameMaxWidth() const
{
    return chatMediaMaxWidth(
        desktopFrame(),
        m_in.phoneMediaMaxWidth.value_or(UlvoLayout::phoneMediaMaxWidth(ScreenMetrics::of(this))));
}

int UlvoMediaAlbum::preferredWidth(int maxWidth) const
{
    return int(std::min<double>(maxWidth, frameMaxWidth()));
}

int UlvoMediaAlbum::heightForWidth(int width) const
{
    if (m_in.urls.isEmpty())
        return 0;
    const double frame = std::max(0, width - 2);
    const bool desktop = desktopFrame();
    double grid = 0;
    switch (layoutKind()) {
    case UlvoMediaLayout::single:
        grid = singleChatMediaFrameHeight(desktop, m_in.imageWidth, m_in.imageHeight, frame);
        break;
    case UlvoMediaLayout::duo:
        grid = chatMediaAlbumDuoHeight(desktop);
        break;
    case UlvoMediaLayout::tri:
    case UlvoMediaLayout::quad:
        grid = chatMediaAlbumGridHeight(desktop);
        break;
    }
    return int(std::lround(grid)) + 2;
}

QSize UlvoMediaAlbum::sizeHint() const
{
    const int w = preferredWidth(400);
    return QSize(w, heightForWidth(w));
}

QRectF UlvoMediaAlbum::gridRect() const
{
    return QRectF(rect()).adjusted(1, 1, -1, -1 - m_captionStrip);
}

void UlvoMediaAlbum::setCaptionStrip(qreal height)
{
    height = std::max<qreal>(0, height);
    if (qFuzzyCompare(height + 1, m_captionStrip + 1))
        return;
    m_captionStrip = height;
    m_overlay->setGeometry(gridRect().toAlignedRect());
    update();
}

QList<QRectF> UlvoMediaAlbum::cellRects() const
{
    QList<QRectF> cells = mediaGridCells(layoutKind(), gridRect());
    cells.resize(m_cells.size());
    return cells;
}

int UlvoMediaAlbum::cellAt(const QPointF &pos) const
{
    const QList<QRectF> cells = cellRects();
    for (int i = 0; i < cells.size(); ++i) {
        if (cells.at(i).contains(pos))
            return i;
    }
    return -1;
}

void UlvoMediaAlbum::showEvent(QShowEvent *)
{
    for (UlvoCachedImage *cell : std::as_const(m_cells))
        cell->setDevicePixelRatio(devicePixelRatioF());
}

void UlvoMediaAlbum::resizeEvent(QResizeEvent *)
{
    m_overlay->setGeometry(gridRect().toAlignedRect());
}

void UlvoMediaAlbum::paintEvent(QPaintEvent *)
{
    if (m_cells.isEmpty())
        return;
    if (!m_gate) {
        // Without a list around (a lone bubble), the first paint is the sign of being seen.
        for (UlvoCachedImage *cell : std::as_const(m_cells))
            cell->arm();
    }
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    const QColor border = m_in.outgoing ? c.mediaFrame : (dark ? c.cardBorder : c.border);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(c.panel);
    p.drawRoundedRect(outer, kAlbumRadius, kAlbumRadius);

    // Inside the frame; over a caption strip the grid's lower corners are square.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kAlbumRadius - 1, kAlbumRadius - 1);
    QPainterPath grid;
    grid.addRect(gridRect());
    p.save();
    p.setClipPath(clip.intersected(grid));
    const QList<QRectF> cells = cellRects();
    for (int i = 0; i < cells.size(); ++i) {
        m_cells.at(i)->paint(p, cells.at(i), c.surfaceLow, c.textMuted);
        if (i == m_pressed)
            p.fillRect(cells.at(i), QColor(0, 0, 0, 30));
    }
    if (extra() > 0 && cells.size() == 4) {
        const QRectF last = cells.at(3);
        p.fillRect(last, QColor(0, 0, 0, 140));
        QFont f = font();
        f.setBold(true);
        f.setPixelSize(22);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(last, Qt::AlignCenter, overflowLabel());
    }
    p.restore();
    if (m_captionStrip > 0)
        p.fillRect(QRectF(1, gridRect().bottom(), width() - 2, 1), border);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer, kAlbumRadius, kAlbumRadius);
}

void UlvoMediaAlbum::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    m_pressed = cellAt(e->position());
    update();
    e->accept();
}

void UlvoMediaAlbum::mouseReleaseEvent(QMouseEvent *e)
{
    const int pressed = m_pressed;
    m_pressed = -1;
    update();
    if (e->button() != Qt::LeftButton || pressed < 0 || cellAt(e->position()) != pressed)
        return QWidget::mouseReleaseEvent(e);
    e->accept();
    if (m_in.onTap)
        m_in.onTap(pressed);
}

} // namespace morvex
