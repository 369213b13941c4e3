#pragma once

// MorvexPush: the process-wide bridge to the host's notifications over the "morvex/push"
// channel. Outward it says "ready", clears a conversation's notifications and shows local ones;
// inward it takes taps, replies, read syncs done elsewhere, and requests to resume, to sync in
// the background and to flush the outbox. Taps, replies and read syncs that arrive before anybody
// listens are kept and handed over when a listener is set. Everything is static: one bridge per
// process, re-bound by the application frame for each login and torn down at sign-out.

#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class PushHost;
class Scheduler;

namespace xmpp {
class Logger;
}

class MorvexPush {
public:
    using TapListener = std::function<void(const QString &jid)>;
    using ReplyListener = std::function<void(const QString &jid, const QString &text)>;
    using ReadSyncListener = std::function<void(const QString &jid, int badge)>;
    using Hook = std::function<QCoro::Task<void>()>;

    static constexpr std::chrono::milliseconds kHookWait {15000};
    static constexpr std::chrono::milliseconds kHookPoll {300};

    MorvexPush() = delete;

    // The host end (the desktop one when none was set before first use). The bridge does not
    // own it; it must outlive the bridge's use.
    static void setHost(PushHost *host);
    static void setScheduler(Scheduler *scheduler); // Scheduler::system() when null
    static void setLogger(std::shared_ptr<xmpp::Logger> logger); // qWarning() when null

    // Outward calls. A host's error answer is logged and swallowed; any other failure reaches the
    // caller.
    static QCoro::Task<void> clearChat(QString jid);
    static QCoro::Task<void> showLocal(QString title, QString body, QString jid, QString id);
    // The notification text of a message.
    static QString previewBody(const std::optional<QString> &body,
                               const std::optional<QString> &mime);

    // Listeners replay what was buffered for them, oldest first; a listener that throws ends the
    // replay and the call, and the entries not yet handed over are lost.
    static void listenTaps(TapListener listener);
    static void listenReplies(ReplyListener listener);
    static void listenReadSync(ReadSyncListener listener);
    static void listenSystemResume(Hook hook);
    static void listenBackgroundSync(Hook hook);
    static void listenOutboxFlush(Hook hook);
    // Sign-out: removes every listener and hook, so that nothing reaches the signed-out
    // account's objects. Calls that arrive later are buffered (or wait) for the next login.
    static void teardown();

    // Installs the inward handler once per process, then says "ready" without waiting.
    static void ensureHandler();

    // Without effect on this platform.
    static void setBadge(int count);
    static void setAppActive();
    static void storeNseKeys(const QString &first, const QString &second);
    static QCoro::Task<QStringList> takePendingRemoteReads();
    static QCoro::Task<QList<QVariantMap>> takePushInbox();
    static QCoro::Task<std::optional<QString>> ensureToken();
    static bool apnsUsesSandbox();

    // The push IQs of stanzas/push.h, addressed to the own server (no "to"); the *Iq forms are
    // their text.
    static xmpp::XmlElement registerRequest(const QString &id, const QString &token, bool sandbox);
    static QString registerIq(const QString &id, const QString &token, bool sandbox);
    static QString syncReadIq(int badge, const QString &jid, const QString &id);
    static QString xmlAttr(const QString &text);

    // The inward handler: answers none, or throws PushChannelError for an argument of the wrong
    // kind (the host gets an error answer).
    static QCoro::Task<QVariant> handleCall(QString method, QVariant argument);

    // Tests: forgets every listener, hook, buffer, the host and the installed handler.
    static void resetForTesting();
    static int pendingTapCount();
    static int pendingReplyCount();
    static int pendingReadSyncCount();
};

} // namespace morvex
