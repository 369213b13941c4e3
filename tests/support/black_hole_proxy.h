#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace morvex::test {

// A TCP relay on 127.0.0.1 in front of a loopback server, with the faults of a network path:
// blackHole() (or stall()) makes it swallow everything from then on, both ways, on the
// connections open then and on new ones, while keeping them open: a network that went dead
// without the peers noticing. restore() lets new connections through again (the stalled ones
// stay dead, as a peer that gave up on them expects). reset() aborts every open connection on
// both sides, as a reset would.
class BlackHoleProxy : public QObject {
public:
    explicit BlackHoleProxy(quint16 targetPort) : m_target(targetPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *inner = m_server.nextPendingConnection())
                relay(inner);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QUrl wsUrl() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/xmpp-websocket").arg(port()));
    }
    void blackHole() { stall(); }
    void stall()
    {
        m_dead = true;
        for (const auto &pair : std::as_const(m_pairs))
            pair->dead = true;
    }
    void restore() { m_dead = false; }
    void reset()
    {
        const auto pairs = std::exchange(m_pairs, {});
        for (const auto &pair : pairs) {
            pair->dead = true;
            for (const QPointer<QTcpSocket> &s : {pair->inner, pair->outer})
                if (s)
                    s->abort();
        }
    }
    qint64 swallowed() const { return m_swallowed; }
    // Connections relayed so far.
    int connections() const { return m_accepted; }

private:
    struct Pair {
        QPointer<QTcpSocket> inner;
        QPointer<QTcpSocket> outer;
        bool dead = false;
    };

    void relay(QTcpSocket *inner)
    {
        ++m_accepted;
        inner->setParent(this);
        auto *outer = new QTcpSocket(this);
        auto pair = std::make_shared<Pair>();
        pair->inner = inner;
        pair->outer = outer;
        pair->dead = m_dead;
        m_pairs.append(pair);
        outer->connectToHost(QHostAddress::LocalHost, m_target);
        auto pump = [this, pair](QTcpSocket *from, const QPointer<QTcpSocket> &to) {
            const QByteArray bytes = from->readAll();
            if (pair->dead) {
                m_swallowed += bytes.size();
                return;
            }
            if (to)
                to->write(bytes);
        };
        connect(inner, &QTcpSocket::readyRead, this, [pair, pump] {
            if (pair->inner)
                pump(pair->inner, pair->outer);
        });
        connect(outer, &QTcpSocket::readyRead, this, [pair, pump] {
            if (pair->outer)
                pump(pair->outer, pair->inner);
        });
        // A dead network closes nothing either.
        connect(inner, &QTcpSocket::disconnected, this, [pair] {
            if (!pair->dead && pair->outer)
                pair->outer->disconnectFromHost();
        });
        connect(outer, &QTcpSocket::disconnected, this, [pair] {
            if (!pair->dead && pair->inner)
                pair->inner->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    quint16 m_target;
    bool m_dead = false;
    qint64 m_swallowed = 0;
    int m_accepted = 0;
    QList<std::shared_ptr<Pair>> m_pairs;
};

} // namespace morvex::test
