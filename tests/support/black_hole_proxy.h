#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace morvex::test {

// A TCP relay on 127.0.0.1 in front of a loopback server. blackHole() makes it swallow
// everything from then on, both ways, while keeping the connections open: a network that went
// dead without the peers noticing.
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
    void blackHole() { m_dead = true; }
    qint64 swallowed() const { return m_swallowed; }

private:
    void relay(QTcpSocket *inner)
    {
        inner->setParent(this);
        auto *outer = new QTcpSocket(this);
        outer->connectToHost(QHostAddress::LocalHost, m_target);
        const QPointer<QTcpSocket> in(inner), out(outer);
        auto pump = [this](QTcpSocket *from, QPointer<QTcpSocket> to) {
            const QByteArray bytes = from->readAll();
            if (m_dead) {
                m_swallowed += bytes.size();
                return;
            }
            if (to)
                to->write(bytes);
        };
        connect(inner, &QTcpSocket::readyRead, this, [inner, out, pump] { pump(inner, out); });
        connect(outer, &QTcpSocket::readyRead, this, [outer, in, pump] { pump(outer, in); });
        // A dead network closes nothing either.
        connect(inner, &QTcpSocket::disconnected, this, [this, out] {
            if (!m_dead && out)
                out->disconnectFromHost();
        });
        connect(outer, &QTcpSocket::disconnected, this, [this, in] {
            if (!m_dead && in)
                in->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    quint16 m_target;
    bool m_dead = false;
    qint64 m_swallowed = 0;
};

} // namespace morvex::test
