#pragma once

// The three pieces of the desktop that the desktop integration drives, each behind a small
// interface so that it can be exercised without a display: the main window's control, the tray
// icon and the taskbar's unread count. A call that returns false (or no answer) has failed.

#include <QList>
#include <QString>

#include <optional>

namespace morvex {

class DesktopWindowListener {
public:
    virtual ~DesktopWindowListener() = default;
    // The user asked to close the window while prevent-close is on.
    virtual void onWindowClose() = 0;
};

// Control of the program's main window.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    virtual bool initialise() = 0;
    // While on, a close request goes to the listener instead of closing the window.
    virtual bool setPreventClose(bool on) = 0;
    virtual std::optional<bool> isPreventClose() const = 0;
    virtual void setListener(DesktopWindowListener *listener) = 0;
    virtual bool hide() = 0;
    virtual bool show() = 0;
    virtual bool restore() = 0;
    virtual bool focus() = 0;
    virtual std::optional<bool> isVisible() const = 0;
    virtual std::optional<bool> isMinimized() const = 0;
    virtual std::optional<bool> isFocused() const = 0;
    // Closes the window for good, which ends the program.
    virtual bool destroy() = 0;
};

enum class TrayPointerEvent { LeftPressed, LeftReleased, RightPressed, RightReleased };

class TrayListener {
public:
    virtual ~TrayListener() = default;
    virtual void onTrayPointer(TrayPointerEvent event) = 0;
    virtual void onTrayMenuChosen(const QString &key) = 0;
};

// One entry of the tray's context menu; an empty key is a separator.
struct TrayMenuEntry {
    QString key;
    QString label;
    bool operator==(const TrayMenuEntry &) const = default;
};

// The icon in the notification area.
class TrayIconBackend {
public:
    virtual ~TrayIconBackend() = default;
    // Shows the tray icon for an unread count (0 to 99); the first call makes the icon appear.
    virtual bool setIcon(int count) = 0;
    virtual void setListener(TrayListener *listener) = 0;
    virtual bool setToolTip(const QString &text) = 0;
    virtual bool setContextMenu(const QList<TrayMenuEntry> &entries) = 0;
    virtual bool popUpContextMenu() = 0;
    virtual bool destroy() = 0;
    // Whether a tray host shows the icon now (it may go away while the program runs).
    virtual bool isShown() const = 0;
};

// The unread count on the program's taskbar (or launcher) entry.
class TaskbarBadge {
public:
    virtual ~TaskbarBadge() = default;
    // Shows count (1 to 99) with a description for assistive tools.
    virtual bool setOverlay(int count, const QString &description) = 0;
    virtual bool resetOverlay() = 0;
};

} // namespace morvex
