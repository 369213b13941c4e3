#pragma once

#include "presentation/widgets/ulvo_shell_view.h"

#include <QMarginsF>
#include <QRectF>

namespace morvex {

// How the signed-in window is composed at its current size.
enum class ShellComposition {
    Phone, // below 768: the drawer over the phone chat stack or the options stack
    Tablet, // 768 to 1023: framed row of roster and main pane, rail in the drawer
    Desktop, // 1024 and more: framed row with the rail column in front
    WideHandset, // shortest side below 600 and 768 or wider: no frame, no rail column
};

// What the phone window shows under its drawer.
enum class PhoneContent { None, ChatStack, SettingsStack, Landing };

// Which of the roster column's inputs are given in a layout (the rest are always given).
struct RosterColumnInputs {
    UlvoShellView view = UlvoShellView::messages;
    bool embedded = false;
    bool flushTop = false;
    bool compact = false;
    bool themeToggle = false; // onToggleTheme
    bool drawerButton = false; // onOpenRailDrawer
    bool tree = false; // treeCollapse and onToggleTreeGroup
    bool settingsNav = false; // settingsTab and onSelectSettingsTab
    bool isAdmin = false;
    bool workspace = false; // workspace, selectedItemId and onSelectWorkspace
    bool showDemoChrome = false;
    bool palette = false; // onOpenPalette
    bool operator==(const RosterColumnInputs &) const = default;
};

struct ShellLayoutInput {
    qreal width = 0;
    qreal height = 0;
    QMarginsF safeArea; // the system's insets; only left and right matter here
    UlvoShellView view = UlvoShellView::messages;
    bool isAdmin = false;
    bool showDemoChrome = false;
};

struct ShellLayout {
    ShellComposition composition = ShellComposition::Desktop;
    bool framed = false; // centred frame on the desktop gradient
    bool railColumn = false; // the rail stands in front of the row
    bool drawer = false; // the rail drawer overlay wraps the layout
    bool tabletWrappers = false; // roster dim and chat elevation
    PhoneContent phone = PhoneContent::None;
    QMarginsF rowInsets; // wide handsets keep clear of the left and right safe areas
    RosterColumnInputs roster;
    bool operator==(const ShellLayout &) const = default;
};

ShellLayout decideShellLayout(const ShellLayoutInput &in);

// The framed window: centred, 12 px from every edge, at most 1440 px wide.
QRectF shellFrameRect(qreal width, qreal height);

} // namespace morvex
