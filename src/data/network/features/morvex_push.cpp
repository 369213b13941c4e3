/*
 * Joins the application's static calls and the host's inward calls over one process-wide State.
 * Outward, clearChat and showLocal pass through invokeLogged to the host. Inward, ensureHandler
 * installs handleCall on the host; it checks the arguments, then gives the event to a listener or
 * buffers it until listenAndReplay sets one. Background sync and outbox flush are not buffered:
 * they wait a limited time for their hook, while a resume without a hook is dropped. A host other
 * than the desktop one must be set before the first listen call, because the handler is installed
 * only once.
 */
#include "data/network/features/morvex_push.h"

#include "async/scheduler.h"
#include "data/network/desktop_push_host.h"
#include "data/network/push_host.h"
#include "data/network/stanzas/message.h"
#include "data/network/stanzas/push.h"
#include "xmpp/logger.h"

#include <QDebug>
#include <QPointer>

#include <cmath>
#include <limits>

namespace morvex {

namespace {

struct Reply {
    QString jid;
    QString text;
};

// The badge comes first here but second in ReadSyncListener, so initializers and listener calls
// list the two in opposite order.
struct ReadSync {
    int badge = 0;
    QString jid;
};

// Everything the bridge remembers, in one object, so that resetForTesting can restore it by one
// assignment. A pending list grows only while its listener is empty. No lock guards it, so calls
// have to come from one thread.
struct State {
    QStringList pendingTaps;
    QList<Reply> pendingReplies;
    QList<ReadSync> pendingReadSyncs;
    bool handlerInstalled = false;
    MorvexPush::TapListener tapListener;
    MorvexPush::ReplyListener replyListener;
    MorvexPush::ReadSyncListener readSyncListener;
    MorvexPush::Hook resumeHook;
    MorvexPush::Hook backgroundSyncHook;
    MorvexPush::Hook outboxFlushHook;
    PushHost *host = nullptr;
    Scheduler *scheduler = nullptr;
    std::shared_ptr<xmpp::Logger> logger;
};

State &state()
{
    static State s;
    return s;
}

PushHost &host()
{
    State &s = state();
    // The fallback is stored: the desktop host is looked up on first use, and not at all if
    // another was set before.
    if (!s.host)
        s.host = &DesktopPushHost::instance();
    return *s.host;
}

Scheduler &scheduler()
{
    State &s = state();
    return s.scheduler ? *s.scheduler : Scheduler::system();
}

void warn(const QString &line)
{
    if (const auto &l = state().logger)
        l->warning(line);
    else
        qWarning().noquote() << line;
}

bool isNone(const QVariant &v)
{
    // A key absent from a map reads as an invalid variant, so it counts as none too.
    return !v.isValid() || v.typeId() == QMetaType::Nullptr;
}

// A text where one is expected: none gives nothing, any other kind fails the call.
std::optional<QString> textArgument(const QVariant &v, const char *what)
{
    if (isNone(v))
        return std::nullopt;
    // Nothing is converted: the number 5 throws instead of becoming the text "5".
    if (v.typeId() != QMetaType::QString)
        throw PushChannelError(QStringLiteral("bad-argument"),
                               QStringLiteral("%1 must be a text").arg(QLatin1String(what)));
    return v.toString();
}

int badgeArgument(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (!ok)
            return v.toULongLong() > 0 ? std::numeric_limits<int>::max() : 0;
        // Clamped before the cast, which would otherwise cut off the high bits: 3000000000 becomes
        // 2147483647, not -1294967296.
        return int(std::clamp<qlonglong>(n, std::numeric_limits<int>::min(),
                                         std::numeric_limits<int>::max()));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // NaN has to be caught before the clamp: it compares false with both bounds and would pass
        // through to the cast.
        if (!std::isfinite(d))
            return 0;
        // Rounds toward zero: 3.9 gives 3 and -2.7 gives -2. The clamp comes before the cast,
        // since a double outside the range of int has no defined conversion; 1e12 gives
        // 2147483647.
        return int(std::clamp(std::trunc(d), double(std::numeric_limits<int>::min()),
                              double(std::numeric_limits<int>::max())));
    }
    // A missing badge or one of another kind, such as the text "5", counts as 0 and does not fail
    // the call, unlike a JID of the wrong kind.
    default:
        return 0;
    }
}

