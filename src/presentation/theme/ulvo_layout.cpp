#include "presentation/theme/ulvo_layout.h"

#include <QWidget>

#include <algorithm>

namespace morvex {

namespace {

bool hasInset(const ScreenMetrics &m)
{
    return UlvoLayout::phoneChatInsetPanels(m);
}

bool wide(const ScreenMetrics &m)
{
    return isHandsetWideLayout(m);
}

qreal sc(const ScreenMetrics &m)
{
    return UlvoLayout::phoneChromeScale(m);
}

} // namespace

ScreenMetrics ScreenMetrics::of(const QWidget *widget)
{
    const QWidget *top = widget ? widget->window() : nullptr;
    if (!top)
        return {};
    return ofSize(top->width(), top->height());
}

ScreenMetrics ScreenMetrics::ofSize(qreal width, qreal height)
{
    ScreenMetrics m;
    m.width = width;
    m.height = height;
    return m;
}

bool isHandsetLayout(const ScreenMetrics &m)
{
    return m.shortestSide() < 600;
}

bool isHandsetWideLayout(const ScreenMetrics &m)
{
    return isHandsetLayout(m) && m.width >= 768;
}

bool isCompactHandsetLayout(const ScreenMetrics &m)
{
    return isHandsetLayout(m) && m.shortestSide() <= 375;
}

bool isHandsetLayout(const QWidget *w)
{
    return isHandsetLayout(ScreenMetrics::of(w));
}

bool isHandsetWideLayout(const QWidget *w)
{
    return isHandsetWideLayout(ScreenMetrics::of(w));
}

bool isCompactHandsetLayout(const QWidget *w)
{
    return isCompactHandsetLayout(ScreenMetrics::of(w));
}

bool UlvoLayout::phoneChatInsetPanels(const ScreenMetrics &m)
{
    return isHandsetLayout(m) && !isHandsetWideLayout(m);
}

bool UlvoLayout::msgViewportPhoneFlat(const ScreenMetrics &m)
{
    return isHandsetLayout(m) && !phoneChatInsetPanels(m);
}

qreal UlvoLayout::phoneChromeScale(const ScreenMetrics &m)
{
    if (!isHandsetLayout(m))
        return 1.0;
    return std::clamp(m.width / 390.0, 0.88, 1.12);
}

qreal UlvoLayout::phoneBottomSafe(const ScreenMetrics &m)
{
    return m.viewPadding.bottom() > 0 ? m.viewPadding.bottom() : 8.0;
}

qreal UlvoLayout::touchBottom(const ScreenMetrics &m)
{
    return std::max(m.keyboardInset, phoneBottomSafe(m) + 8.0);
}

QMarginsF UlvoLayout::phoneChatPanelHorizontal(const ScreenMetrics &m)
{
    if (!hasInset(m))
        return {};
    const qreal s = sc(m);
    return QMarginsF(m.viewPadding.left() + 14 * s, 0, 14 * s + m.viewPadding.right(), 0);
}

QMarginsF UlvoLayout::phoneFloatingMarginInsets(const ScreenMetrics &m)
{
    const qreal s = sc(m);
    return QMarginsF(m.viewPadding.left() + 14 * s, 0, 14 * s + m.viewPadding.right(),
                     touchBottom(m));
}

qreal UlvoLayout::composerHorizontalPad(qreal width)
{
    if (width < 768)
        return 0;
    if (width < 1024)
        return 12;
    return 20;
}

QMarginsF UlvoLayout::chatHeaderWrap(const ScreenMetrics &m)
{
    if (hasInset(m)) {
        const QMarginsF h = phoneChatPanelHorizontal(m);
        const qreal s = sc(m);
        return QMarginsF(h.left(), 8 * s, h.right(), 6 * s);
    }
    if (wide(m) || m.width >= 768)
        return QMarginsF(12, 8, 12, 0);
    return {};
}

QMarginsF UlvoLayout::chatHeaderInsets(const ScreenMetrics &m)
{
    if (hasInset(m)) {
        const qreal s = sc(m);
        return QMarginsF(8 * s, 0, 8 * s, 0);
    }
    if (wide(m))
        return QMarginsF(12, 0, 12, 0);
    const qreal side =
        (m.width >= 768 ? 20 : 14) + std::max(m.mediaPadding.left(), m.mediaPadding.right());
    return QMarginsF(side, 0, side, 0);
}

QMarginsF UlvoLayout::chatViewportWrap(const ScreenMetrics &m)
{
    if (hasInset(m))
        return chatViewportPanelWrap(m);
    if (wide(m) || m.width >= 768)
        return QMarginsF(12, 8, 12, 8);
    return {};
}

QMarginsF UlvoLayout::chatViewportPanelWrap(const ScreenMetrics &m)
{
    if (!hasInset(m))
        return {};
    QMarginsF h = phoneChatPanelHorizontal(m);
    h.setBottom(6 * sc(m));
    return h;
}

qreal UlvoLayout::phoneChatPanelRadiusOf(const ScreenMetrics &m)
{
    return 10 * sc(m);
}

QMarginsF UlvoLayout::msgListPadding(const ScreenMetrics &m)
{
    if (hasInset(m)) {
        const qreal s = sc(m);
        return QMarginsF(12 * s, 8, 12 * s, 8);
    }
    if (wide(m))
        return QMarginsF(20, 8, 20, 10);
    return QMarginsF(m.viewPadding.left() + 20, 8, 20 + m.viewPadding.right(), 10);
}

qreal UlvoLayout::phoneChatContentWidth(const ScreenMetrics &m)
{
    if (hasInset(m)) {
        const QMarginsF h = phoneChatPanelHorizontal(m);
        return m.width - h.left() - h.right() - 2 * 12 * sc(m);
    }
    if (wide(m))
        return m.width - 261;
    return m.width;
}

qreal UlvoLayout::phoneMsgBubbleMaxWidth(const ScreenMetrics &m, bool outgoing)
{
    const qreal base = std::clamp(phoneChatContentWidth(m) - 48, 80.0, 9999.0);
    return outgoing ? base * 0.92 : base;
}

qreal UlvoLayout::phoneMediaMaxWidth(const ScreenMetrics &m)
{
    return std::clamp(phoneMsgBubbleMaxWidth(m, false), 0.0, 320 * sc(m));
}

qreal UlvoLayout::msgHoverReserve(qreal width)
{
    return width >= 768 ? 48 : 0;
}

qreal UlvoLayout::msgRowGroupStartMargin(qreal width)
{
    return width >= 768 ? 10 : 8;
}

QMarginsF UlvoLayout::msgRowInsets(bool groupStart, bool grouped, qreal width)
{
    qreal top;
    if (groupStart)
        top = width >= 768 ? 6 : 4;
    else
        top = (grouped && width >= 768) ? 1 : 2;
    return QMarginsF(0, top, 0, 2);
}

QMarginsF UlvoLayout::composerFootPadding(const ScreenMetrics &m)
{
    if (isHandsetLayout(m))
        return phoneChatFloatInsets(m);
    const qreal pad = composerHorizontalPad(m.width);
    return QMarginsF(m.mediaPadding.left() + pad, 0, pad + m.mediaPadding.right(), 8);
}

QMarginsF UlvoLayout::phoneChatFloatInsets(const ScreenMetrics &m)
{
    if (wide(m))
        return QMarginsF(12, 0, m.mediaPadding.right() + 12, m.mediaPadding.bottom() + 6);
    return phoneFloatingMarginInsets(m);
}

qreal UlvoLayout::composerBelowTyping(const ScreenMetrics &m)
{
    const qreal safe = m.viewPadding.bottom() > 0 ? m.viewPadding.bottom() : 8.0;
    return std::max(composerFootPadding(m).bottom(), safe);
}

qreal UlvoLayout::composerCornerRadius(const ScreenMetrics &m)
{
    return hasInset(m) ? phoneFloatingRadiusOf(m) : 8.0;
}

qreal UlvoLayout::phoneFloatingRadiusOf(const ScreenMetrics &m)
{
    return 22 * sc(m);
}

qreal UlvoLayout::phoneSendSizeOf(const ScreenMetrics &m)
{
    return 36 * sc(m);
}

qreal UlvoLayout::touchTapSize(const ScreenMetrics &m)
{
    return hasInset(m) ? 44 : 32;
}

QMarginsF UlvoLayout::sidebarHorizontal(const ScreenMetrics &m)
{
    const qreal l = m.mediaPadding.left();
    const qreal r = m.mediaPadding.right();
    if (hasInset(m)) {
        const qreal s = sc(m);
        return QMarginsF(l + 14 * s, 0, 14 * s + r, 0);
    }
    if (wide(m))
        return QMarginsF(l + 8, 0, 8, 0);
    const qreal a = m.width >= 768 ? 8 : 14;
    return QMarginsF(l + a, 0, a + r, 0);
}

qreal UlvoLayout::handsetRosterPanelWidth(const ScreenMetrics &m)
{
    return wide(m) ? 260 : 0;
}

QMarginsF UlvoLayout::phoneRosterFloatInsets(const ScreenMetrics &m)
{
    if (wide(m))
        return QMarginsF(m.mediaPadding.left() + 8, 0, 8, m.mediaPadding.bottom() + 8);
    return phoneFloatingMarginInsets(m);
}

qreal UlvoLayout::phoneStatusPillHeightOf(const ScreenMetrics &m)
{
    return 56 * sc(m);
}

qreal UlvoLayout::rosterPanelTopInset(const ScreenMetrics &m)
{
    const qreal s = sc(m);
    const bool compact = isCompactHandsetLayout(m);
    if (hasInset(m))
        return (compact ? 16 : 8) * s;
    if (wide(m))
        return (compact ? 26 : 8) * s;
    return 0;
}

qreal UlvoLayout::railTopInset(const ScreenMetrics &m)
{
    const qreal s = sc(m);
    const bool compact = isCompactHandsetLayout(m);
    if (hasInset(m))
        return (compact ? 28 : 20) * s;
    if (wide(m))
        return (compact ? 38 : 20) * s;
    return 20;
}

qreal UlvoLayout::railBottomInset(const ScreenMetrics &m)
{
    return isHandsetLayout(m) ? touchBottom(m) : 12;
}

} // namespace morvex
