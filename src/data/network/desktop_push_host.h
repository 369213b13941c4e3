#pragma once

#include "async/task_scope.h"
#include "data/network/push_host.h"

#include <QHash>
#include <QObject>

namespace morvex {

// The desktop's end of "morvex/push": local notifications through the desktop notification
// service (org.freedesktop.Notifications on the session bus) and its activation as "tapped";
// a wake from suspend (logind) as "systemResume". Without a session bus the calls are logged and
// answered with none.
class DesktopPushHost : public QObject, public PushHost {
    Q_OBJECT
public:
    // The process-wide one: one session-bus connection and one set of shown notifications.
    static DesktopPushHost &instance();

    // busName: the session bus connection to use; the default bus when empty. Tests pass a
    // private session's connection.
    explicit DesktopPushHost(const QString &busName = {}, QObject *parent = nullptr);
    ~DesktopPushHost() override;

    QCoro::Task<QVariant> invoke(QString method, QVariant argument) override;
    void setHandler(Handler handler) override;

    bool hasNotificationService() const { return m_bus; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);
    void onPrepareForSleep(bool sleeping);

private:
    QCoro::Task<QVariant> route(QString method, QVariant argument);
    QCoro::Task<QVariant> show(QVariantMap args);
    QCoro::Task<QVariant> clear(QString jid);
    void deliver(const QString &method, const QVariant &argument);

    QString m_busName;
    bool m_bus = false;
    Handler m_handler;
    QHash<uint, QString> m_jidById; // shown notifications -> their conversation
    TaskScope m_tasks;
};

} // namespace morvex
