#pragma once

// DesktopIntegration ties the program to the desktop: closing the main window hides it to the
// tray while a tray icon is shown, the tray icon's menu shows the window again or quits, and the
// unread count appears as a numbered tray icon and on the taskbar entry. One instance lives for
// the whole process; start-up creates it and runs init() before the main window is shown.

#include "presentation/desktop_integration/desktop_platform.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace morvex {

class DesktopIntegration final : public QObject,
                                 private DesktopWindowListener,
                                 private TrayListener {
    Q_OBJECT
public:
    static constexpr int kMaxBadgeCount = 99;
    static const QString kMenuShow;
    static const QString kMenuQuit;

    using LogSink = std::function<void(const QString &line)>;

    // The log sink defaults to the program's debug log.
    DesktopIntegration(std::unique_ptr<DesktopWindow> window, std::unique_ptr<TrayIconBackend> tray,
                       std::unique_ptr<TaskbarBadge> taskbar, LogSink log = {},
                       QObject *parent = nullptr);
    ~DesktopIntegration() override;

    // The process's instance while one exists.
    static DesktopIntegration *current();

    // Once: window control, the close listener and the tray. Closing hides the window only while
    // the tray icon and its menu are up; without them closing quits as usual.
    void init();
    // The unread count on the tray icon (0 to 99) and the taskbar (1 to 99; 0 removes it).
    void setUnreadCount(int count);
    // Shows, restores and focuses the main window.
    void showWindow();
    // True while the main window is visible, not minimised and focused; true when the desktop
    // cannot tell.
    bool isWindowFocused() const;
    // The window frame follows the theme on its own here.
    void syncMacWindowTheme(bool dark) { Q_UNUSED(dark); }
    // Quits from the tray, once: the tray icon goes, then the window closes normally.
    void quit();
    // Lets the next close request close the window (an updater that quits to install).
    void allowClose();

    // The tray's menu entries in order.
    static QList<TrayMenuEntry> buildMenu();
    static QString unreadDescription(int count);

    bool isInitialised() const { return m_initialised; }
    bool isQuitting() const { return m_quitting; }
    bool trayMenuOpen() const { return m_trayMenuOpen; }
    bool trayShown() const { return m_trayShown; }
    int lastCount() const { return m_lastCount; }

    DesktopWindow &window() const { return *m_window; }

private:
    void onWindowClose() override;
    void onTrayPointer(TrayPointerEvent event) override;
    void onTrayMenuChosen(const QString &key) override;
    bool initTray();
    void defaultQuit();

    std::unique_ptr<DesktopWindow> m_window;
    std::unique_ptr<TrayIconBackend> m_tray;
    std::unique_ptr<TaskbarBadge> m_taskbar;
    LogSink m_log;
    bool m_initialised = false;
    bool m_quitting = false;
    bool m_trayMenuOpen = false;
    bool m_trayShown = false;
    int m_lastCount = 0;
};

} // namespace morvex
