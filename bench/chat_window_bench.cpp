// Chat window benchmark: a 20,000-message chat in a real store and the chat state holder over it
// (the messaging service not connected). Times, median and p95 in milliseconds:
//   open          opening the chat until its first page is published
//   live          one new message while the window holds 2,000: from the watch's delivery
//                 reaching the holder to the publication (all of it holder work)
//   older_page    one older page from the store until it is published
// For open and older_page the store queries they make are timed alone too, and the difference
// is given as the holder's own work.
//
//   chat_window_bench [--messages N] [--runs N] [--json FILE]

#include "async/scheduler.h"
#include "bench_samples.h"
#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/features/morvex_push.h"
#include "data/network/push_host.h"
#include "data/network/session/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/chat_bloc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace morvex;

using namespace morvex::bench;

namespace {

const QString kOwn = QStringLiteral("me@bench.test");
const QString kPeer = QStringLiteral("peer@bench.test");
const QString kOther = QStringLiteral("other@bench.test");

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

template<typename T> T wait(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    auto run = [&]() -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result = 0;
        } else {
            result = co_await std::move(task);
        }
        done = true;
        loop.quit();
    };
    auto r = run();
    if (!done)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

void spin(int turns = 3)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

// The debounce and the read marker run when the benchmark says.
class StepScheduler final : public Scheduler {
public:
    qint64 nowMs() const override { return m_now; }
    qint64 monotonicMs() const override { return m_now; }
    TimerId schedule(std::chrono::milliseconds delay, QObject *context,
                     std::function<void()> fn) override
    {
        const TimerId id = ++m_next;
        m_timers[{m_now + delay.count(), id}] = {QPointer<QObject>(context), context != nullptr,
                                                 std::move(fn)};
        return id;
    }
    void cancel(TimerId id) override
    {
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->first.second == id) {
                m_timers.erase(it);
                return;
            }
    }
    void advance(qint64 ms)
    {
        const qint64 end = m_now + ms;
        while (!m_timers.empty() && m_timers.begin()->first.first <= end) {
            auto it = m_timers.begin();
            m_now = it->first.first;
            Entry e = std::move(it->second);
            m_timers.erase(it);
            if (!e.hasContext || e.context)
                e.fn();
        }
        m_now = end;
    }
    int pending() const { return int(m_timers.size()); }

private:
    struct Entry {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> fn;
    };
    qint64 m_now = 1'780'000'000'000;
    TimerId m_next = 0;
    std::map<std::pair<qint64, TimerId>, Entry> m_timers;
};

class SilentPushHost final : public PushHost {
public:
    QCoro::Task<QVariant> invoke(QString, QVariant) override { co_return QVariant(); }
    void setHandler(Handler) override { }
};

