/*
 * Creates an account by posting the name, password and invite token as JSON and reading the JID
 * from the answer. registerWithInvite checks the URL, sends the request, lets a scheduler timer
 * limit the wait and then sorts the result: time limit and connection errors become
 * HttpRequestException, every other answer without a JID becomes InviteRegisterException. An
 * answer that cannot be decoded or parsed counts as an empty object and so ends with the reason
 * "failed".
 */
#include "data/network/invite_registration.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <memory>

namespace morvex {

namespace {

QByteArray requestBody(const QString &username, const QString &password, const QString &token)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["username"] = username.toStdString();
    j["password"] = password.toStdString();
    j["token"] = token.toStdString();
    // With the replace handler, dump substitutes invalid UTF-8 instead of throwing.
    return QByteArray::fromStdString(
        j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The body as text: by the charset the answer declares, UTF-8 when it declares none.
std::optional<QString> decodeBody(const QByteArray &body, const QString &contentType)
{
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = charsetRe.match(contentType);
    const QString charset = m.hasMatch() ? m.captured(1) : QStringLiteral("utf-8");
    // Stateless makes a sequence cut off at the end of the body an error, rather than something
    // kept for a next call.
    QStringDecoder decoder(charset.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    // decode does its work only on conversion to QString, so the result must be stored as one
    // before hasError means anything.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QJsonObject answerObject(const QByteArray &body, const QString &contentType)
{
    const std::optional<QString> text = decodeBody(body, contentType);
    if (!text)
        return {};
    // fromJson accepts UTF-8 only, whatever charset the answer came in.
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

// m_what is built from m_error through toString, so m_error must stay declared before it. Holding
// the bytes as a member keeps the pointer from what() valid.
InviteRegisterException::InviteRegisterException(QString error)
    : m_error(std::move(error)), m_what(toString().toUtf8())
{ }

QString InviteRegisterException::toString() const
{
    return QStringLiteral("InviteRegisterException(") + m_error + u')';
}

HttpRequestException::HttpRequestException(QNetworkReply::NetworkError code, QString message,
                                           bool timedOut)
    : m_code(code), m_message(std::move(message)), m_timedOut(timedOut), m_what(m_message.toUtf8())
{ }

// The scheduler is used again after the wait, so it must outlive the returned task.
QCoro::Task<QString> registerWithInvite(QString username, QString password, QString token,
                                        InviteSettings settings, Scheduler &scheduler)
{
    const QUrl url = settings.registrationUrl();
    // The password travels in the body: never over plain HTTP.
    if (url.scheme() != u"https" || url.host().isEmpty())
        throw InviteRegisterException(QStringLiteral("failed"));

    // One client for this one request, gone in every case.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/json; charset=utf-8"));
    // A redirect must not carry the password elsewhere: it counts as a refusal.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Declared after manager, so the reply is destroyed first.
    std::unique_ptr<QNetworkReply> reply(
        manager->post(request, requestBody(username, password, token)));

    bool timedOut = false;
    QNetworkReply *raw = reply.get();
    // The callback writes to a local of this coroutine, so it must not run once the coroutine has
    // ended; hence the cancel right after the wait. abort finishes the reply, which ends the wait.
    const auto timer = scheduler.schedule(settings.registrationLimit, raw, [raw, &timedOut]() {
        timedOut = true;
        raw->abort();
    });
    co_await raw;
    scheduler.cancel(timer);

    // Must come before the error check: an aborted reply carries OperationCanceledError and would
    // otherwise pass as a connection failure.
    if (timedOut)
        throw HttpRequestException(QNetworkReply::TimeoutError,
                                   QStringLiteral("registration: no answer within %1 ms")
                                       .arg(settings.registrationLimit.count()),
                                   true);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Errors of the connection itself (not an HTTP status) pass on as they are.
    const int code = int(reply->error());
    // Qt's codes below 200 are network and proxy errors. A 403 has code 201 and goes on, so its
    // JSON reason is read; a connection closed in mid-body may have status 200 but has code 2, and
    // throws.
    if (code != QNetworkReply::NoError && (status == 0 || code < 200))
        throw HttpRequestException(reply->error(), reply->errorString(), false);

    const QJsonObject answer = answerObject(
        reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toString());
    const QJsonValue jid = answer.value(QStringLiteral("jid"));
    // All three are needed; a JID sent with another status is still a refusal.
    if (status == 200 && answer.value(QStringLiteral("ok")) == QJsonValue(true) && jid.isString())
        co_return jid.toString();
    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (error.isString() && !error.toString().isEmpty())
        throw InviteRegisterException(error.toString());
    throw InviteRegisterException(QStringLiteral("failed"));
}

} // namespace morvex
