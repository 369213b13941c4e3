#pragma once

// Storage side of the chat images: the list of images already shown once (decoded at once on
// later views and runs) and the disk cache of image bytes keyed by URL, which the messaging
// service seeds with the user's own uploads.

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/services/fetch_policy.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace morvex {

// An insertion-ordered set of at most `capacity` strings; adding an absent string while full
// first drops the oldest one. contains() does not refresh an entry's age.
class BoundedUrlSet {
public:
    static constexpr int kCapacity = 6000;

    explicit BoundedUrlSet(int capacity = kCapacity) : m_capacity(capacity) { }

    // True when the string was absent and has been added.
    bool add(const QString &url);
    bool contains(const QString &url) const { return m_set.contains(url); }
    QStringList urls() const; // oldest first
    int size() const { return int(m_order.size()); }
    void clear();

private:
    int m_capacity;
    std::deque<QString> m_order;
    QSet<QString> m_set;
};

// The already-shown images of this instance, kept in "armed_images_v1.txt" in the data
// directory. Saved 800 ms after the last change, on a worker (the file's replacement waits for
// the disk); nothing is saved before load() has run.
class UlvoArmedImageCache {
public:
    static constexpr std::chrono::milliseconds kSaveDelay {800};
    static inline const QString kFileName = QStringLiteral("armed_images_v1.txt");

    // Reads the list once per process; completes normally in every case.
    static QCoro::Task<void> load(QString dataDir);
    static void add(const QString &url);
    static bool contains(const QString &url);
    static bool loaded();

    static void setSchedulerForTesting(Scheduler *scheduler);
    // Forgets the list, the file and a pending save.
    static void resetForTesting();
};

// Brings pictures into the disk cache: web links only, under the fetch policy, one download per
// URL at a time for any number of callers, a body over kMaxDownloadBytes (announced or read)
// refused. A URL that failed is not asked for again in this process. UI thread.
class MorvexImageCacheManager : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxDownloadBytes = 25LL * 1024 * 1024;

    // The cached file of url, downloaded first when needed; none when it cannot be had.
    QCoro::Task<std::optional<QString>> fileFor(QString url);

    // The program allows the development server's own loopback address here; tests their servers.
    void setFetchPolicy(FetchPolicy policy) { m_policy = std::move(policy); }
    // Forgets the failures (not the disk cache).
    void resetForTesting() { m_failed.clear(); }

signals:
    // One download of url begins: tests and benchmarks count what goes to the network.
    void downloadStarted(const QString &url);

private:
    friend class MorvexImageCache;
    MorvexImageCacheManager() = default;
    using FilePromise = QPromise<std::optional<QString>>;
    QCoro::Task<void> download(QString url, std::shared_ptr<FilePromise> promise);

    FetchPolicy m_policy = FetchPolicy::standard();
    QNetworkAccessManager m_nam;
    QHash<QString, QFuture<std::optional<QString>>> m_pending;
    QSet<QString> m_failed;
    TaskScope m_tasks;
};

// The disk cache of images: "morvex_images" with its JSON index "morvex_images.json", entries
// valid for 90 days, at most 800 of them and at most kBudgetBytes in all (the least recently
// used go first). The folder lies in
// the user's own cache location, created private to the user. Seeding writes on a worker.
class MorvexImageCache {
public:
    static inline const QString kKey = QStringLiteral("morvex_images");

    // The cache's downloader, made on first use and kept for the process.
    static MorvexImageCacheManager &manager();
    // Where the pictures' file work runs (stores, decodes): never the shared pool, whose threads
    // the toolkit's painter borrows for large fills and waits for on the UI thread.
    static QThreadPool &workers();
    static constexpr int kWorkerThreads = 2;
    static constexpr qint64 kStaleAfterMs = 7'776'000LL * 1000;
    static constexpr int kMaxEntries = 800;
    // 800 pictures of the largest size a download takes would be 20 GB.
    static constexpr qint64 kBudgetBytes = 256LL * 1024 * 1024;

    // Stores the bytes under url (both non-empty), then arms url. Never throws.
    static QCoro::Task<void> seed(QString url, QByteArray bytes, std::optional<QString> mime);
    // The file extension for a stored picture: by MIME type, else by the URL, else "jpg".
    static QString extFor(const QString &url, const std::optional<QString> &mime);

    // The cached file of url when it is there and not stale.
    static std::optional<QString> cachedFile(const QString &url);
    // Writes the bytes as url's entry; the file, or nothing when the cache cannot be used. Safe
    // on any thread.
    static std::optional<QString> store(const QString &url, const QByteArray &bytes,
                                        const QString &ext);
    // The cache folder, or empty when it cannot be made safely.
    static QString folder();

    static void setFolderForTesting(const QString &folder);
    static void setSchedulerForTesting(Scheduler *scheduler);
    // 0 restores kBudgetBytes.
    static void setBudgetForTesting(qint64 bytes);
    // Drops the in-memory index (the next use reads the folder again).
    static void resetForTesting();

private:
    static qint64 now();
    static std::optional<QString> storeAt(const QString &url, const QByteArray &bytes,
                                          const QString &ext, qint64 now);
};

} // namespace morvex
