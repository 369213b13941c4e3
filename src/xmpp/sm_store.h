#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace morvex::xmpp {

class Logger;

// Stream-management state kept in SQLite under the data directory: the resumption id with the
// counters, and the stanzas the server has not acknowledged yet. One file per bare JID.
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
    ~SmStore();
    SmStore(const SmStore &) = delete;
    SmStore &operator=(const SmStore &) = delete;

    bool isOpen() const { return m_open; }
    QString filePath() const { return m_path; }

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

private:
    bool exec(const QString &sql);

    Logger *m_logger;
    QString m_path;
    QString m_connection;
    bool m_open = false;
};

} // namespace morvex::xmpp
