/*
 * Keeps the listeners and tells them the backend's events in the order they were added. The notify
 * methods share each(), which walks a copy of the list. Listeners are held as plain pointers, so
 * one must be removed before it is destroyed.
 */
#include "services/updater/updater_backend.h"

namespace morvex {

void UpdaterBackend::addListener(UpdaterListener *listener)
{
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void UpdaterBackend::removeListener(UpdaterListener *listener)
{
    m_listeners.removeAll(listener);
}

template<typename F> void UpdaterBackend::each(F f)
{
    // A listener may remove itself (or another) while it is told.
    const QList<UpdaterListener *> listeners = m_listeners;
    for (UpdaterListener *l : listeners) {
        // If A removes B while being told, B is still in the copy but is skipped here.
        if (m_listeners.contains(l))
            f(l);
    }
}

void UpdaterBackend::notifyError(const QString &message)
{
    each([&](UpdaterListener *l) { l->onUpdaterError(message); });
}

void UpdaterBackend::notifyChecking()
{
    each([](UpdaterListener *l) { l->onCheckingForUpdate(); });
}

void UpdaterBackend::notifyAvailable()
{
    each([](UpdaterListener *l) { l->onUpdateAvailable(); });
}

void UpdaterBackend::notifyNotAvailable()
{
    each([](UpdaterListener *l) { l->onUpdateNotAvailable(); });
}

void UpdaterBackend::notifyBeforeQuit()
{
    each([](UpdaterListener *l) { l->onBeforeQuitForUpdate(); });
}

} // namespace morvex
