/*
 * Fills the light and dark palettes from the shared field list and derives gradients, shadows and
 * blended colours from them. Expanding one list for values, names and addresses keeps the index
 * order the same everywhere, which lets lerpColors() walk two palettes field by field. The free
 * helpers do the channel arithmetic in floating point, then round and clamp to 0..255.
 */
#include "presentation/theme/ulvo_colors.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

UlvoColors makeLight()
{
    UlvoColors c;
#define ULVO_SET_LIGHT(name, light, dark) c.name = argb(light);
    ULVO_COLOR_FIELDS(ULVO_SET_LIGHT)
#undef ULVO_SET_LIGHT
    c.memberColors = {argb(0xFF0000CC), argb(0xFF007878), argb(0xFFB85C00), argb(0xFF589008)};
    return c;
}

UlvoColors makeDark()
{
    UlvoColors c;
#define ULVO_SET_DARK(name, light, dark) c.name = argb(dark);
    ULVO_COLOR_FIELDS(ULVO_SET_DARK)
#undef ULVO_SET_DARK
    c.memberColors = {argb(0xFF7EC0FF), argb(0xFF39FF14), argb(0xFFFFAA44), argb(0xFF5AFF3A)};
    return c;
}

QLinearGradient vertical(const QRectF &box)
{
    return QLinearGradient(QPointF(box.center().x(), box.top()),
                           QPointF(box.center().x(), box.bottom()));
}

// Going from 0 to 255 at t = 0.5 gives 127.5, which rounds to 128. A t outside 0..1 extrapolates,
// and the clamp keeps the channel valid.
int lerpChannel(int a, int b, qreal t)
{
    const double v = a + (b - a) * t;
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

} // namespace

const UlvoColors &UlvoColors::light()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const UlvoColors c = makeLight();
    return c;
}

const UlvoColors &UlvoColors::dark()
{
    static const UlvoColors c = makeDark();
    return c;
}

const QList<const char *> &UlvoColors::colorFieldNames()
{
    static const QList<const char *> names = {
#define ULVO_NAME_FIELD(name, light, dark) #name,
        ULVO_COLOR_FIELDS(ULVO_NAME_FIELD)
#undef ULVO_NAME_FIELD
    };
    return names;
}

QColor &UlvoColors::colorField(int index)
{
    QColor *fields[] = {
#define ULVO_ADDR_FIELD(name, light, dark) &name,
        ULVO_COLOR_FIELDS(ULVO_ADDR_FIELD)
#undef ULVO_ADDR_FIELD
    };
    // The assertion disappears in release builds, so callers must keep the index in range
    // themselves.
    Q_ASSERT(index >= 0 && index < colorFieldCount());
    return *fields[index];
}

const QColor &UlvoColors::colorField(int index) const
{
    // The cast is harmless because the other overload takes addresses without writing, and the
    // result becomes const again here.
    return const_cast<UlvoColors *>(this)->colorField(index);
}

QLinearGradient UlvoColors::desktopBg(const QRectF &box) const
{
    // The line is slanted: for a 100 by 100 box at the origin it runs from (10, 0) to (90, 100).
    QLinearGradient g(alignmentPoint(box, -0.8, -1.0), alignmentPoint(box, 0.8, 1.0));
    g.setColorAt(0.0, desktopTop);
    g.setColorAt(0.45, desktopMid);
    g.setColorAt(1.0, desktopBottom);
    return g;
}

QLinearGradient UlvoColors::gradient(const QRectF &box) const
{
    QLinearGradient g = vertical(box);
    g.setColorAt(0.0, glossTop);
    g.setColorAt(0.38, glossMid);
    g.setColorAt(1.0, glossBottom);
    return g;
}

QLinearGradient UlvoColors::gradTitle(const QRectF &box) const
{
    QLinearGradient g = vertical(box);
    g.setColorAt(0.0, titleTop);
    g.setColorAt(0.55, titleMid);
    g.setColorAt(1.0, titleBottom);
    return g;
}

QLinearGradient UlvoColors::gradSidebar(const QRectF &box) const
{
    QLinearGradient g = vertical(box);
    g.setColorAt(0.0, sidebarTop);
    g.setColorAt(1.0, sidebarBottom);
    return g;
}

QList<UlvoShadow> UlvoColors::glossyHighlight() const
{
    return {UlvoShadow {withAlpha(Qt::white, 0.82), QPointF(0, 1), 0, 0}};
}

UlvoShadow UlvoColors::windowShadow() const
{
    return UlvoShadow {argb(0x24405A46), QPointF(0, 6), 22, 0};
}

QColor UlvoColors::nudgeBorder(bool dark) const
{
    if (dark)
        return cardBorder;
    // Flattening the tint onto the opaque light border yields an opaque colour, so whatever lies
    // beneath does not show through.
    return compositeOver(withAlpha(accent, 0.35), border);
}

QColor UlvoColors::nudgeBg(bool dark) const
{
    if (dark)
        return cardFill;
    return compositeOver(withAlpha(rowSelected, 0.55), surface);
}

QColor withAlpha(const QColor &c, qreal alpha)
{
    QColor r = c;
    // Replaces the old alpha instead of scaling it; 0.82 becomes 209.
    r.setAlpha(std::clamp(static_cast<int>(std::lround(alpha * 255.0)), 0, 255));
    return r;
}

QColor compositeOver(const QColor &top, const QColor &bottom)
{
    const double ta = top.alpha() / 255.0;
    const double ba = bottom.alpha() / 255.0;
    // Source-over blending with unpremultiplied channels. Black with alpha 128 over opaque white
    // gives an opaque grey of 127.
    const double oa = ta + ba * (1.0 - ta);
    // Two fully transparent inputs would otherwise divide by zero below.
    if (oa <= 0.0)
        return QColor(0, 0, 0, 0);
    auto ch = [&](int t, int b) {
        const double v = (t * ta + b * ba * (1.0 - ta)) / oa;
        return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
    };
    return QColor(ch(top.red(), bottom.red()), ch(top.green(), bottom.green()),
                  ch(top.blue(), bottom.blue()),
                  std::clamp(static_cast<int>(std::lround(oa * 255.0)), 0, 255));
}

QColor lerpColor(const QColor &a, const QColor &b, qreal t)
{
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

QPointF alignmentPoint(const QRectF &box, qreal ax, qreal ay)
{
    return QPointF(box.center().x() + ax * box.width() / 2.0,
                   box.center().y() + ay * box.height() / 2.0);
}

UlvoColors lerpColors(const UlvoColors &a, const UlvoColors &b, qreal t)
{
    UlvoColors r;
    for (int i = 0; i < UlvoColors::colorFieldCount(); ++i)
        r.colorField(i) = lerpColor(a.colorField(i), b.colorField(i), t);
    r.memberColors.reserve(a.memberColors.size());
    for (int i = 0; i < a.memberColors.size(); ++i) {
        // The result has as many member colours as a. One without a partner in b blends with
        // itself and stays as it is, and surplus entries of b are dropped.
        const QColor &other =
            i < b.memberColors.size() ? b.memberColors.at(i) : a.memberColors.at(i);
        r.memberColors.append(lerpColor(a.memberColors.at(i), other, t));
    }
    return r;
}

} // namespace morvex
