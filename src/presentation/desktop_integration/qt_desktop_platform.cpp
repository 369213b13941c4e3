#include "presentation/desktop_integration/qt_desktop_platform.h"

#include "presentation/desktop_integration/badge_icons.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QSystemTrayIcon>

namespace morvex {

// ---- WidgetDesktopWindow ----

WidgetDesktopWindow::WidgetDesktopWindow(QWidget *window)
{
    bind(window);
}

WidgetDesktopWindow::~WidgetDesktopWindow()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void WidgetDesktopWindow::bind(QWidget *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window && m_initialised)
        m_window->installEventFilter(this);
}

bool WidgetDesktopWindow::initialise()
{
    if (!m_window)
        return false;
    if (!m_initialised)
        m_window->installEventFilter(this);
    m_initialised = true;
    return true;
}

bool WidgetDesktopWindow::setPreventClose(bool on)
{
    if (!m_initialised)
        return false;
    m_preventClose = on;
    return true;
}

std::optional<bool> WidgetDesktopWindow::isPreventClose() const
{
    if (!m_initialised)
        return std::nullopt;
    return m_preventClose;
}

bool WidgetDesktopWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        if (m_listener)
            m_listener->onWindowClose();
        if (m_preventClose) {
            event->ignore();
            return true;
        }
        // The listener chose to quit: this close goes on (a nested close() would do nothing).
    }
    return QObject::eventFilter(watched, event);
}

bool WidgetDesktopWindow::hide()
{
    if (!m_window)
        return false;
    m_window->hide();
    return true;
}

bool WidgetDesktopWindow::show()
{
    if (!m_window)
        return false;
    m_window->show();
    return true;
}

bool WidgetDesktopWindow::restore()
{
    if (!m_window)
        return false;
    if (m_window->isMinimized())
        m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) |
                                 Qt::WindowActive);
    return true;
}

bool WidgetDesktopWindow::focus()
{
    if (!m_window)
        return false;
    m_window->raise();
    m_window->activateWindow();
    return true;
}

std::optional<bool> WidgetDesktopWindow::isVisible() const
{
    if (!m_window)
        return std::nullopt;
    return m_window->isVisible();
}

std::optional<bool> WidgetDesktopWindow::isMinimized() const
{
    if (!m_window)
        return std::nullopt;
    return m_window->isMinimized();
}

std::optional<bool> WidgetDesktopWindow::isFocused() const
{
    if (!m_window)
        return std::nullopt;
    return m_window->isActiveWindow();
}

bool WidgetDesktopWindow::destroy()
{
    if (!m_window)
        return false;
    m_preventClose = false;
    // The window's own close ends the program (after the login's teardown).
    m_window->close();
    return true;
}

// ---- QtTrayIcon ----

QtTrayIcon::QtTrayIcon() = default;

QtTrayIcon::~QtTrayIcon()
{
    if (m_icon)
        m_icon->hide();
}

bool QtTrayIcon::setIcon(int count)
{
    if (!m_icon) {
        // Without a tray host there is no icon to show, now or later.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        m_icon = std::make_unique<QSystemTrayIcon>();
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (!m_listener)
                        return;
                    if (reason == QSystemTrayIcon::Trigger)
                        m_listener->onTrayPointer(TrayPointerEvent::LeftPressed);
                    else if (reason == QSystemTrayIcon::Context)
                        m_listener->onTrayPointer(TrayPointerEvent::RightPressed);
                });
    }
    m_icon->setIcon(BadgeIcons::trayIcon(count));
    m_count = count;
    if (!m_icon->isVisible())
        m_icon->show();
    return m_icon->isVisible();
}

bool QtTrayIcon::setToolTip(const QString &text)
{
    if (!m_icon)
        return false;
    m_icon->setToolTip(text);
    return true;
}

bool QtTrayIcon::setContextMenu(const QList<TrayMenuEntry> &entries)
{
    if (!m_icon)
        return false;
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("TrayMenu"));
    for (const TrayMenuEntry &e : entries) {
        if (e.key.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *a = menu->addAction(e.label);
        a->setObjectName(e.key);
        const QString key = e.key;
        connect(a, &QAction::triggered, this, [this, key] {
            if (m_listener)
                m_listener->onTrayMenuChosen(key);
        });
    }
    m_icon->setContextMenu(menu.get());
    m_menu = std::move(menu);
    return true;
}

bool QtTrayIcon::popUpContextMenu()
{
    if (!m_icon || !m_menu)
        return false;
    // The toolkit's tray opens the context menu itself on the right click (over XEmbed it
    // pops up the QMenu, a StatusNotifier host shows the exported one): opening it here too
    // would show a second menu.
    return true;
}

bool QtTrayIcon::destroy()
{
    if (!m_icon)
        return false;
    m_icon->hide();
    return true;
}

bool QtTrayIcon::isShown() const
{
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

// ---- LauncherTaskbarBadge ----

const QString LauncherTaskbarBadge::kPath = QStringLiteral("/im/morvex/LauncherEntry");
const QString LauncherTaskbarBadge::kInterface =
    QStringLiteral("com.canonical.Unity.LauncherEntry");

LauncherTaskbarBadge::LauncherTaskbarBadge(QString desktopEntry, QString busName)
    : m_appUri(QStringLiteral("application://") + desktopEntry), m_busName(std::move(busName))
{ }

bool LauncherTaskbarBadge::setOverlay(int count, const QString &description)
{
    Q_UNUSED(description); // launchers show the number only
    return send(count, true);
}

bool LauncherTaskbarBadge::resetOverlay()
{
    return send(0, false);
}

bool LauncherTaskbarBadge::send(int count, bool visible)
{
    // Only an existing session: the default bus would otherwise try to launch one.
    if (m_busName.isEmpty() && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QDBusConnection bus =
        m_busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(m_busName);
    if (!bus.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    QVariantMap props;
    props.insert(QStringLiteral("count"), qint64(count));
    props.insert(QStringLiteral("count-visible"), visible);
    signal << m_appUri << props;
    return bus.send(signal);
}

} // namespace morvex
