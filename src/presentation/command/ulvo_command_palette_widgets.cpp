#include "presentation/command/ulvo_command_palette_widgets.h"

#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
namespace morvex {

namespace {

TextStyle paletteSans(qreal size, int weight = 400, std::optional<qreal> spacing = std::nullopt)
{
    SansArgs a;
    a.size = size;
    a.weight = weight;
    a.letterSpacing = spacing;
    a.height = 1.3;
    return UlvoType::sansStyle(a);
}

QColor partsRgba(quint32 argb)
{
    return QColor::fromRgba(argb);
}

// A key label in a small box.
QSizeF keycapSize(const QString &label, bool fixedHeight)
{
    const QFontMetricsF fm(paletteSans(11, 600).font());
    const qreal w = fm.horizontalAdvance(label) + 10;
    const qreal h = fixedHeight ? 16 : std::ceil(fm.height()) + 4;
    return QSizeF(std::max(w, h), h);
}

void paintKeycap(QPainter &p, const QRectF &box, const QString &label, const UlvoColors &c,
                 const QColor &border, const QColor &text)
{
    p.setPen(QPen(border, 1));
    p.setBrush(c.surfaceLow);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(paletteSans(11, 600).font());
    p.setPen(text);
    p.drawText(box, Qt::AlignCenter, label);
}

} // namespace

// --- CmdkGlyphIcon
// --------------------------------------------------------------------------------

QString CmdkGlyphIcon::iconName(CmdkGlyph glyph)
{
    switch (glyph) {
    case CmdkGlyph::hash:
    case CmdkGlyph::avatar:
        return QStringLiteral("hash");
    case CmdkGlyph::messageCircle:
        return QStringLiteral("message-circle");
    case CmdkGlyph::settings:
        return QStringLiteral("settings");
    case CmdkGlyph::users:
        return QStringLiteral("users");
    case CmdkGlyph::mail:
        return QStringLiteral("mail");
    case CmdkGlyph::calendar:
        return QStringLiteral("calendar");
    case CmdkGlyph::bell:
        return QStringLiteral("bell");
    case CmdkGlyph::bot:
        return QStringLiteral("bot");
    case CmdkGlyph::search:
        return QStringLiteral("search");
    case CmdkGlyph::messageSquare:
        return QStringLiteral("message-square");
    case CmdkGlyph::link:
        return QStringLiteral("link");
    case CmdkGlyph::scanSearch:
    case CmdkGlyph::squarePen:
    case CmdkGlyph::notebookPen:
    case CmdkGlyph::close:
        break;
    }
    return QString();
}

QByteArray CmdkGlyphIcon::ownSvg(CmdkGlyph glyph, const QColor &color)
{
    QByteArray body;
    switch (glyph) {
    case CmdkGlyph::scanSearch:
        body = R"(<path d="M3 7V5a2 2 0 0 1 2-2h2"/><path d="M17 3h2a2 2 0 0 1 2 2v2"/>)"
               R"(<path d="M21 17v2a2 2 0 0 1-2 2h-2"/><path d="M7 21H5a2 2 0 0 1-2-2v-2"/>)"
               R"(<path d="m16 16-1.9-1.9"/><circle cx="12" cy="12" r="3"/>)";
        break;
    case CmdkGlyph::squarePen:
        body = R"(<path d="M12 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-7"/>)"
               R"(<path d="M18.375 2.625a2.121 2.121 0 1 1 3 3L12 15l-4 1 1-4Z"/>)";
        break;
    case CmdkGlyph::notebookPen:
        body = R"(<path d="M13.4 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-7.4"/>)"
               R"(<path d="M2 6h4"/><path d="M2 10h4"/><path d="M2 14h4"/><path d="M2 18h4"/>)"
               R"(<path d="M21.378 5.626a1 1 0 1 0-3.004-3.004l-5.01 5.012a2 2 0 0 0-.506.854)"
               R"(l-.837 2.87a.5.5 0 0 0 .62.62l2.87-.837a2 2 0 0 0 .854-.506z"/>)";
        break;
    case CmdkGlyph::close:
        body = R"(<path d="M18 6 6 18"/><path d="m6 6 12 12"/>)";
        break;
    default:
        return QByteArray();
    }
    return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" )"
                      R"(viewBox="0 0 24 24" fill="none" stroke=")") +
        color.name(QColor::HexRgb).toLatin1() + R"(" stroke-opacity=")" +
        QByteArray::number(color.alphaF(), 'f', 3) +
        R"(" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round">)" + body +
        "</svg>";
}

