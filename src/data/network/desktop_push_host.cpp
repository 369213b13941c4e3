/*
 * Shows and closes desktop notifications over D-Bus and turns the signals that come back into
 * calls to one handler. Outward calls enter at invoke and go through route to show or clear; the
 * id that the service answers is stored with its conversation in m_jidById. That map ties the two
 * directions together: clear picks from it what to close, and a tap is passed on only if its id is
 * found there. Inward calls go through deliver to runInward and are not waited for.
 */
#include "data/network/desktop_push_host.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace morvex {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A detached inward call: its answer (or error) matters only to the caller of the host.
QCoro::Task<void> runInward(PushHost::Handler handler, QString method, QVariant argument)
{
    // Nobody awaits this task, so a failure has to end here. The handler was taken by value: the
    // copy in the coroutine's frame stays alive even if setHandler replaces the original during
    // the call.
    try {
        co_await handler(method, std::move(argument));
    } catch (const std::exception &e) {
        qWarning().noquote()
            << QStringLiteral("[push] %1 was refused: %2").arg(method, QString::fromUtf8(e.what()));
    }
}

} // namespace

DesktopPushHost &DesktopPushHost::instance()
{
    static DesktopPushHost host;
    return host;
}

DesktopPushHost::DesktopPushHost(const QString &busName, QObject *parent)
    : QObject(parent), m_busName(busName)
{
    // Only an existing session: the default bus would otherwise try to launch one.
    const bool haveSession =
        !busName.isEmpty() || !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    if (haveSession) {
        QDBusConnection bus =
            busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName);
        // Decided once, here: a bus that appears later is not picked up, and show and clear go on
        // answering without it.
        m_bus = bus.isConnected();
        if (m_bus) {
            // A connection by text takes the D-Bus signature from the slot's parameter types, so
            // the slots must keep uint and QString or the signal no longer matches.
            bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
            bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
        }
    }
    // Independent of the session bus: a wake is reported even where no notification can be shown.
    // With a named bus this is skipped, so a private session does not hear the machine's own sleep
    // signals.
    if (busName.isEmpty() && QDBusConnection::systemBus().isConnected()) {
        QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(onPrepareForSleep(bool)));
    }
}

// m_tasks is the last member declared and so is destroyed first, while m_jidById and m_handler
// still exist.
DesktopPushHost::~DesktopPushHost() = default;

void DesktopPushHost::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

QCoro::Task<QVariant> DesktopPushHost::invoke(QString method, QVariant argument)
{
    // A host that goes while a call waits answers it with none, as without a session bus.
    return answerWhenClosed(route(std::move(method), std::move(argument)), QVariant());
}

QCoro::Task<QVariant> DesktopPushHost::route(QString method, QVariant argument)
{
    if (method == QLatin1String("ready"))
        co_return QVariant();
    if (method == QLatin1String("showLocal"))
        co_return co_await guarded(m_tasks, show(argument.toMap()));
    if (method == QLatin1String("clearChat"))
        co_return co_await guarded(m_tasks, clear(argument.toString()));
    // The bridge's invokeLogged catches this type and logs its code and message.
    throw PushChannelError(QStringLiteral("unimplemented"),
                           QStringLiteral("no method %1 on this host").arg(method));
}

QCoro::Task<QVariant> DesktopPushHost::show(QVariantMap args)
{
    const QString jid = args.value(QStringLiteral("jid")).toString();
    // The caller cannot tell this case from a shown notification: both answer with none.
    if (!m_bus) {
        // No text of the message here: it must not reach a log.
        qInfo().noquote() << QStringLiteral("[push] no desktop notification service; "
                                            "notification for %1 not shown")
                                 .arg(jid);
        co_return QVariant();
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    // In the arguments below, 0 asks for a new notification instead of replacing one, and -1
    // leaves the display time to the service. The action key "default" must stay the one that
    // onActionInvoked compares with.
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // The body may be read as markup by the notification service: a peer's text stays text.
    call << QStringLiteral("Morvex") << uint(0) << QString()
         << args.value(QStringLiteral("title")).toString()
         << args.value(QStringLiteral("body")).toString().toHtmlEscaped()
         << QStringList {QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
    QDBusConnection bus =
        m_busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(m_busName);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    co_await guarded(m_tasks, qCoro(watcher, &QDBusPendingCallWatcher::finished));
    // The deletion waits for the event loop, so the watcher can still be read on the next line.
    watcher->deleteLater();
    QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError())
        throw PushChannelError(reply.error().name(), reply.error().message());
    // The service chooses the id, so the entry can be made only after its answer.
    m_jidById.insert(reply.value(), jid);
    co_return QVariant();
}

QCoro::Task<QVariant> DesktopPushHost::clear(QString jid)
{
    if (!m_bus)
        co_return QVariant();
    // The ids are gathered first, because removing entries inside the loop would invalidate its
    // iterator. With 7 and 9 for one JID and 8 for another, clearing the first closes 7 and 9.
    QList<uint> ids;
    for (auto it = m_jidById.cbegin(); it != m_jidById.cend(); ++it) {
        // The empty JID (sign-out) clears everything.
        if (jid.isEmpty() || it.value() == jid)
            ids.append(it.key());
    }
    QDBusConnection bus =
        m_busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(m_busName);
    for (const uint id : ids) {
        // Removed before the service is asked, so a tap that still arrives for this id is ignored.
        // The answer to the request is not waited for.
        m_jidById.remove(id);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("CloseNotification"));
        call << id;
        bus.asyncCall(call);
    }
    co_return QVariant();
}

void DesktopPushHost::deliver(const QString &method, const QVariant &argument)
{
    // Without a handler the call is dropped here, not kept.
    if (m_handler)
        runInward(m_handler, method, argument);
}

void DesktopPushHost::onActionInvoked(uint id, const QString &action)
{
    // The signal can also tell of other applications' notifications; an id that show did not store
    // is passed over. The entry stays until the service reports the notification closed.
    const auto it = m_jidById.constFind(id);
    if (it == m_jidById.constEnd() || action != QLatin1String("default"))
        return;
    deliver(QStringLiteral("tapped"), QVariant(*it));
}

void DesktopPushHost::onNotificationClosed(uint id, uint)
{
    m_jidById.remove(id);
}

void DesktopPushHost::onPrepareForSleep(bool sleeping)
{
    // The signal comes twice: with true before the suspend and with false after the wake.
    if (!sleeping)
        deliver(QStringLiteral("systemResume"), QVariant());
}

} // namespace morvex
