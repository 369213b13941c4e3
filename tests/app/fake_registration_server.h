#pragma once

// A loopback HTTPS server that plays the operator's invite-registration service: it checks the
// token, creates the account on the test server and answers with the new JID. Its certificate is
// made for 127.0.0.1 and trusted by the test process only.

#include "loopback_https.h"
#include "prosody_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace morvex::test {

class FakeRegistrationServer : public LoopbackHttpsServer {
public:
    QString token;
    ProsodyFixture server;
    QStringList created;

    FakeRegistrationServer()
    {
        answer = [this](QSslSocket &socket, const HttpRequest &request) {
            reply(socket, answerFor(QJsonDocument::fromJson(request.body).object()));
        };
    }

private:
    QByteArray answerFor(const QJsonObject &body)
    {
        const QString user = body.value(QStringLiteral("username")).toString();
        const QString password = body.value(QStringLiteral("password")).toString();
        QJsonObject out;
        QByteArray status = "200 OK";
        if (body.value(QStringLiteral("token")).toString() != token) {
            status = "403 Forbidden";
            out.insert(QStringLiteral("error"), QStringLiteral("invalid_token"));
        } else if (!server.addUser(user, password)) {
            status = "409 Conflict";
            out.insert(QStringLiteral("error"), QStringLiteral("username_taken"));
        } else {
            created << user;
            out.insert(QStringLiteral("ok"), true);
            out.insert(QStringLiteral("jid"), user + QLatin1Char('@') + server.domain());
        }
        const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
    }
};

} // namespace morvex::test
