/*
 * Defines the palette as one macro list that is expanded wherever the fields have to be declared,
 * filled, named, addressed or counted. A palette is a plain value that can be copied, compared and
 * blended, and its methods turn groups of fields into gradients, shadows and flattened colours.
 * Two shared constants supply the light and dark values. The free helpers work on single colours,
 * except lerpColors(), which mixes two whole palettes through the indexed access.
 */
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>

namespace morvex {

// Every colour field of the palette in declaration order: name, light, dark (0xAARRGGBB).
#define ULVO_COLOR_FIELDS(X)                                                                       \
    X(surfaceLowest, 0xFFFFFFFF, 0xFF0A0A0A)                                                       \
    X(tone2, 0xFFFAFDFB, 0xFF101010)                                                               \
    X(tone3, 0xFFF3FAF5, 0xFF121212)                                                               \
    X(surfaceLow, 0xFFEAF4EE, 0xFF1A1A1A)                                                          \
    X(panel, 0xFFFFFFFF, 0xFF1E1E1E)                                                               \
    X(surfaceHigh, 0xFFE4F0EA, 0xFF242424)                                                         \
    X(tone7, 0xFFCFE6D8, 0xFF2A2A2A)                                                               \
    X(track, 0xFF9FBFB0, 0xFF444444)                                                               \
    X(tone9, 0xFF5A8070, 0xFF888888)                                                               \
    X(tone10, 0xFF003366, 0xFFB0B0B0)                                                              \
    X(tone11, 0xFF002244, 0xFFDCDCDC)                                                              \
    X(tone12, 0xFF001A33, 0xFFFFFFFF)                                                              \
    X(accent, 0xFF78B818, 0xFF39FF14)                                                              \
    X(accentSoft, 0xFF8CC63F, 0xFF5AFF3A)                                                          \
    X(accentPale, 0xFFC5E896, 0xFF2DE010)                                                          \
    X(accentInk, 0xFF589008, 0xFF121212)                                                           \
    X(teal, 0xFF007878, 0xFF39FF14)                                                                \
    X(heading, 0xFF005858, 0xFF5AFF3A)                                                             \
    X(link, 0xFF0000CC, 0xFF7EC0FF)                                                                \
    X(glossTop, 0xFFF4FFD8, 0xFF5AFF3A)                                                            \
    X(glossMid, 0xFFA8D848, 0xFF39FF14)                                                            \
    X(glossBottom, 0xFF588808, 0xFF28CC0A)                                                         \
    X(titleTop, 0xFFE0F5A0, 0xFF39FF14)                                                            \
    X(titleMid, 0xFF88C828, 0xFF28CC0A)                                                            \
    X(titleBottom, 0xFF488008, 0xFF28CC0A)                                                         \
    X(rail, 0xFFE4EEE8, 0xFF101010)                                                                \
    X(canvas, 0xFFF3FAF5, 0xFF121212)                                                              \
    X(sidebarTop, 0xFFFAFDFB, 0xFF1A1A1A)                                                          \
    X(sidebarBottom, 0xFFEEF8F2, 0xFF121212)                                                       \
    X(sidebarEdge, 0xFFB0D4C8, 0x0FFFFFFF)                                                         \
    X(surface, 0xFFFFFFFF, 0xFF121212)                                                             \
    X(surfaceAlt, 0xFFF8FCFA, 0xFF121212)                                                          \
    X(floatingFill, 0xFFFFFFFF, 0xFF1A1A1A)                                                        \
    X(text, 0xFF1A1A1A, 0xFFFFFFFF)                                                                \
    X(textSecondary, 0xFF3D6660, 0xFFA0A0A0)                                                       \
    X(textMuted, 0xFF6A9488, 0xFF707070)                                                           \
    X(senderName, 0xFF006633, 0xFFFFFFFF)                                                          \
    X(memberBlue, 0xFF0000CC, 0xFF7EC0FF)                                                          \
    X(memberTeal, 0xFF007878, 0xFF39FF14)                                                          \
    X(memberOrange, 0xFFB85C00, 0xFFFFAA44)                                                        \
    X(border, 0xFFA8D4CC, 0x14FFFFFF)                                                              \
    X(borderStrong, 0xFF7FB8A8, 0x24FFFFFF)                                                        \
    X(hoverTint, 0x1478B818, 0x0DFFFFFF)                                                           \
    X(rowHover, 0xFFE2F2EA, 0xFF1E1E1E)                                                            \
    X(rowSelected, 0xFFC8E6A0, 0xFF1E1E1E)                                                         \
    X(railActive, 0xFF589008, 0xFF39FF14)                                                          \
    X(transparent, 0x00000000, 0x00000000)                                                         \
    X(danger, 0xFFCC0000, 0xFFFF4466)                                                              \
    X(online, 0xFF00CC00, 0xFF39FF14)                                                              \
    X(onlineContainer, 0xFFE5F3D1, 0xFF162618)                                                     \
    X(mediaFrame, 0xFFA0D0A5, 0x2E39FF14)                                                          \
    X(cardFill, 0xFFFFFFFF, 0xFF1E1E1E)                                                            \
    X(cardBorder, 0xFFA8D4CC, 0x12FFFFFF)                                                          \
    X(rowActive, 0xFFF0FAF6, 0xFF1A1A1A)                                                           \
    X(fieldFill, 0xFFFFFFFF, 0xFF1A1A1A)                                                           \
    X(fieldBorder, 0xFFA8D4CC, 0x1AFFFFFF)                                                         \
    X(settingsFieldFill, 0xFFEBEBEB, 0xFF242424)                                                   \
    X(settingsFieldBorder, 0xFFD0D0D0, 0xFF444444)                                                 \
    X(settingsFieldText, 0xFF757575, 0xFF888888)                                                   \
    X(scrollThumb, 0xFFA8C8BC, 0xFF444444)                                                         \
    X(sectionBottom, 0xFFECF6F4, 0xFF1A1A1A)                                                       \
    X(sectionBorder, 0xFFA8D0D0, 0x1AFFFFFF)                                                       \
    X(sectionTop, 0xFFF6FCFA, 0xFF1E1E1E)                                                          \
    X(desktopTop, 0xFFD0E4D0, 0xFF121212)                                                          \
    X(desktopMid, 0xFFB8D4B8, 0xFF121212)                                                          \
    X(desktopBottom, 0xFFA0C4A0, 0xFF0A0A0A)                                                       \
    X(backdrop, 0xFF88C0B0, 0xFF2A2A2A)                                                            \
    X(glossBorder, 0xFF589008, 0xFF39FF14)                                                         \
    X(onAccent, 0xFFFFFFFF, 0xFFFFFFFF)                                                            \
    X(promoTop, 0xFFFFFEF8, 0xFF1A1A1A)                                                            \
    X(promoBottom, 0xFFF2FAEC, 0xFF121212)                                                         \
    X(plainTop, 0xFFFAFFF6, 0xFF1E1E1E)                                                            \
    X(plainBottom, 0xFFE4F2E8, 0xFF1A1A1A)

// One box shadow: colour, offset, blur radius and spread in logical pixels.
struct UlvoShadow {
    // The alpha channel carries the strength: windowShadow() uses 0x24, which is 36 of 255 or
    // about 14 percent.
    QColor color;
    // Positive y points down, so the window shadow's (0, 6) drops it six pixels below the box.
    QPointF offset;
    qreal blurRadius = 0;
    qreal spread = 0;
    // Blur radius and spread are compared exactly, without a tolerance.
    bool operator==(const UlvoShadow &) const = default;
};

// The colour palette of the client's look; one light and one dark constant.
struct UlvoColors {
// Turns each list entry into a public QColor member. A new entry in the list therefore gets its
// member, both palette values, its name, its index and its place in the count without further
// edits, but inserting it in the middle shifts the index of the fields after it. memberColors
// stands outside the list, so indexed access does not reach it and code such as lerpColors() has
// to handle it separately.
#define ULVO_DECLARE_FIELD(name, light, dark) QColor name;
    ULVO_COLOR_FIELDS(ULVO_DECLARE_FIELD)
#undef ULVO_DECLARE_FIELD
    QList<QColor> memberColors;