void CmdkGlyphIcon::paint(QPainter &p, const QRectF &rect, CmdkGlyph glyph, const QColor &color)
{
    const QByteArray svg = ownSvg(glyph, color);
    if (!svg.isEmpty()) {
        QSvgRenderer renderer(svg);
        renderer.render(&p, rect);
        return;
    }
    UlvoIcons::paint(p, rect, iconName(glyph), color, 1.75);
}

CmdkGlyphIcon::CmdkGlyphIcon(CmdkGlyph glyph, qreal size, QColor color, QWidget *parent)
    : QWidget(parent), glyph_(glyph), size_(size), color_(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

void CmdkGlyphIcon::setColor(const QColor &color)
{
    if (color_ != color) {
        color_ = color;
        update();
    }
}

QSize CmdkGlyphIcon::sizeHint() const
{
    const int s = int(std::ceil(size_));
    return QSize(s, s);
}

void CmdkGlyphIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, QRectF(0, 0, size_, size_), glyph_, color_);
}

// --- The list, its footer and the card
// ----------------------------------------------------------------------------------------

EscKeycap::EscKeycap(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    const QSizeF s = keycapSize(QStringLiteral("esc"), false);
    setFixedSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

void EscKeycap::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKeycap(p, QRectF(rect()), AppLocalizations::of(this).cmdk_escKey(), c, c.border,
                c.textMuted);
}

CloseButton::CloseButton(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), onTap_(std::move(onTap))
{
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void CloseButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hot_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverTint);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    CmdkGlyphIcon::paint(p, QRectF(13, 13, 18, 18), CmdkGlyph::close,
                         hot_ ? c.text : c.textSecondary);
}

void CloseButton::mouseReleaseEvent(QMouseEvent *e)
{
    setHot(false);
    if (rect().contains(e->position().toPoint()) && onTap_)
        onTap_();
}

void CloseButton::setHot(bool hot)
{
    if (hot_ != hot) {
        hot_ = hot;
        update();
    }
}

CmdkListView::CmdkListView(UlvoCommandPalette *palette, QWidget *parent)
    : QWidget(parent), palette_(palette)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void CmdkListView::setModel(const CommandPaletteModel &model, int selected)
{
    model_ = model;
    selected_ = selected;
    rows_.clear();
    heads_.clear();
    int y = 4;
    for (const CmdkGroup &g : model_.groups) {
        heads_.append({QRect(0, y, 1, kHeadHeight), g.title});
        y += kHeadHeight;
        for (int i = 0; i < g.items.size(); ++i) {
            rows_.append(QRect(0, y, 1, kRowHeight));
            y += kRowHeight;
        }
    }
    flat_ = model_.flat();
    contentHeight_ = flat_.isEmpty() ? 72 : y + 4;
    setFixedHeight(contentHeight_);
    update();
}

QRect CmdkListView::rowRect(int i) const
{
    if (i < 0 || i >= rows_.size())
        return {};
    QRect r = rows_[i];
    r.setWidth(width());
    return r;
}

void CmdkListView::paintEvent(QPaintEvent *e)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (flat_.isEmpty()) {
        p.setFont(paletteSans(13).font());
        p.setPen(c.textSecondary);
        p.drawText(QRectF(rect()), Qt::AlignCenter, t.cmdk_noMatches());
        return;
    }
    const TextStyle head = paletteSans(11, 700, 0.66);
    QFont headFont = head.font();
    // The list is as tall as all its rows; only those in the scroll area's view are painted.
    const QRect dirty = e->rect();
    for (const auto &h : heads_) {
        if (h.first.bottom() < dirty.top() || h.first.top() > dirty.bottom())
            continue;
        p.setFont(headFont);
        p.setPen(c.textMuted);
        p.drawText(QRectF(14, h.first.top() + 8, width() - 28, h.first.height() - 8),
                   Qt::AlignLeft | Qt::AlignVCenter, h.second.toUpper());
    }
    for (int i = 0; i < flat_.size(); ++i) {
        const QRect r = rowRect(i);
        if (r.intersects(dirty))
            paintRow(p, r, flat_[i], i == selected_, c);
    }
}

