#pragma once

#include <QMarginsF>

class QWidget;

namespace morvex {

// The screen facts every metric is computed from. On a desktop the paddings and the keyboard
// inset are zero; handset builds fill them from the platform.
struct ScreenMetrics {
    qreal width = 0;
    qreal height = 0;
    QMarginsF viewPadding; // covered by system chrome; not changed by the keyboard
    QMarginsF mediaPadding; // view padding with its bottom dropped to 0 while a keyboard shows
    qreal keyboardInset = 0;

    qreal shortestSide() const { return width < height ? width : height; }

    // Metrics of the widget's top-level window.
    static ScreenMetrics of(const QWidget *widget);
    static ScreenMetrics ofSize(qreal width, qreal height);
};

bool isHandsetLayout(const ScreenMetrics &m);
bool isHandsetWideLayout(const ScreenMetrics &m);
bool isCompactHandsetLayout(const ScreenMetrics &m);
bool isHandsetLayout(const QWidget *w);
bool isHandsetWideLayout(const QWidget *w);
bool isCompactHandsetLayout(const QWidget *w);

// Every padding, radius and size that changes with the screen. All pure; nothing is cached.
class UlvoLayout {
public:
    static bool phoneChatInsetPanels(const ScreenMetrics &m);
    static bool msgViewportPhoneFlat(const ScreenMetrics &m);
    static qreal phoneChromeScale(const ScreenMetrics &m);

    static qreal phoneBottomSafe(const ScreenMetrics &m);
    static qreal touchBottom(const ScreenMetrics &m);
    static QMarginsF phoneChatPanelHorizontal(const ScreenMetrics &m);
    static QMarginsF phoneFloatingMarginInsets(const ScreenMetrics &m);
    static qreal composerHorizontalPad(qreal width);

    static QMarginsF chatHeaderWrap(const ScreenMetrics &m);
    static QMarginsF chatHeaderInsets(const ScreenMetrics &m);
    static QMarginsF chatViewportWrap(const ScreenMetrics &m);
    static QMarginsF chatViewportPanelWrap(const ScreenMetrics &m);
    static qreal phoneChatPanelRadiusOf(const ScreenMetrics &m);
    static QMarginsF msgListPadding(const ScreenMetrics &m);
    static qreal phoneChatContentWidth(const ScreenMetrics &m);
    static qreal phoneMsgBubbleMaxWidth(const ScreenMetrics &m, bool outgoing);
    static qreal phoneMediaMaxWidth(const ScreenMetrics &m);
    static qreal msgHoverReserve(qreal width);
    static qreal msgRowGroupStartMargin(qreal width);
    static QMarginsF msgRowInsets(bool groupStart, bool grouped, qreal width);
    static QMarginsF composerFootPadding(const ScreenMetrics &m);
    static QMarginsF phoneChatFloatInsets(const ScreenMetrics &m);
    static qreal composerBelowTyping(const ScreenMetrics &m);
    static qreal composerCornerRadius(const ScreenMetrics &m);
    static qreal phoneFloatingRadiusOf(const ScreenMetrics &m);
    static qreal phoneSendSizeOf(const ScreenMetrics &m);
    static qreal touchTapSize(const ScreenMetrics &m);
    static QMarginsF sidebarHorizontal(const ScreenMetrics &m);
    static qreal handsetRosterPanelWidth(const ScreenMetrics &m);
    static QMarginsF phoneRosterFloatInsets(const ScreenMetrics &m);
    static qreal phoneStatusPillHeightOf(const ScreenMetrics &m);
    static qreal rosterPanelTopInset(const ScreenMetrics &m);
    static qreal railTopInset(const ScreenMetrics &m);
    static qreal railBottomInset(const ScreenMetrics &m);

    // Width classes of larger screens.
    static bool isPhoneWidth(qreal width) { return width < 768; }
    static bool isTabletWidth(qreal width) { return width >= 768 && width < 1024; }
    static bool isDesktopWidth(qreal width) { return width >= 1024; }
};

} // namespace morvex
