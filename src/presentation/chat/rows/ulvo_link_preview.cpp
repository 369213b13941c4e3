#include "presentation/chat/rows/ulvo_link_preview.h"

#include "data/services/media_source.h"
#include "domain/text_bounds.h"
#include "domain/url_helpers.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace morvex {

namespace {

TextStyle siteStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle(
        {.color = c.heading, .letterSpacing = 0.4, .size = 10, .weight = 700});
}

TextStyle titleStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.text, .height = 1.35, .size = 13, .weight = 600});
}

TextStyle descriptionStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.textSecondary, .height = 1.4, .size = 11});
}

struct CardColors {
    QColor fill;
    QColor border;
};

CardColors cardColors(const UlvoColors &c, bool dark, bool outgoing)
{
    if (outgoing)
        return {c.panel, c.mediaFrame};
    if (dark)
        return {c.cardFill, c.cardBorder};
    return {c.panel, c.border};
}

constexpr qreal kPadX = 10;
constexpr qreal kPadTop = 8;
constexpr qreal kPadBottom = 9;

void paintLines(QPainter &p, const QStringList &lines, qreal x, qreal y, qreal width,
                const TextStyle &style)
{
    const qreal lh = style.lineHeightPx();
    for (int i = 0; i < lines.size(); ++i)
        UlvoText::paint(p, QRectF(x, y + i * lh, width, lh), lines[i], style);
}

} // namespace

QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    if (text.isEmpty() || maxLines <= 0)
        return lines;
    QString flat = inertBidiText(text);
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    UlvoText::wrap(layout, width);
    const int n = layout.lineCount();
    for (int i = 0; i < std::min(n, maxLines); ++i) {
        const QTextLine line = layout.lineAt(i);
        QString s = flat.mid(line.textStart(), line.textLength());
        if (i == maxLines - 1 && n > maxLines)
            s = QFontMetricsF(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
        lines.append(s.trimmed());
    }
    return lines;
}

namespace {

// At most max units of text, cut at a character; only the head of a long text is looked at.
QString shownText(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    return boundedText(text.left(max + 32), max);
}

} // namespace

void UlvoLinkPreview::setShownText()
{
    shownSite_ = shownText(hostFromUrl(data_.url), kShownChars).toUpper();
    shownTitle_ = shownText(data_.title, kShownChars);
    shownDescription_ = shownText(data_.description, kShownChars);
    lines_ = {};
}

const UlvoLinkPreview::Lines &UlvoLinkPreview::linesFor(qreal innerWidth) const
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const QFont siteFont = siteStyle(c).font();
    const QFont titleFont = titleStyle(c).font();
    const QFont descriptionFont = descriptionStyle(c).font();
    for (const Lines &l : lines_)
        if (l.width == innerWidth && l.siteFont == siteFont && l.titleFont == titleFont &&
            l.descriptionFont == descriptionFont)
            return l;
    Lines &l = lines_[nextLines_];
    nextLines_ = (nextLines_ + 1) % int(lines_.size());
    l.width = innerWidth;
    l.siteFont = siteFont;
    l.titleFont = titleFont;
    l.descriptionFont = descriptionFont;
    l.site = elidedLines(shownSite_, siteFont, innerWidth, 1);
    l.title = elidedLines(shownTitle_, titleFont, innerWidth, 2);
    l.description = elidedLines(shownDescription_, descriptionFont, innerWidth, 2);
    return l;
}

UlvoLinkPreview::UlvoLinkPreview(const LinkPreviewData &data, bool outgoing, QWidget *parent)
    : QWidget(parent), data_(data), outgoing_(outgoing)
{
    setShownText();
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    makePicture();
}

void UlvoLinkPreview::makePicture()
{
    delete gate_;
    delete picture_;
    picture_ = nullptr;
    // A preview's picture comes from a page somebody linked: web links only, through the
    // pipeline of every chat picture (disk cache, download and size caps, the decode gate).
    if (!data_.imageUrl ||
        classifyMediaSource(*data_.imageUrl, false, {}) != MediaSourceKind::Remote)
        return;
    UlvoCachedImage::Options o;
    o.source = *data_.imageUrl;
    o.fit = UlvoImageFit::cover;
    o.lazy = true;
    o.widthHint = kMaxWidth;
    o.errorPicture = false; // the band just stays empty
    o.devicePixelRatio = devicePixelRatioF();
    picture_ = new UlvoCachedImage(std::move(o), this);
    connect(picture_, &UlvoCachedImage::changed, this, [this] {
        update();
        if (picture_->state() == UlvoCachedImage::State::Ready ||
            picture_->state() == UlvoCachedImage::State::Failed)
            emit pictureSettled();
    });
    if (!picture_->armed()) {
        if (const auto &factory = UlvoCachedImageView::gateFactoryForViews()) {
            gate_ = factory(this, UlvoCachedImageView::kGateMargin,
                            [picture = QPointer<UlvoCachedImage>(picture_)] {
                                if (picture)
                                    picture->arm();
                            });
        }
    }
}

void UlvoLinkPreview::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (picture_)
        picture_->setDevicePixelRatio(devicePixelRatioF());
}

