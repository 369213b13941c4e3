#include "presentation/widgets/screen_awake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace morvex {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

QString &testBus()
{
    static QString name;
    return name;
}

QDBusConnection bus()
{
    return testBus().isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(testBus());
}

void uninhibit(uint cookie)
{
    QDBusConnection b = bus();
    if (!b.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << cookie;
    b.asyncCall(call);
}

} // namespace

void ScreenAwake::setBusForTesting(const QString &connectionName)
{
    testBus() = connectionName;
}

ScreenAwake::ScreenAwake(QString reason, QObject *parent)
    : QObject(parent), reason_(std::move(reason))
{ }

ScreenAwake::~ScreenAwake()
{
    // A reply still out is released when it arrives (its watcher outlives this object).
    held_ = false;
    release();
}

void ScreenAwake::setHeld(bool held)
{
    if (held == held_)
        return;
    held_ = held;
    if (held)
        inhibit();
    else
        release();
}

void ScreenAwake::inhibit()
{
    if (asking_ || cookie_)
        return;
    QDBusConnection b = bus();
    if (!b.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << reason_;
    asking_ = true;
    auto *watcher = new QDBusPendingCallWatcher(b.asyncCall(call));
    QPointer<ScreenAwake> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [self, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (!self) {
            if (reply.isValid())
                uninhibit(reply.value());
            return;
        }
        self->asking_ = false;
        if (!reply.isValid())
            return;
        self->cookie_ = reply.value();
        // Let go meanwhile: the screen saver may go on at once.
        if (!self->held_)
            self->release();
    });
}

void ScreenAwake::release()
{
    if (!cookie_)
        return;
    uninhibit(*cookie_);
    cookie_.reset();
}

} // namespace morvex
