#pragma once

// The desktop pieces of this platform: the main window as a QWidget, the tray icon as a
// QSystemTrayIcon with a QMenu, and the unread count on a launcher that follows the
// launcher-entry signal on the session bus (none without a session bus).

#include "presentation/desktop_integration/desktop_platform.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace morvex {

class WidgetDesktopWindow final : public QObject, public DesktopWindow {
    Q_OBJECT
public:
    explicit WidgetDesktopWindow(QWidget *window = nullptr);
    ~WidgetDesktopWindow() override;
    // The window to control; initialise() fails until one is bound.
    void bind(QWidget *window);
    QWidget *widget() const { return m_window; }

    bool initialise() override;
    bool setPreventClose(bool on) override;
    std::optional<bool> isPreventClose() const override;
    void setListener(DesktopWindowListener *listener) override { m_listener = listener; }
    bool hide() override;
    bool show() override;
    bool restore() override;
    bool focus() override;
    std::optional<bool> isVisible() const override;
    std::optional<bool> isMinimized() const override;
    std::optional<bool> isFocused() const override;
    bool destroy() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    bool m_initialised = false;
    bool m_preventClose = false;
    DesktopWindowListener *m_listener = nullptr;
};

class QtTrayIcon final : public QObject, public TrayIconBackend {
    Q_OBJECT
public:
    QtTrayIcon();
    ~QtTrayIcon() override;

    bool setIcon(int count) override;
    void setListener(TrayListener *listener) override { m_listener = listener; }
    bool setToolTip(const QString &text) override;
    bool setContextMenu(const QList<TrayMenuEntry> &entries) override;
    bool popUpContextMenu() override;
    bool destroy() override;
    bool isShown() const override;

    QSystemTrayIcon *trayIcon() const { return m_icon.get(); }
    QMenu *menu() const { return m_menu.get(); }
    int shownCount() const { return m_count; }

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    TrayListener *m_listener = nullptr;
    int m_count = -1;
};

// The count on a dock or launcher that listens to "com.canonical.Unity.LauncherEntry" updates;
// without a session bus every call fails and nothing is shown.
class LauncherTaskbarBadge final : public TaskbarBadge {
public:
    // busName: a named connection to use instead of the session bus (tests).
    explicit LauncherTaskbarBadge(QString desktopEntry = QStringLiteral("morvex.desktop"),
                                  QString busName = QString());
    bool setOverlay(int count, const QString &description) override;
    bool resetOverlay() override;

    static const QString kPath;
    static const QString kInterface;

private:
    bool send(int count, bool visible);
    QString m_appUri;
    QString m_busName;
};

} // namespace morvex