// Runs the hook to its end; failures are logged and swallowed.
QCoro::Task<void> runHookLogged(MorvexPush::Hook hook, const char *what)
{
    // handleCall does not await this task for systemResume, so a failure let through there would
    // reach nobody.
    try {
        co_await hook();
    } catch (const std::exception &e) {
        warn(QStringLiteral("[push] %1 failed: %2")
                 .arg(QLatin1String(what), QString::fromUtf8(e.what())));
    } catch (...) {
        warn(QStringLiteral("[push] %1 failed").arg(QLatin1String(what)));
    }
}

// Waits up to kHookWait for the hook to be set, then runs it to its end.
QCoro::Task<void> waitAndRunHook(MorvexPush::Hook State::*which, const char *what)
{
    // Held for the whole wait: this scheduler must stay alive until then, even if setScheduler
    // replaces it meanwhile.
    Scheduler &clock = scheduler();
    const qint64 deadline = clock.monotonicMs() + MorvexPush::kHookWait.count();
    // The state is read anew on each turn. With a poll of 300 ms, a hook set after 1000 ms is seen
    // at about 1200 ms; if none is set, the call gives up at about 15000 ms and ends without an
    // error.
    while (!(state().*which)) {
        if (clock.monotonicMs() >= deadline)
            co_return;
        co_await clock.sleep(MorvexPush::kHookPoll);
    }
    // A copy, so that a hook replaced while it runs stays alive.
    co_await runHookLogged(state().*which, what);
}

// Sets the listener, then hands it what was buffered for it, oldest first.
template<typename Listener, typename Entry, typename Deliver>
void listenAndReplay(Listener State::*listener, QList<Entry> State::*pending, Listener value,
                     Deliver deliver)
{
    State &s = state();
    // Set before ensureHandler, so that calls a host makes while the handler is being installed go
    // straight to the listener.
    s.*listener = std::move(value);
    MorvexPush::ensureHandler();
    // An empty listener leaves the buffer as it is for the next one.
    if (!(s.*listener))
        return;
    // The buffer is emptied before the first delivery, so a listener that calls a listen method
    // from inside does not get the same entries twice.
    const QList<Entry> entries = std::exchange(s.*pending, {});
    // The copy keeps the function alive if the listener replaces itself or calls teardown during
    // the loop; the remaining entries still go to this copy.
    const Listener current = s.*listener;
    for (const Entry &entry : entries)
        deliver(current, entry);
}

QCoro::Task<void> sayReady()
{
    try {
        co_await host().invoke(QStringLiteral("ready"), QVariant());
    } catch (...) {
        // The host may not care; nothing depends on the answer.
    }
}

QCoro::Task<void> invokeLogged(QString method, QVariant argument, QString failedLine)
{
    try {
        co_await host().invoke(std::move(method), std::move(argument));
    } catch (const PushChannelError &e) {
        warn(failedLine + e.code() + QLatin1Char(' ') + e.message());
    }
}

} // namespace

void MorvexPush::setHost(PushHost *h)
{
    // Null brings back the desktop host on the next use.
    state().host = h;
}

void MorvexPush::setScheduler(Scheduler *s)
{
    state().scheduler = s;
}

void MorvexPush::setLogger(std::shared_ptr<xmpp::Logger> logger)
{
    state().logger = std::move(logger);
}

QCoro::Task<void> MorvexPush::clearChat(QString jid)
{
    co_await invokeLogged(QStringLiteral("clearChat"), QVariant(jid),
                          QStringLiteral("[push] clearChat failed: "));
}

QCoro::Task<void> MorvexPush::showLocal(QString title, QString body, QString jid, QString id)
{
    QVariantMap args;
    args.insert(QStringLiteral("title"), title);
    args.insert(QStringLiteral("body"), body);
    args.insert(QStringLiteral("jid"), jid);
    args.insert(QStringLiteral("id"), id);
    co_await invokeLogged(QStringLiteral("showLocal"), QVariant(args),
                          QStringLiteral("[push] showLocal failed: "));
}

