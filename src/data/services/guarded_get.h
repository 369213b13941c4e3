#pragma once

#include "async/scheduler.h"
#include "data/services/fetch_policy.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace morvex {

struct GuardedGetOptions {
    QList<QPair<QByteArray, QByteArray>> headers;
    // For the whole exchange, redirects included.
    std::chrono::milliseconds limit = std::chrono::seconds(8);
    int maxRedirects = 5;
    // More than this many body bytes, announced by Content-Length or read, stop the answer
    // (outcome Stopped); 0: no cap here.
    qint64 maxBodyBytes = 0;
};

struct GuardedGetResult {
    enum class Outcome {
        Completed, // the final answer was read to its end
        Stopped, // the sink asked to stop; the rest of the answer was not read
        Refused, // the URL or a redirect target failed the fetch policy
        Failed, // transport error
        TimedOut,
        TooManyRedirects,
    };
    Outcome outcome = Outcome::Failed;
    int status = 0; // of the final answer, when there was one
    QString error;
};

// The request for url that connects to address (one its host resolved to) instead of looking the
// host up again. The host name stays what the server sees: in the Host header, and over TLS as
// the server name sent and the name the certificate is checked against.
QNetworkRequest pinnedRequest(const QUrl &url, const QHostAddress &address);

// GET of a URL that came from outside. Every hop, the first included, is checked with
// resolveFetchTarget before it is requested, and connects only to the addresses that were
// checked; redirects are followed here (never by the HTTP client), at most maxRedirects of them.
// The final answer's body goes to sink chunk by chunk as it arrives; sink returns false to stop
// reading, and the request is then aborted.
QCoro::Task<GuardedGetResult> guardedGet(QNetworkAccessManager &nam, QUrl url, FetchPolicy policy,
                                         GuardedGetOptions options,
                                         std::function<bool(const QByteArray &)> sink,
                                         Scheduler &scheduler = Scheduler::system());

} // namespace morvex
