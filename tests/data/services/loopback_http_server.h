#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the fetch tests. Each path has a canned answer;
// answers can be held back until released, or streamed on for as long as the client reads.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace morvex::test {

class LoopbackHttpServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool hold = false; // wait for release()
        qint64 streamBytes = 0; // > 0: announce this length and write filler while read
    };

    LoopbackHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    void set(const QByteArray &path, Answer answer) { m_answers.insert(path, answer); }
    void page(const QByteArray &path, const QByteArray &html) { set(path, Answer {200, html, {}}); }
    void redirect(const QByteArray &path, const QByteArray &location, int status = 302)
    {
        set(path, Answer {status, {}, {{"Location", location}}});
    }

    int requests() const { return int(m_log.size()); }
    int requestsFor(const QByteArray &path) const { return int(m_log.count(path)); }
    QByteArray lastUserAgent() const { return m_lastUserAgent; }
    int held() const { return int(m_held.size()); }
    int maxHeld() const { return m_maxHeld; }
    qint64 streamed() const { return m_streamed; }

    // Answers the oldest held request.
    void releaseOne()
    {
        if (m_held.isEmpty())
            return;
        const auto [socket, path] = m_held.takeFirst();
        if (socket)
            respond(socket, path, false);
    }

private:
    void accept(QTcpSocket *socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            QByteArray &buffer = m_buffers[socket];
            buffer += socket->readAll();
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            const QList<QByteArray> lines = head.split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            const QByteArray path = requestLine.value(1);
            for (const QByteArray &line : lines) {
                if (line.toLower().startsWith("user-agent:"))
                    m_lastUserAgent = line.mid(11).trimmed();
            }
            m_log.append(path);
            respond(socket, path, true);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void respond(QTcpSocket *socket, const QByteArray &path, bool mayHold)
    {
        const Answer answer = m_answers.value(path, Answer {404, "not here", {}});
        if (answer.hold && mayHold) {
            m_held.append({QPointer<QTcpSocket>(socket), path});
            m_maxHeld = std::max(m_maxHeld, int(m_held.size()));
            return;
        }
        const qint64 length = answer.streamBytes > 0 ? answer.streamBytes : answer.body.size();
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        out += "Connection: close\r\n";
        for (const auto &[name, value] : answer.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n" + answer.body;
        socket->write(out);
        if (answer.streamBytes <= 0) {
            socket->disconnectFromHost();
            return;
        }
        // Filler for as long as the client keeps reading, up to the announced length.
        auto sent = std::make_shared<qint64>(answer.body.size());
        const qint64 total = answer.streamBytes;
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket, sent, total] {
            if (socket->bytesToWrite() > 256 * 1024 || *sent >= total)
                return;
            const QByteArray chunk(int(std::min<qint64>(64 * 1024, total - *sent)), 'x');
            *sent += chunk.size();
            m_streamed = std::max(m_streamed, *sent);
            socket->write(chunk);
        });
    }

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QByteArray> m_log;
    QByteArray m_lastUserAgent;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_held;
    int m_maxHeld = 0;
    qint64 m_streamed = 0;
};

} // namespace morvex::test