QString MorvexPush::previewBody(const std::optional<QString> &body,
                                const std::optional<QString> &mime)
{
    // A MIME type decides alone; the body is then not looked at. Lower case makes "IMAGE/PNG" a
    // "Photo", and "application/pdf" falls through to "File".
    const QString m = mime ? mime->toLower() : QString();
    if (m.startsWith(QLatin1String("audio/")))
        return QStringLiteral("Voice message");
    if (m.startsWith(QLatin1String("image/")))
        return QStringLiteral("Photo");
    if (m.startsWith(QLatin1String("video/")))
        return QStringLiteral("Video");
    if (!m.isEmpty())
        return QStringLiteral("File");
    const QString t = body ? body->trimmed() : QString();
    if (t.isEmpty())
        return QStringLiteral("New message");
    // This marker and the next count only as the whole trimmed text: "[photo] of us" is shown as
    // written.
    if (t == QLatin1String("[voice message]"))
        return QStringLiteral("Voice message");
    if (t == QLatin1String("[photo]"))
        return QStringLiteral("Photo");
    if (t.startsWith(QLatin1String("[file]"))) {
        // 6 is the length of "[file]": "[file] report.pdf" gives "report.pdf", and "[file]" alone
        // gives "File".
        const QString rest = t.mid(6).trimmed();
        return rest.isEmpty() ? QStringLiteral("File") : rest;
    }
    return t;
}

void MorvexPush::listenTaps(TapListener listener)
{
    listenAndReplay(&State::tapListener, &State::pendingTaps, std::move(listener),
                    [](const TapListener &current, const QString &jid) { current(jid); });
}

void MorvexPush::listenReplies(ReplyListener listener)
{
    listenAndReplay(&State::replyListener, &State::pendingReplies, std::move(listener),
                    [](const ReplyListener &current, const Reply &r) { current(r.jid, r.text); });
}

void MorvexPush::listenReadSync(ReadSyncListener listener)
{
    listenAndReplay(
        &State::readSyncListener, &State::pendingReadSyncs, std::move(listener),
        [](const ReadSyncListener &current, const ReadSync &r) { current(r.jid, r.badge); });
}

void MorvexPush::listenSystemResume(Hook hook)
{
    // Nothing is replayed: a resume that came before the hook was not kept.
    state().resumeHook = std::move(hook);
    ensureHandler();
}

void MorvexPush::listenBackgroundSync(Hook hook)
{
    // A call already polling in waitAndRunHook finds the hook on its next turn.
    state().backgroundSyncHook = std::move(hook);
    ensureHandler();
}

void MorvexPush::listenOutboxFlush(Hook hook)
{
    state().outboxFlushHook = std::move(hook);
    ensureHandler();
}

void MorvexPush::teardown()
{
    // The host, the installed handler and the buffers stay. A listener or hook that is already
    // running works on a copy and is not stopped.
    State &s = state();
    s.tapListener = {};
    s.replyListener = {};
    s.readSyncListener = {};
    s.resumeHook = {};
    s.backgroundSyncHook = {};
    s.outboxFlushHook = {};
}

void MorvexPush::ensureHandler()
{
    State &s = state();
    if (s.handlerInstalled)
        return;
    // Set before the calls below, so that a listen call made from inside them does not install the
    // handler again.
    s.handlerInstalled = true;
    // The handler captures nothing and handleCall looks the state up each time, so one
    // installation serves every login.
    host().setHandler([](QString method, QVariant argument) {
        return handleCall(std::move(method), std::move(argument));
    });
    // Only after the handler is in place: a host that sends its waiting calls on "ready" would
    // otherwise find nobody to take them.
    sayReady();
}

void MorvexPush::setBadge(int) { }

void MorvexPush::setAppActive() { }

void MorvexPush::storeNseKeys(const QString &, const QString &) { }

QCoro::Task<QStringList> MorvexPush::takePendingRemoteReads()
{
    co_return QStringList();
}

QCoro::Task<QList<QVariantMap>> MorvexPush::takePushInbox()
{
    co_return QList<QVariantMap>();
}

QCoro::Task<std::optional<QString>> MorvexPush::ensureToken()
{
    co_return std::nullopt;
}