    // Returns a reference to one shared constant. Copy it before changing a field.
    static const UlvoColors &light();
    static const UlvoColors &dark();

    // Names of the colour fields in declaration order, and access by index, so that code
    // which must treat every field alike (the blend, tests) cannot miss one.
    static const QList<const char *> &colorFieldNames();
    // The body follows the struct, so the count can be used in constant expressions only after
    // that point.
    static constexpr int colorFieldCount();
    // Index 0 is surfaceLowest and 1 is tone2, up to colorFieldCount() - 1. This writable overload
    // is how lerpColors() fills its result.
    QColor &colorField(int index);
    const QColor &colorField(int index) const;

    // Gradients are built for a box; the stops follow the box's top and bottom.
    QLinearGradient desktopBg(const QRectF &box) const;
    // Three stops with the middle one at 0.38: in a box from y = 0 to 100 the glossMid colour sits
    // at y = 38.
    QLinearGradient gradient(const QRectF &box) const;
    // The middle stop lies at 0.55, so a 20 pixel high box reaches titleMid at 11 pixels. In the
    // dark palette the middle and bottom colours are equal, which leaves the part below that stop
    // flat.
    QLinearGradient gradTitle(const QRectF &box) const;
    QLinearGradient gradSidebar(const QRectF &box) const;
    // The white is fixed in the code and not taken from a field, so both palettes give the same
    // highlight.
    QList<UlvoShadow> glossyHighlight() const;
    // Uses a fixed colour too, so blending palettes does not alter the shadow.
    UlvoShadow windowShadow() const;
    // The flag is not derived from the object, so it must agree with the palette the method is
    // called on. Dark returns cardBorder as it is. Light lays accent at 35 percent over border:
    // red 120 over 168 with alpha 89 gives 151, and the whole colour comes out as (151, 202, 141).
    QColor nudgeBorder(bool dark) const;
    // Needs a matching flag as well. In the light palette rowSelected (200, 230, 160) at 55
    // percent over a white surface gives (225, 241, 203).
    QColor nudgeBg(bool dark) const;

