#pragma once

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/services/fetch_policy.h"

#include <QCoroTask>
#include <QHash>
#include <QNetworkAccessManager>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace morvex {

// A download that did not give a complete cache file.
class MediaDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cache itself went while the call waited.
class MediaCacheClosed : public MediaDownloadError {
public:
    MediaCacheClosed() : MediaDownloadError("media cache closed") { }
};

// Remote media downloaded once into "<data dir>/media_playback" and then served from disk. Two
// requests for one URL share one download; a URL whose file passed a cap is not fetched again
// for that cap (or a smaller one) while the cache lives. The files together stay within a byte
// budget: after each download the least recently used go, except those held (being played).
class RemoteMediaCache {
public:
    static constexpr qint64 kDefaultMaxBytes = 100LL * 1024 * 1024;
    // Room for a few of the largest automatic downloads; a file is never larger than this.
    static constexpr qint64 kDefaultBudgetBytes = 512LL * 1024 * 1024;
    // Downloads nobody asked for (a video that will not stream, the source of a thumbnail).
    static constexpr qint64 kAutomaticMaxBytes = 200LL * 1024 * 1024;
    static constexpr auto kDownloadLimit = std::chrono::seconds(600);

    explicit RemoteMediaCache(FetchPolicy policy = FetchPolicy::standard(),
                              Scheduler &scheduler = Scheduler::system());

    // The largest file accepted: the upload service's advertised maximum when known.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes > 0 ? bytes : kDefaultMaxBytes; }
    // Tests put the cache under a temporary folder instead of the data directory.
    void setFolderForTest(const QString &folder) { m_folder = folder; }
    // The cap of the downloads nobody asked for; tests lower it to keep an endless answer short.
    qint64 automaticMaxBytes() const { return m_automaticMaxBytes; }
    void setAutomaticMaxBytesForTest(qint64 bytes) { m_automaticMaxBytes = bytes; }

    void setBudgetBytesForTest(qint64 bytes)
    {
        m_budgetBytes = bytes > 0 ? bytes : kDefaultBudgetBytes;
    }

    // Local path of an http(s) URL, downloading it first when it is not cached yet. Any other
    // text is returned unchanged. Throws MediaDownloadError when the download fails or passes
    // maxBytes (the cache's own limit when not given, never more than the budget), and
    // MediaCacheClosed when the cache goes while it waits. interest: the caller's guard; a
    // download whose every waiter gave one stops once all of them have closed (nobody waits for
    // it any more). Without one, the caller wants the file whatever happens.
    QCoro::Task<QString> ensureLocal(QString url, std::optional<qint64> maxBytes = std::nullopt,
                                     std::optional<TaskGuard> interest = std::nullopt);

    // Keeps a cached file from eviction while the returned hold lives (a player reads it).
    using Hold = std::shared_ptr<void>;
    Hold hold(const QString &path);

    // What peers' media may be fetched from: the player and the thumbnails ask it too.
    const FetchPolicy &policy() const { return m_policy; }
    Scheduler &scheduler() const { return m_scheduler; }

    // For work that may outlive the cache (a thumbnail capture): open while the cache lives.
    GuardedPtr<RemoteMediaCache> handle() { return m_tasks.guard(this); }

    static QString key(const QString &url);
    static QString extensionFromUrl(const QString &url);

private:
    struct Download;
    QCoro::Task<QString> folder();
    QCoro::Task<QString> download(QString url, qint64 maxBytes, std::shared_ptr<Download> job);
    // Brings the folder back within the budget; keep is never removed.
    QCoro::Task<void> evict(QString dir, QString keep);

    FetchPolicy m_policy;
    Scheduler &m_scheduler;
    qint64 m_maxBytes = kDefaultMaxBytes;
    qint64 m_automaticMaxBytes = kAutomaticMaxBytes;
    qint64 m_budgetBytes = kDefaultBudgetBytes;
    // Cached files being read, by path: how many holds each has.
    std::shared_ptr<QHash<QString, int>> m_held = std::make_shared<QHash<QString, int>>();
    QString m_folder;
    QHash<QString, std::shared_ptr<Download>> m_downloads; // in progress, by URL
    QHash<QString, qint64> m_tooLarge; // URL: the largest cap its file passed
    TaskScope m_tasks;
};

} // namespace morvex
