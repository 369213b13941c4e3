#include "data/services/guarded_get.h"

#include <QCoroFuture>
#include <QFuture>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>

#include <memory>

namespace morvex {
namespace {

struct HopResult {
    GuardedGetResult::Outcome outcome = GuardedGetResult::Outcome::Failed;
    int status = 0;
    QString error;
    std::optional<QUrl> redirect;
};

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its answer. Reports once through its future, then deletes itself.
class Hop : public QObject {
public:
    Hop(QNetworkAccessManager &nam, const QUrl &url, const QHostAddress &address,
        const GuardedGetOptions &options, std::function<bool(const QByteArray &)> sink,
        Scheduler &scheduler, std::chrono::milliseconds remaining)
        : m_url(url), m_sink(std::move(sink)), m_scheduler(scheduler),
          m_maxBytes(options.maxBodyBytes)
    {
        m_promise.start();
        QNetworkRequest request = pinnedRequest(url, address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        for (const auto &[name, value] : options.headers)
            request.setRawHeader(name, value);
        m_reply = nam.get(request);
        // Keeps an answer that is read slowly from piling up in memory.
        m_reply->setReadBufferSize(64 * 1024);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &Hop::onMetaData);
        connect(m_reply, &QNetworkReply::readyRead, this, &Hop::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &Hop::onFinished);
        // Deleting the network manager deletes its replies without a finished signal.
        connect(m_reply, &QObject::destroyed, this, [this] {
            if (!m_reported)
                report(HopResult {GuardedGetResult::Outcome::Failed, 0,
                                  QStringLiteral("client gone"), std::nullopt});
        });
        m_timer = m_scheduler.schedule(remaining, this, [this] {
            m_timer = 0;
            m_timedOut = true;
            if (m_reply)
                m_reply->abort(); // reports through finished
            else if (!m_reported)
                report(HopResult {GuardedGetResult::Outcome::TimedOut, 0, {}, std::nullopt});
        });
    }
    ~Hop() override
    {
        if (m_timer)
            m_scheduler.cancel(m_timer);
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

    QFuture<HopResult> future() { return m_promise.future(); }

private:
    int status() const
    {
        return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

    // Once: hands the result to the awaiting task, then goes.
    void report(const HopResult &result)
    {
        m_reported = true;
        if (m_timer)
            m_scheduler.cancel(std::exchange(m_timer, 0));
        m_promise.addResult(result);
        m_promise.finish();
        deleteLater();
    }

    void onMetaData()
    {
        const int code = status();
        if (!isRedirectStatus(code)) {
            // A body announced larger than the cap is not read at all.
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (m_maxBytes > 0 && length.isValid() && length.toLongLong() > m_maxBytes) {
                m_stopped = true;
                m_reply->abort();
            }
            return;
        }
        const QByteArray location = m_reply->rawHeader("Location");
        if (location.isEmpty())
            return;
        // Against the URL as asked for: the reply's own carries the address it connected to.
        m_redirect = m_url.resolved(QUrl::fromEncoded(location));
        m_stopped = true;
        m_reply->abort();
    }

    void onReadyRead()
    {
        if (m_stopped || m_redirect)
            return;
        const QByteArray chunk = m_reply->readAll();
        m_read += chunk.size();
        if (m_maxBytes > 0 && m_read > m_maxBytes) {
            m_stopped = true;
            m_reply->abort();
            return;
        }
        if (!chunk.isEmpty() && !m_sink(chunk)) {
            m_stopped = true;
            m_reply->abort();
        }
    }

    void onFinished()
    {
        if (m_reported || !m_reply)
            return;
        if (!m_stopped && !m_redirect && !m_timedOut)
            onReadyRead();
        HopResult result;
        result.status = status();
        if (m_timedOut) {
            result.outcome = GuardedGetResult::Outcome::TimedOut;
        } else if (m_redirect) {
            result.outcome = GuardedGetResult::Outcome::Completed;
            result.redirect = m_redirect;
        } else if (m_stopped) {
            result.outcome = GuardedGetResult::Outcome::Stopped;
        } else if (m_reply->error() != QNetworkReply::NoError && result.status == 0) {
            result.outcome = GuardedGetResult::Outcome::Failed;
            result.error = m_reply->errorString();
        } else {
            result.outcome = GuardedGetResult::Outcome::Completed;
        }
        report(result);
    }

    QUrl m_url;
    std::function<bool(const QByteArray &)> m_sink;
    Scheduler &m_scheduler;
    QPromise<HopResult> m_promise;
    QPointer<QNetworkReply> m_reply;
    Scheduler::TimerId m_timer = 0;
    std::optional<QUrl> m_redirect;
    bool m_stopped = false;
    bool m_timedOut = false;
    bool m_reported = false;
    qint64 m_maxBytes = 0;
    qint64 m_read = 0;
};

} // namespace

QNetworkRequest pinnedRequest(const QUrl &url, const QHostAddress &address)
{
    const QString host = url.host();
    if (!QHostAddress(host).isNull())
        return QNetworkRequest(url); // a literal is its own address
    QUrl target = url;
    target.setHost(address.toString());
    QNetworkRequest request(target);
    QByteArray hostHeader = QUrl::toAce(host);
    if (url.port() != -1)
        hostHeader += ':' + QByteArray::number(url.port());
    request.setRawHeader("Host", hostHeader);
    if (url.scheme().compare(u"https", Qt::CaseInsensitive) == 0)
        request.setPeerVerifyName(host);
    // HTTP/2 names the server from the URL, not from the Host header.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

QCoro::Task<GuardedGetResult> guardedGet(QNetworkAccessManager &nam, QUrl url, FetchPolicy policy,
                                         GuardedGetOptions options,
                                         std::function<bool(const QByteArray &)> sink,
                                         Scheduler &scheduler)
{
    using Outcome = GuardedGetResult::Outcome;
    using Verdict = FetchTarget::Verdict;
    const qint64 deadline = scheduler.monotonicMs() + options.limit.count();
    QPointer<QNetworkAccessManager> guard(&nam);
    const auto remaining = [&] {
        return std::chrono::milliseconds(std::max<qint64>(0, deadline - scheduler.monotonicMs()));
    };
    for (int hop = 0;; ++hop) {
        const FetchTarget target = co_await resolveFetchTarget(url, policy, scheduler, remaining());
        if (target.verdict == Verdict::Refused)
            co_return GuardedGetResult {Outcome::Refused, 0, QStringLiteral("refused by policy")};
        if (remaining().count() <= 0)
            co_return GuardedGetResult {Outcome::TimedOut, 0, {}};
        if (target.verdict == Verdict::Unresolved)
            co_return GuardedGetResult {Outcome::Failed, 0, QStringLiteral("host not found")};
        HopResult result;
        for (const QHostAddress &address : target.addresses) {
            if (!guard)
                co_return GuardedGetResult {Outcome::Failed, 0, QStringLiteral("client gone")};
            if (remaining().count() <= 0)
                co_return GuardedGetResult {Outcome::TimedOut, 0, {}};
            auto *step = new Hop(*guard, url, address, options, sink, scheduler, remaining());
            QFuture<HopResult> future = step->future();
            result = co_await future;
            // Only an address that never answered gives way to the next one.
            if (result.outcome != Outcome::Failed || result.status != 0)
                break;
        }
        if (!result.redirect)
            co_return GuardedGetResult {result.outcome, result.status, result.error};
        if (hop >= options.maxRedirects)
            co_return GuardedGetResult {Outcome::TooManyRedirects, result.status, {}};
        url = *result.redirect;
    }
}

} // namespace morvex