void CmdkListView::mouseMoveEvent(QMouseEvent *e)
{
    const int i = rowAt(e->position().toPoint());
    if (i >= 0 && i != lastHover_) {
        lastHover_ = i;
        palette_->hoverRow(i);
    }
}

void CmdkListView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int i = rowAt(e->position().toPoint());
    if (i >= 0)
        palette_->runRow(i);
}

int CmdkListView::rowAt(const QPoint &pos) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        if (pos.y() >= rows_[i].top() && pos.y() <= rows_[i].bottom())
            return i;
    }
    return -1;
}

void CmdkListView::paintRow(QPainter &p, const QRect &r, const CmdkItem &it, bool selected,
                            const UlvoColors &c)
{
    const bool dark = UlvoContext::isDark(this);
    if (selected) {
        QColor fill = c.accent;
        fill.setAlphaF(0.14f);
        p.fillRect(r, fill);
        p.fillRect(QRect(r.left(), r.top(), 2, r.height()), c.accent);
    }
    // The mark.
    const QRectF mark(14, r.top() + (r.height() - 28) / 2.0, 28, 28);
    QPainterPath tile;
    tile.addRoundedRect(mark, 6, 6);
    if (it.glyph == CmdkGlyph::avatar) {
        QLinearGradient g(mark.topLeft(), mark.bottomLeft());
        if (dark) {
            g.setColorAt(0, partsRgba(0xFF5AFF3A));
            g.setColorAt(0.5, partsRgba(0xFF39FF14));
            g.setColorAt(1, partsRgba(0xFF28CC0A));
        } else {
            g.setColorAt(0, partsRgba(0xFFF4FFD8));
            g.setColorAt(0.12, partsRgba(0xFFD8F088));
            g.setColorAt(0.38, partsRgba(0xFFA8D848));
            g.setColorAt(0.72, partsRgba(0xFF78B818));
            g.setColorAt(1, partsRgba(0xFF588808));
        }
        p.fillPath(tile, g);
        const QString title = it.title.trimmed();
        QString initial = QStringLiteral("?");
        if (!title.isEmpty()) {
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
            const qsizetype end = graphemes.toNextBoundary();
            initial = title.left(end > 0 ? end : 1).toUpper();
        }
        p.setFont(paletteSans(12, 600).font());
        p.setPen(Qt::white);
        p.drawText(mark, Qt::AlignCenter, initial);
    } else {
        p.fillPath(tile, c.surfaceHigh);
        CmdkGlyphIcon::paint(p, QRectF(mark.left() + 6, mark.top() + 6, 16, 16), it.glyph,
                             c.heading);
    }

    // Right side: pill and the "↵" keycap.
    qreal right = r.right() - 12;
    if (selected) {
        const QSizeF k = keycapSize(QStringLiteral("↵"), false);
        const QRectF cap(right - k.width(), r.top() + (r.height() - k.height()) / 2, k.width(),
                         k.height());
        paintKeycap(p, cap, QStringLiteral("↵"), c, c.border, c.textMuted);
        right = cap.left() - 8;
    }
    if (model_.isDefault && it.unread > 0) {
        const QString n = QString::number(it.unread);
        const QFont pf = paletteSans(11, 700).font();
        const qreal w = std::max<qreal>(18, QFontMetricsF(pf).horizontalAdvance(n) + 10);
        const QRectF pill(right - w, r.top() + (r.height() - 18) / 2.0, w, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(it.attention ? c.danger : c.track);
        p.drawRoundedRect(pill, 9, 9);
        p.setFont(pf);
        p.setPen(it.attention ? QColor(Qt::white) : c.textSecondary);
        p.drawText(pill, Qt::AlignCenter, n);
        right = pill.left() - 8;
    }

    // The texts: names and previews come from peers, their direction controls drawn as marks.
    const QString title = inertBidiText(it.title);
    const QString subtitle = inertBidiText(it.subtitle);
    const QString detail = inertBidiText(it.detail);
    const qreal x = mark.right() + 12;
    const qreal w = std::max<qreal>(0, right - x);
    const QFont titleFont = paletteSans(13, selected ? 600 : 400).font();
    const QFont smallFont = paletteSans(12).font();
    const QFontMetricsF tfm(titleFont);
    const QFontMetricsF sfm(smallFont);
    const bool hasDetail = !detail.isEmpty();
    const qreal lineH = 18;
    const qreal top = r.top() + (r.height() - (hasDetail ? 2 * lineH : lineH)) / 2;
    const qreal titleW = std::min(tfm.horizontalAdvance(title) + 1, w);
    p.save();
    p.setClipRect(QRectF(x, top, titleW, lineH));
    p.setFont(titleFont);
    p.setPen(c.text);
    p.drawText(QRectF(x, top, titleW + 40, lineH), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.restore();
    if (!subtitle.isEmpty()) {
        const qreal sx = x + titleW + 8;
        const qreal sw = std::max<qreal>(0, x + w - sx);
        p.setFont(smallFont);
        p.setPen(c.textMuted);
        p.drawText(QRectF(sx, top, sw, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   sfm.elidedText(subtitle, Qt::ElideRight, sw));
    }
    if (hasDetail) {
        p.setFont(smallFont);
        p.setPen(c.textSecondary);
        p.drawText(QRectF(x, top + lineH, w, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   sfm.elidedText(detail, Qt::ElideRight, w));
    }
}

CmdkFooter::CmdkFooter(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CmdkFooter::setMode(CmdkMode mode)
{
    if (mode_ != mode) {
        mode_ = mode;
        updateGeometry();
        update();
    }
}

int CmdkFooter::heightForWidth(int w) const
{
    const qreal line = 24;
    return int(std::ceil(1 + 8 + (wraps(w) ? 2 * line : line) + 8));
}

void CmdkFooter::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(c.sectionBorder, 1));
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    const bool wrap = wraps(width());
    const qreal line = 24;
    paintPart(p, scopeHints(), QPointF(14, 9), line, c);
    const QList<Piece> r = navigationHints();
    const qreal rw = partWidth(r);
    paintPart(p, r, QPointF(width() - 14 - rw, wrap ? 9 + line : 9), line, c);
}

QList<CmdkFooter::Piece> CmdkFooter::scopeHints() const
{
    const AppLocalizations &t = AppLocalizations::of(this);
    switch (mode_) {
    case CmdkMode::all:
        return {{"@", true, true}, {t.cmdk_hintContacts(), false, false},
                {"#", true, true}, {t.cmdk_hintRooms(), false, false},
                {">", true, true}, {t.cmdk_hintCommands(), false, false}};
    case CmdkMode::contacts:
        return {{t.cmdk_contactsOnly(), false, false}};
    case CmdkMode::rooms:
        return {{t.cmdk_roomsOnly(), false, false}};
    case CmdkMode::commands:
        return {{t.cmdk_commandsOnly(), false, false}};
    }
    return {};
}

QList<CmdkFooter::Piece> CmdkFooter::navigationHints() const
{
    const AppLocalizations &t = AppLocalizations::of(this);
    return {{"↑", true, false},
            {"↓", true, false},
            {t.cmdk_navigate(), false, false},
            {"↵", true, false},
            {t.cmdk_open(), false, false}};
}

qreal CmdkFooter::pieceWidth(const Piece &piece)
{
    if (piece.keycap)
        return keycapSize(piece.text, piece.fixed).width();
    return QFontMetricsF(paletteSans(12).font()).horizontalAdvance(piece.text);
}

qreal CmdkFooter::gapAfter(const QList<Piece> &part, int i)
{
    if (i + 1 >= part.size())
        return 0;
    return part[i].keycap ? 4 : 10;
}

qreal CmdkFooter::partWidth(const QList<Piece> &part)
{
    qreal w = 0;
    for (int i = 0; i < part.size(); ++i)
        w += pieceWidth(part[i]) + gapAfter(part, i);
    return w;
}

void CmdkFooter::paintPart(QPainter &p, const QList<Piece> &part, QPointF at, qreal line,
                           const UlvoColors &c) const
{
    qreal x = at.x();
    for (int i = 0; i < part.size(); ++i) {
        const Piece &piece = part[i];
        const qreal pw = pieceWidth(piece);
        if (piece.keycap) {
            const QSizeF k = keycapSize(piece.text, piece.fixed);
            paintKeycap(p, QRectF(x, at.y() + (line - k.height()) / 2, k.width(), k.height()),
                        piece.text, c, c.border, c.textMuted);
        } else {
            p.setFont(paletteSans(12).font());
            p.setPen(c.textSecondary);
            p.drawText(QRectF(x, at.y(), pw + 2, line), Qt::AlignLeft | Qt::AlignVCenter,
                       piece.text);
        }
        x += pw + gapAfter(part, i);
    }
}

void CmdkCard::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    const QImage &behind = palette_->blurred_;
    if (!behind.isNull()) {
        p.save();
        p.setClipPath(shape);
        const QPoint at = mapTo(palette_, QPoint(0, 0));
        p.drawImage(QPointF(0, 0), behind,
                    QRectF(at.x() * behind.devicePixelRatio(), at.y() * behind.devicePixelRatio(),
                           width() * behind.devicePixelRatio(),
                           height() * behind.devicePixelRatio()));
        p.restore();
    }
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    QColor top = c.sectionTop;
    QColor bottom = c.sectionBottom;
    top.setAlphaF(0.92f);
    bottom.setAlphaF(0.92f);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(shape, g);
    p.setPen(QPen(c.sectionBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
    Q_UNUSED(dark);
}

// --- CmdkRosterTrigger
// --------------------------------------------------------------------------------

namespace {

class KeyChip : public QWidget {
public:
    KeyChip(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        const QSizeF s = keycapSize(QStringLiteral("Ctrl+K"), true);
        setFixedSize(int(std::ceil(s.width())) + 4, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool hover = underMouse();
        paintKeycap(p, QRectF(rect()), AppLocalizations::of(this).cmdk_keyChip(), c,
                    hover ? c.accent : c.border, hover ? c.text : c.textMuted);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

class PaletteIconButton : public QWidget {
public:
    PaletteIconButton(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedSize(44, 44);
        new UlvoInsetShadow(6, this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool hover = underMouse();
        p.setPen(QPen(hover ? c.accent : c.sectionBorder, 1));
        p.setBrush(c.panel);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        CmdkGlyphIcon::paint(p, QRectF(13, 13, 18, 18), CmdkGlyph::scanSearch,
                             hover ? c.text : c.textMuted);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

} // namespace

CmdkRosterTrigger::CmdkRosterTrigger(const QString &hint, std::function<void()> onOpen,
                                     const QString &tooltip, QWidget *parent)
    : QWidget(parent), onOpen_(std::move(onOpen))
{
    field_ = new UlvoSearchField(this);
    field_->setHint(hint);
    field_->setPlain(false);
    const auto open = [this] {
        if (onOpen_)
            onOpen_();
    };
    chip_ = new KeyChip(open, field_);
    button_ = new PaletteIconButton(open, this);
    for (QWidget *w : {chip_, button_}) {
        w->setToolTip(tooltip);
        w->setAccessibleName(tooltip);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    relayout();
}

QWidget *CmdkRosterTrigger::opener() const
{
    return narrow_ ? button_ : chip_;
}

QSize CmdkRosterTrigger::sizeHint() const
{
    return QSize(240, narrow_ ? 44 : 34);
}

void CmdkRosterTrigger::relayout()
{
    const QWidget *top = window();
    const qreal windowWidth = top && top != this ? top->width() : width();
    const bool narrow = windowWidth < 768;
    if (narrow != narrow_) {
        narrow_ = narrow;
        updateGeometry();
    }
    if (narrow_) {
        field_->setFontSize(16);
        field_->setBoxHeight(44);
        field_->setRightPadding(10);
        field_->setGeometry(0, 0, std::max(0, width() - 44 - 8), 44);
        button_->move(width() - 44, 0);
        button_->show();
        chip_->hide();
    } else {
        field_->setFontSize(13);
        field_->setBoxHeight(34);
        field_->setRightPadding(68);
        field_->setGeometry(0, 0, width(), 34);
        chip_->move(field_->width() - 6 - chip_->width(), (34 - chip_->height()) / 2);
        chip_->show();
        chip_->raise();
        button_->hide();
    }
    setFixedHeight(narrow_ ? 44 : 34);
}

void CmdkRosterTrigger::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    relayout();
}

void CmdkRosterTrigger::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (QWidget *top = window(); top && top != this)
        top->installEventFilter(this);
    relayout();
}

bool CmdkRosterTrigger::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window() && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace morvex
