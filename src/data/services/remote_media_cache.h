#pragma once

#include "data/services/fetch_policy.h"
#include "domain/scheduler.h"
#include "domain/task_scope.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include <stdexcept>

namespace morvex {

// A download that did not give a complete cache file.
class MediaDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Remote media downloaded once into "<data dir>/media_playback" and then served from disk.
class RemoteMediaCache {
public:
    static constexpr qint64 kDefaultMaxBytes = 100LL * 1024 * 1024;
    static constexpr auto kDownloadLimit = std::chrono::seconds(600);

    explicit RemoteMediaCache(FetchPolicy policy = FetchPolicy::standard(),
                              Scheduler &scheduler = Scheduler::system());

    // The largest file accepted: the upload service's advertised maximum when known.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes > 0 ? bytes : kDefaultMaxBytes; }
    // Tests put the cache under a temporary folder instead of the data directory.
    void setFolderForTest(const QString &folder) { m_folder = folder; }

    // Local path of an http(s) URL, downloading it first when it is not cached yet. Any other
    // text is returned unchanged. Throws MediaDownloadError when the download fails, also when
    // the cache goes while it waits.
    QCoro::Task<QString> ensureLocal(QString url);

    static QString key(const QString &url);
    static QString extensionFromUrl(const QString &url);

private:
    QCoro::Task<QString> folder();

    FetchPolicy m_policy;
    Scheduler &m_scheduler;
    qint64 m_maxBytes = kDefaultMaxBytes;
    QString m_folder;
    TaskScope m_tasks;
};

} // namespace morvex
