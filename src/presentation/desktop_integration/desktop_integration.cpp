#include "presentation/desktop_integration/desktop_integration.h"

#include "presentation/i18n/app_localizations.h"

#include <QDebug>

#include <algorithm>

namespace morvex {

namespace {
DesktopIntegration *g_currentIntegration = nullptr;
} // namespace

const QString DesktopIntegration::kMenuShow = QStringLiteral("show");
const QString DesktopIntegration::kMenuQuit = QStringLiteral("quit");

DesktopIntegration::DesktopIntegration(std::unique_ptr<DesktopWindow> window,
                                       std::unique_ptr<TrayIconBackend> tray,
                                       std::unique_ptr<TaskbarBadge> taskbar, LogSink log,
                                       QObject *parent)
    : QObject(parent), m_window(std::move(window)), m_tray(std::move(tray)),
      m_taskbar(std::move(taskbar)), m_log(std::move(log))
{
    if (!m_log)
        m_log = [](const QString &line) { qInfo().noquote() << line; };
    g_currentIntegration = this;
}

DesktopIntegration::~DesktopIntegration()
{
    if (g_currentIntegration == this)
        g_currentIntegration = nullptr;
    m_window->setListener(nullptr);
    m_tray->setListener(nullptr);
}

DesktopIntegration *DesktopIntegration::current()
{
    return g_currentIntegration;
}

QList<TrayMenuEntry> DesktopIntegration::buildMenu()
{
    const AppLocalizations &t = AppLocalizations::of();
    return {{kMenuShow, t.trayShowWindow()}, {QString(), QString()}, {kMenuQuit, t.trayQuit()}};
}

QString DesktopIntegration::unreadDescription(int count)
{
    return AppLocalizations::of().trayUnreadDescription().arg(count);
}

void DesktopIntegration::init()
{
    if (m_initialised)
        return;
    m_initialised = true;
    if (!m_window->initialise())
        return;
    m_window->setListener(this);
    m_trayShown = initTray();
    // Without a tray icon a hidden window could not be brought back or quit: close quits then.
    if (m_trayShown)
        m_window->setPreventClose(true);
}

bool DesktopIntegration::initTray()
{
    if (!m_tray->setIcon(0))
        return false;
    m_tray->setListener(this);
    if (!m_tray->setToolTip(AppLocalizations::of().trayToolTip()) ||
        !m_tray->setContextMenu(buildMenu())) {
        m_log(QStringLiteral("[desktop] tray init failed"));
        return false;
    }
    return true;
}

void DesktopIntegration::setUnreadCount(int count)
{
    if (!m_initialised)
        return;
    count = std::clamp(count, 0, kMaxBadgeCount);
    if (count == m_lastCount)
        return;
    m_lastCount = count;
    if (count > 0)
        m_taskbar->setOverlay(count, unreadDescription(count));
    else
        m_taskbar->resetOverlay();
    if (m_trayShown)
        m_tray->setIcon(count);
}

void DesktopIntegration::showWindow()
{
    if (!m_window->show())
        return;
    if (!m_window->restore())
        return;
    m_window->focus();
}

bool DesktopIntegration::isWindowFocused() const
{
    const std::optional<bool> visible = m_window->isVisible();
    if (!visible)
        return true;
    if (!*visible)
        return false;
    const std::optional<bool> minimized = m_window->isMinimized();
    if (!minimized)
        return true;
    if (*minimized)
        return false;
    return m_window->isFocused().value_or(true);
}

void DesktopIntegration::onWindowClose()
{
    if (!m_window->isPreventClose().value_or(false))
        return;
    // A tray host that has gone away leaves no way back to a hidden window: quit instead.
    if (!m_tray->isShown()) {
        quit();
        return;
    }
    m_window->hide();
}

void DesktopIntegration::onTrayPointer(TrayPointerEvent event)
{
    switch (event) {
    case TrayPointerEvent::LeftPressed:
        // The press that closes the open menu does nothing else.
        if (m_trayMenuOpen) {
            m_trayMenuOpen = false;
            return;
        }
        showWindow();
        return;
    case TrayPointerEvent::RightPressed:
        m_trayMenuOpen = true;
        m_tray->popUpContextMenu();
        return;
    case TrayPointerEvent::LeftReleased:
    case TrayPointerEvent::RightReleased:
        return;
    }
}

void DesktopIntegration::onTrayMenuChosen(const QString &key)
{
    if (key == kMenuShow)
        showWindow();
    else if (key == kMenuQuit)
        quit();
}

void DesktopIntegration::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_tray->destroy();
    m_trayShown = false;
    defaultQuit();
}

void DesktopIntegration::defaultQuit()
{
    m_window->setPreventClose(false);
    m_window->destroy();
}

void DesktopIntegration::allowClose()
{
    m_window->setPreventClose(false);
}

} // namespace morvex
