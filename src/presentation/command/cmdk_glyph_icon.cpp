/*
 * Turns a palette glyph into pixels, either as a small widget or through a static paint call that
 * other widgets use inside their own paint events. Painting first asks for an SVG built here; when
 * that comes back empty, the glyph's name goes to the shared icon set instead. The two switches
 * therefore complete each other: a glyph handled by neither would reach the icon set with an empty
 * name. The widget keeps only glyph, size and colour, and builds the drawing anew at each repaint.
 */
#include "presentation/command/cmdk_glyph_icon.h"

#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"

#include <QPainter>
#include <QSvgRenderer>

namespace morvex {

QString CmdkGlyphIcon::iconName(CmdkGlyph glyph)
{
    // Without a default label, a compiler with switch warnings on can point out a newly added
    // glyph that has no case here.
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
        // The last two literals form one path: the first of them stops inside the d attribute and
        // the next one closes it.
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
    // HexRgb drops the alpha channel, so alpha travels separately as stroke-opacity: red with
    // alpha 128 gives #ff0000 and 0.502.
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
    // The stroke width repeats the one written into ownSvg, so a change to one belongs in both.
    UlvoIcons::paint(p, rect, iconName(glyph), color, 1.75);
}

CmdkGlyphIcon::CmdkGlyphIcon(CmdkGlyph glyph, qreal size, QColor color, QWidget *parent)
    : QWidget(parent), glyph_(glyph), size_(size), color_(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // sizeHint reads size_, which the initializer list has already set. A size of 17.5 gives an 18
    // by 18 widget, drawn 17.5 wide from the top left corner.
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

} // namespace morvex