void UlvoLinkPreview::setData(const LinkPreviewData &data, bool outgoing)
{
    if (data_ == data && outgoing_ == outgoing)
        return;
    const bool newPicture = data_.imageUrl != data.imageUrl;
    data_ = data;
    outgoing_ = outgoing;
    setShownText();
    if (newPicture)
        makePicture();
    updateGeometry();
    update();
}

int UlvoLinkPreview::heightForWidth(int width) const
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const qreal inner = std::min(width, kMaxWidth) - 2 * kPadX;
    qreal h = kTopGap + kPadTop;
    if (data_.imageUrl)
        h += 168;
    const Lines &lines = linesFor(inner);
    h += siteStyle(c).lineHeightPx();
    const int titleLines = std::max<int>(1, lines.title.size());
    h += 2 + titleLines * titleStyle(c).lineHeightPx();
    if (!shownDescription_.isEmpty()) {
        const int n = lines.description.size();
        h += 3 + n * descriptionStyle(c).lineHeightPx();
    }
    h += kPadBottom;
    return static_cast<int>(std::ceil(h));
}

QSize UlvoLinkPreview::sizeHint() const
{
    return QSize(kMaxWidth, heightForWidth(kMaxWidth));
}

QRectF UlvoLinkPreview::cardRect() const
{
    return QRectF(0, kTopGap, std::min(width(), kMaxWidth), height() - kTopGap);
}

void UlvoLinkPreview::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const CardColors cc = cardColors(c, UlvoContext::isDark(this), outgoing_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    UlvoPaint::paintBox(p, card, {cc.fill, cc.border, 1, 8, {}});
    qreal y = card.top() + kPadTop;
    if (data_.imageUrl) {
        // The band keeps its place and stays empty when the picture cannot be had.
        QPainterPath band;
        band.addRoundedRect(QRectF(card.left() + 1, card.top() + 1, card.width() - 2, 168 + 7), 7,
                            7);
        QPainterPath cut;
        cut.addRect(QRectF(card.left(), card.top() + 168, card.width(), 8));
        const QPainterPath shape = band.subtracted(cut);
        p.fillPath(shape, c.surfaceLow);
        if (picture_) {
            // Without the list's gate around, being painted is the sign of being seen.
            if (!picture_->armed() && !gate_)
                picture_->arm();
            p.save();
            p.setClipPath(shape);
            picture_->paint(p, shape.boundingRect(), c.surfaceLow);
            p.restore();
        }
        y = card.top() + 168 + kPadTop;
    }
    const qreal x = card.left() + kPadX;
    const qreal w = card.width() - 2 * kPadX;
    const Lines &lines = linesFor(w);
    const TextStyle site = siteStyle(c);
    paintLines(p, lines.site, x, y, w, site);
    y += site.lineHeightPx() + 2;
    const TextStyle title = titleStyle(c);
    paintLines(p, lines.title, x, y, w, title);
    y += std::max<qsizetype>(1, lines.title.size()) * title.lineHeightPx();
    if (!shownDescription_.isEmpty())
        paintLines(p, lines.description, x, y + 3, w, descriptionStyle(c));
}

void UlvoLinkPreview::mousePressEvent(QMouseEvent *e)
{
    pressed_ = e->button() == Qt::LeftButton && cardRect().contains(e->position());
    if (!pressed_)
        e->ignore();
}

void UlvoLinkPreview::mouseReleaseEvent(QMouseEvent *e)
{
    const bool tap = pressed_ && cardRect().contains(e->position());
    pressed_ = false;
    if (!tap) {
        e->ignore();
        return;
    }
    const QUrl url(data_.url, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https"))
        return;
    if (open_)
        open_(url);
    else
        QDesktopServices::openUrl(url);
}

void paintLinkPreviewSkeleton(QPainter &p, const QRectF &rect, bool outgoing)
{
    const UlvoColors &c = UlvoContext::ulvo();
    const CardColors cc = cardColors(c, UlvoContext::isDark(), outgoing);
    const QRectF card(rect.left(), rect.top() + UlvoLinkPreview::kTopGap,
                      std::min<qreal>(rect.width(), UlvoLinkPreview::kMaxWidth),
                      kLinkPreviewSkeletonHeight - UlvoLinkPreview::kTopGap);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    UlvoPaint::paintBox(p, card, {cc.fill, cc.border, 1, 8, {}});
    QPainterPath block;
    block.addRoundedRect(QRectF(card.left() + 1, card.top() + 1, card.width() - 2, 168 + 7), 7, 7);
    QPainterPath cut;
    cut.addRect(QRectF(card.left(), card.top() + 1 + 168, card.width(), 8));
    p.fillPath(block.subtracted(cut), c.surfaceLow);
    const qreal x = card.left() + 10;
    const qreal w = card.width() - 20;
    qreal y = card.top() + 1 + 168 + 8;
    p.setPen(Qt::NoPen);
    p.setBrush(c.surfaceLow);
    const struct {
        qreal width;
        qreal height;
        qreal gapAfter;
    } bars[] = {{64, 10, 6}, {w, 14, 4}, {std::min<qreal>(180, w), 14, 5}, {w, 12, 0}};
    for (const auto &b : bars) {
        p.drawRoundedRect(QRectF(x, y, b.width, b.height), 3, 3);
        y += b.height + b.gapAfter;
    }
    p.restore();
}

} // namespace morvex