bool MorvexPush::apnsUsesSandbox()
{
    return false;
}

QString MorvexPush::xmlAttr(const QString &text)
{
    return escapeXmlAttr(text);
}

xmpp::XmlElement MorvexPush::registerRequest(const QString &id, const QString &token, bool sandbox)
{
    return stanzas::push::registerRequest(id, token, sandbox);
}

QString MorvexPush::registerIq(const QString &id, const QString &token, bool sandbox)
{
    return stanzas::toText(stanzas::push::registerRequest(id, token, sandbox));
}

QString MorvexPush::syncReadIq(int badge, const QString &jid, const QString &id)
{
    // The id comes last here but first in the register forms; the JID is a QString too, so the
    // compiler does not catch a swap.
    return stanzas::toText(stanzas::push::syncReadRequest(badge, jid, id));
}

QCoro::Task<QVariant> MorvexPush::handleCall(QString method, QVariant argument)
{
    State &s = state();
    if (method == QLatin1String("tapped")) {
        const auto jid = textArgument(argument, "tapped");
        if (!jid || jid->isEmpty())
            co_return QVariant();
        if (s.tapListener) {
            // A copy, because the listener may call teardown and so empty the stored function
            // while it runs. What the listener throws fails the host's call.
            const TapListener listener = s.tapListener;
            listener(*jid);
        } else {
            s.pendingTaps.append(*jid);
        }
    } else if (method == QLatin1String("replied")) {
        // An argument that is no map is answered with none, while a jid or text of the wrong kind
        // inside the map throws.
        if (argument.typeId() != QMetaType::QVariantMap)
            co_return QVariant();
        const QVariantMap map = argument.toMap();
        const auto jid = textArgument(map.value(QStringLiteral("jid")), "jid");
        const auto text = textArgument(map.value(QStringLiteral("text")), "text");
        if (!jid || jid->isEmpty() || !text || text->trimmed().isEmpty())
            co_return QVariant();
        // Trimmed ahead of the branch, so a reply is the same whether delivered now or replayed
        // later: " ok " becomes "ok" in both.
        const QString trimmed = text->trimmed();
        if (s.replyListener) {
            const ReplyListener listener = s.replyListener;
            listener(*jid, trimmed);
        } else {
            s.pendingReplies.append(Reply {*jid, trimmed});
        }
    } else if (method == QLatin1String("systemResume")) {
        // Not awaited: the host gets its answer without waiting for the hook to finish.
        if (s.resumeHook)
            runHookLogged(s.resumeHook, "systemResume");
    } else if (method == QLatin1String("backgroundSync")) {
        // Awaited, so the host is answered only when the hook has ended or the wait ran out. The
        // limit covers the wait alone, not the hook's own run.
        co_await waitAndRunHook(&State::backgroundSyncHook, "backgroundSync");
    } else if (method == QLatin1String("flushOutbox")) {
        co_await waitAndRunHook(&State::outboxFlushHook, "flushOutbox");
    } else if (method == QLatin1String("readSync")) {
        if (argument.typeId() != QMetaType::QVariantMap)
            co_return QVariant();
        const QVariantMap map = argument.toMap();
        const auto jid = textArgument(map.value(QStringLiteral("jid")), "jid");
        if (!jid || jid->isEmpty())
            co_return QVariant();
        const int badge = badgeArgument(map.value(QStringLiteral("badge")));
        if (s.readSyncListener) {
            const ReadSyncListener listener = s.readSyncListener;
            listener(*jid, badge);
        } else {
            s.pendingReadSyncs.append(ReadSync {badge, *jid});
        }
    }
    // An unknown method also ends here and gets the same answer as a handled one.
    co_return QVariant();
}

void MorvexPush::resetForTesting()
{
    State &s = state();
    // Assigned in place, so references to the state held by suspended calls stay valid. The next
    // listen call installs the handler anew.
    s = State();
}

int MorvexPush::pendingTapCount()
{
    return int(state().pendingTaps.size());
}

int MorvexPush::pendingReplyCount()
{
    return int(state().pendingReplies.size());
}

int MorvexPush::pendingReadSyncCount()
{
    return int(state().pendingReadSyncs.size());
}

} // namespace morvex
