/*
 * Maps a window's size, safe area and view to a ShellLayout value, without touching widgets or
 * keeping state. The phone width is tested first, then the wide handset, and whatever is left
 * becomes a framed tablet or desktop. The helpers build the roster column from a default record
 * whose switches are off, so a switch they don't name stays off.
 */
#include "presentation/shell/shell_layout.h"

#include "presentation/theme/ulvo_layout.h"

#include <algorithm>

namespace morvex {

namespace {

RosterColumnInputs phoneChatColumn(const ShellLayoutInput &in)
{
    RosterColumnInputs r;
    r.view = in.view;
    r.embedded = r.flushTop = true;
    r.themeToggle = r.drawerButton = r.tree = r.workspace = r.palette = true;
    r.showDemoChrome = in.showDemoChrome;
    return r;
}

RosterColumnInputs phoneOptionsColumn(const ShellLayoutInput &in)
{
    RosterColumnInputs r;
    r.view = UlvoShellView::settings;
    r.embedded = r.flushTop = true;
    r.themeToggle = r.drawerButton = r.settingsNav = true;
    r.isAdmin = in.isAdmin;
    return r;
}

RosterColumnInputs wideColumn(const ShellLayoutInput &in, bool tablet)
{
    const bool settings = in.view == UlvoShellView::settings;
    RosterColumnInputs r;
    r.view = in.view;
    r.compact = tablet;
    r.themeToggle = r.drawerButton = tablet;
    r.tree = r.workspace = r.palette = true;
    r.settingsNav = settings;
    // The administrator flag is passed on only in the settings view, so in other views a change of
    // it leaves the layout equal to the previous one.
    r.isAdmin = settings && in.isAdmin;
    r.showDemoChrome = in.showDemoChrome;
    return r;
}

} // namespace

ShellLayout decideShellLayout(const ShellLayoutInput &in)
{
    ShellLayout out;
    ScreenMetrics m = ScreenMetrics::ofSize(in.width, in.height);
    m.viewPadding = in.safeArea;
    // Width alone decides here, so a window of 700 x 400 is Phone although its shortest side would
    // also suit a wide handset.
    if (UlvoLayout::isPhoneWidth(in.width)) {
        out.composition = ShellComposition::Phone;
        out.drawer = true;
        if (in.view == UlvoShellView::settings) {
            out.phone = PhoneContent::SettingsStack;
            out.roster = phoneOptionsColumn(in);
        } else if (in.view == UlvoShellView::search) {
            out.phone = PhoneContent::Landing;
            out.roster = phoneChatColumn(in);
        } else {
            out.phone = PhoneContent::ChatStack;
            out.roster = phoneChatColumn(in);
        }
        return out;
    }
    const bool tabletWidth = UlvoLayout::isTabletWidth(in.width);
    out.tabletWrappers = tabletWidth;
    out.roster = wideColumn(in, tabletWidth);
    // Height counts too: 1100 x 500 is as wide as a desktop but becomes WideHandset. The column
    // and the tablet wrappers were already chosen by width and stay as they are.
    if (isHandsetWideLayout(m)) {
        out.composition = ShellComposition::WideHandset;
        out.drawer = true;
        out.rowInsets = QMarginsF(in.safeArea.left(), 0, in.safeArea.right(), 0);
        // Without the rail column the drawer is the only way to the rail (theme, settings).
        out.roster.drawerButton = true;
        return out;
    }
    out.framed = true;
    if (tabletWidth) {
        out.composition = ShellComposition::Tablet;
        out.drawer = true;
    } else {
        out.composition = ShellComposition::Desktop;
        out.railColumn = true;
    }
    return out;
}

// At width 1920 the frame is 1440 wide and starts at x = 240; at 1000 it is 976 wide and starts at
// 12. Windows smaller than the margins get a size of 0, not a negative one.
QRectF shellFrameRect(qreal width, qreal height)
{
    const qreal margin = 12;
    const qreal w = std::clamp<qreal>(width - 2 * margin, 0, 1440);
    const qreal h = std::max<qreal>(0, height - 2 * margin);
    return QRectF((width - w) / 2.0, margin, w, h);
}

} // namespace morvex