    // Covers the listed fields and memberColors, including the order and length of that list.
    // QColor also compares the colour model, so an HSV colour does not equal its RGB twin.
    bool operator==(const UlvoColors &) const = default;
};

constexpr int UlvoColors::colorFieldCount()
{
    // Each entry expands to one increment, so the loop bound in lerpColors() and the range check
    // in colorField() follow the list by themselves.
    int n = 0;
#define ULVO_COUNT_FIELD(name, light, dark) ++n;
    ULVO_COLOR_FIELDS(ULVO_COUNT_FIELD)
#undef ULVO_COUNT_FIELD
    return n;
}

// Colour helpers shared by the look's widgets.
QColor withAlpha(const QColor &c, qreal alpha);
// A colour written as 0xAARRGGBB.
inline QColor argb(quint32 v)
{
    // fromRgba() keeps the alpha byte. Constructing a QColor directly from the number would ignore
    // it and turn a faint 0x0DFFFFFF into solid white.
    return QColor::fromRgba(v);
}
// The argument order matters: top covers bottom in proportion to its own alpha. The result is not
// premultiplied, and it is opaque whenever bottom is.
QColor compositeOver(const QColor &top, const QColor &bottom);
// Channel-wise linear blend (alpha included), clamped and rounded.
QColor lerpColor(const QColor &a, const QColor &b, qreal t);
// Box-relative alignment point ((-1,-1) top-left, (1,1) bottom-right) in box coordinates.
QPointF alignmentPoint(const QRectF &box, qreal ax, qreal ay);

// With t = 0 the listed fields equal those of a, and with t = 1 those of b. The number of member
// colours follows a in both cases.
UlvoColors lerpColors(const UlvoColors &a, const UlvoColors &b, qreal t);

} // namespace morvex