ChatMessage message(const QString &chat, int i, qint64 ts)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = QStringLiteral("%1-%2").arg(localpart(chat)).arg(i, 6, 10, QLatin1Char('0'));
    m.stanzaId = QStringLiteral("s-") + m.localId;
    m.timestamp = ts;
    m.isOutgoing = i % 3 == 0;
    m.fromJid = m.isOutgoing ? kOwn : chat;
    m.toJid = m.isOutgoing ? chat : kOwn;
    m.body = QStringLiteral("message number %1 of the benchmark history, with some words").arg(i);
    m.deliveryStatus = 1;
    m.isRead = true;
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int messages = 20'000;
    int runs = 30;
    QString jsonPath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--messages" && i + 1 < args.size())
            messages = args[++i].toInt();
        else if (args[i] == u"--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == u"--json" && i + 1 < args.size())
            jsonPath = args[++i];
        else {
            std::fprintf(stderr,
                         "usage: chat_window_bench [--messages N] [--runs N] [--json FILE]\n");
            return 2;
        }
    }

    QTemporaryDir dir;
    InMemorySecretStore secrets;
    ChatDatabaseOptions dbo;
    dbo.secrets = &secrets;
    auto db = wait(ChatDatabase::open(dir.path(), dbNameForJid(kOwn), dbo));
    wait(db->waitForBackfill());
    const qint64 base = 1'700'000'000'000;
    for (int start = 0; start < messages; start += 2000) {
        QList<ArchiveUpsert> batch;
        for (int i = start; i < std::min(messages, start + 2000); ++i)
            batch.append({message(kPeer, i, base + qint64(i) * 1000), 0});
        wait(db->upsertArchiveBatch(batch));
    }
    QList<ArchiveUpsert> other;
    for (int i = 0; i < 60; ++i)
        other.append({message(kOther, i, base + qint64(i) * 1000), 0});
    wait(db->upsertArchiveBatch(other));

    SilentPushHost push;
    MorvexPush::setHost(&push);
    StepScheduler clock;
    XmppService xmpp(db.get(), QStringLiteral("bench.test"), dir.path(), kOwn, std::nullopt,
                     nullptr, QStringLiteral("unused"));
    ChatBlocOptions o;
    o.scheduler = &clock;
    o.presenceStorage = std::make_shared<InMemorySecretStore>();
    ChatBloc bloc(nullptr, db.get(), &xmpp, o);

    // Lets the work an operation started in the background end (read markers included), so
    // that the next timing starts from a quiet store.
    auto settle = [&] {
        QElapsedTimer t;
        t.start();
        int quiet = 0;
        while (quiet < 3 && msSince(t) < 10'000) {
            spin();
            if (bloc.runningTasksForTesting() == 0 && clock.pending() == 0) {
                ++quiet;
                wait(db->messageCount(kPeer));
                continue;
            }
            quiet = 0;
            if (clock.pending() > 0)
                clock.advance(1000);
            else
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
        }
    };
    settle();

    // Opening: the store's own part is the cursor and the first page.
    Samples open, openStore;
    for (int r = 0; r < runs; ++r) {
        wait(bloc.selectChat(kOther));
        settle();
        QElapsedTimer t;
        t.start();
        wait(bloc.selectChat(kPeer));
        open.add(msSince(t));
        settle();
        t.restart();
        wait(db->getMamCursor(kPeer));
        wait(db->getMessages(kPeer, 50));
        openStore.add(msSince(t));
    }

    // Older pages until the window holds 2,000; the store's part is the page's reads.
    Samples older, olderStore;
    while (bloc.state().activeMessages.size() < 2000 && bloc.canLoadOlderHistory()) {
        const qint64 oldest = bloc.state().activeMessages.last()->timestamp;
        settle();
        QElapsedTimer t;
        t.start();
        wait(bloc.loadOlderMessages());
        older.add(msSince(t));
        settle();
        t.restart();
        wait(db->getMessagesBetween(kPeer, MessageKey::afterAllAt(oldest - 1),
                                    MessageKey::afterAllAt(oldest)));
        wait(db->getMessagesBefore(kPeer, MessageKey::beforeAllAt(oldest), 40));
        wait(db->messageCount(kPeer));
        olderStore.add(msSince(t));
    }
    settle();

    // Live deliveries with 2,000 in the window: from the delivery held by the debounce to the
    // publication.
    Samples live;
    qint64 next = base + qint64(messages) * 1000;
    for (int r = 0; r < runs; ++r) {
        ChatMessage m = message(kPeer, messages + r, next += 1000);
        wait(db->upsertMessage(m));
        QElapsedTimer waited;
        waited.start();
        while (clock.pending() == 0 && msSince(waited) < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (clock.pending() == 0) {
            std::fprintf(stderr, "no delivery for run %d\n", r);
            continue;
        }
        QElapsedTimer t;
        t.start();
        clock.advance(120);
        while (!bloc.state().activeMessage(m.localId) && msSince(t) < 2000)
            QCoreApplication::processEvents();
        live.add(msSince(t));
        settle();
    }

    auto holder = [](const Samples &total, const Samples &store) {
        Samples d;
        for (size_t i = 0; i < total.ms.size() && i < store.ms.size(); ++i)
            d.add(std::max(0.0, total.ms[i] - store.ms[i]));
        return d;
    };
    QJsonObject out {
        {"messages", messages},
        {"window", int(bloc.state().activeMessages.size())},
        {"open", open.json()},
        {"open_store", openStore.json()},
        {"open_holder", holder(open, openStore).json()},
        {"live", live.json()},
        {"older_page", older.json()},
        {"older_page_store", olderStore.json()},
        {"older_page_holder", holder(older, olderStore).json()},
    };
    const QByteArray text = QJsonDocument(out).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    if (!jsonPath.isEmpty()) {
        QFile f(jsonPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
    }
    bloc.close();
    wait(xmpp.disconnect());
    wait(db->close());
    MorvexPush::setHost(nullptr);
    return 0;
}
