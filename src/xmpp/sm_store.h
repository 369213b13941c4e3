#pragma once

#include "async/scheduler.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morvex::xmpp {

class Logger;

// Stream-management state kept in SQLite under the data directory: the resumption id with the
// counters, and the stanzas the server has not acknowledged yet. One file per bare JID.
//
// Writes go to a thread of the store's own, in order: the event loop never waits on the file.
// With a scheduler, the writes of a short while are gathered and written in one transaction,
// where a stanza acknowledged meanwhile is never written and only the newest inbound count is;
// reads and the destructor write what is gathered first. What a crash can lose here is only the
// resumption's copy; the messages themselves stay queued in the chat store until the server has
// acknowledged them.
class SmStore {
public:
    struct State {
        QString id;
        QString location;
        QString boundJid;
        quint32 inbound = 0; // stanzas we handled (our h)
        bool operator==(const State &) const = default;
    };
    struct Entry {
        quint32 seq = 0; // outbound counter value of this stanza
        QString xml;
        qint64 row = 0;
    };

    // The gathered writes wait for a timer of scheduler, bound to context; without both, every
    // write is handed to the thread at once.
    SmStore(const QString &dataDir, const QString &bareJid, Logger *logger,
            Scheduler *scheduler = nullptr, QObject *context = nullptr);
    // Writes everything still waiting before it returns.
    ~SmStore();
    SmStore(const SmStore &) = delete;
    SmStore &operator=(const SmStore &) = delete;

    bool isOpen() const { return m_open; }
    QString filePath() const { return m_path; }

    // Reads wait for the writes before them.
    std::optional<State> loadState();
    void saveState(const State &state);
    void saveInbound(quint32 h);
    void clearState();

    QList<Entry> loadQueue();
    // Stores a stanza; returns its row.
    qint64 append(quint32 seq, const QString &xml);
    void removeAckedUpTo(quint32 h);
    // Gives entries new counter values (after a resumption).
    void renumber(const QList<Entry> &entries);
    void clearQueue();
    // Hands the gathered writes to the store's thread now, without waiting for them.
    void writeNow() { writePending(); }
    // Returns once every write asked for so far is in the file.
    void flush();
    // Calls then on the context's thread once every write asked for so far is in the file (at
    // once, after a flush, without a context).
    void afterWrites(std::function<void()> then);

private:
    class Worker;
    struct Op {
        enum class Kind { Insert, Statement };
        Kind kind = Kind::Statement;
        QString sql;
        QVariantList values;
        qint64 row = 0; // an insert's
        quint32 seq = 0;
        bool dropped = false;
    };
    // A queue row the file holds (as far as this object wrote it).
    struct Written {
        qint64 row = 0;
        quint32 seq = 0;
    };
    static constexpr std::chrono::milliseconds kWriteDelay {50};

    void queue(Op op);
    // Hands the gathered writes to the thread, as one job.
    void writePending();
    void reportFailures();

    Logger *m_logger;
    Scheduler *m_scheduler;
    QPointer<QObject> m_context;
    QString m_path;
    bool m_open = false;
    qint64 m_nextRow = 1;
    QList<Op> m_pending;
    // The pending inbound count that a newer one replaces; -1: none.
    int m_inboundOp = -1;
    std::uint64_t m_flushTimer = 0;
    QList<Written> m_written;
    std::unique_ptr<Worker> m_worker;
};

} // namespace morvex::xmpp
