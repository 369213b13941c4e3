#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace morvex::xmpp {

class Logger;

// Stream-management state kept in SQLite under the data directory: the resumption id with the
// counters, and the stanzas the server has not acknowledged yet. One file per bare JID.
//
// Writes go to a thread of the store's own, in order, and what arrives in one burst is written
// in one transaction: the event loop never waits on the file. What a crash can lose here is only
// the resumption's copy; the messages themselves stay queued in the chat store until the server
// has acknowledged them.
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

    SmStore(const QString &dataDir, const QString &bareJid, Logger *logger);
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
    // Returns once every write asked for so far is in the file.
    void flush();

private:
    class Worker;
    void write(QString sql, QVariantList values = {});
    void reportFailures();

    Logger *m_logger;
    QString m_path;
    bool m_open = false;
    qint64 m_nextRow = 1;
    std::unique_ptr<Worker> m_worker;
};

} // namespace morvex::xmpp
