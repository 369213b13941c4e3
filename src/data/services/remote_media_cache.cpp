#include "data/services/remote_media_cache.h"

#include "data/local/chat_database.h"
#include "data/services/capped_file_sink.h"
#include "data/services/guarded_get.h"
#include "domain/checked_save.h"
#include "domain/off_thread.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>
#include <QUrl>

namespace morvex {

namespace {

[[noreturn]] void raiseCacheGone()
{
    throw MediaCacheClosed();
}

// Each entry keeps the URL it was stored for, beside it: the short key of another URL can name
// the same file, and that URL's media must never be served for this one.
QString urlTagOf(const QString &folder, const QString &name)
{
    return folder + QStringLiteral("/urls/") + name;
}

bool entryIsFor(const QString &tagPath, const QString &url)
{
    QFile tag(tagPath);
    return tag.open(QIODevice::ReadOnly) && QString::fromUtf8(tag.readAll()) == url;
}

SaveResult tagEntry(const QString &tagPath, const QString &url)
{
    QDir().mkpath(QFileInfo(tagPath).absolutePath());
    return saveFileChecked(tagPath, url.toUtf8());
}

} // namespace

RemoteMediaCache::RemoteMediaCache(FetchPolicy policy, Scheduler &scheduler)
    : m_policy(policy), m_scheduler(scheduler)
{ }

QString RemoteMediaCache::key(const QString &url)
{
    quint32 hash = 2166136261u;
    for (const QChar unit : url) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QString RemoteMediaCache::extensionFromUrl(const QString &url)
{
    const QString path = QUrl(url).path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString segment = slash >= 0 ? path.mid(slash + 1) : path;
    const qsizetype dot = segment.lastIndexOf(u'.');
    if (dot > 0 && dot < segment.size() - 1) {
        const QString ext = segment.mid(dot).toLower();
        if (ext.size() <= 8)
            return ext;
    }
    return QStringLiteral(".bin");
}

QCoro::Task<QString> RemoteMediaCache::folder()
{
    if (m_folder.isEmpty())
        m_folder = co_await guarded(m_tasks, resolveAppDataDirectory()) +
            QStringLiteral("/media_playback");
    QDir().mkpath(m_folder);
    // A copy: co_return of a member would move it out.
    const QString folder = m_folder;
    co_return folder;
}

struct RemoteMediaCache::Download {
    qint64 cap = 0;
    QPromise<void> done;
    QString path;
    std::string error;
};

namespace {

std::string tooLargeText(qint64 maxBytes)
{
    return "media file larger than " + std::to_string(maxBytes) + " bytes";
}

} // namespace

QCoro::Task<QString> RemoteMediaCache::ensureLocal(QString url, std::optional<qint64> maxBytes)
{
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        co_return url;
    const qint64 cap = maxBytes && *maxBytes > 0 ? *maxBytes : m_maxBytes;
    if (m_tooLarge.value(url, 0) >= cap)
        throw MediaDownloadError(tooLargeText(cap));
    if (const std::shared_ptr<Download> running = m_downloads.value(url);
        running && running->cap >= cap) {
        co_await guarded(m_tasks, running->done.future()).orThrow(raiseCacheGone);
        if (!running->error.empty())
            throw MediaDownloadError(running->error);
        co_return running->path;
    }
    auto job = std::make_shared<Download>();
    job->cap = cap;
    job->done.start();
    m_downloads.insert(url, job);
    try {
        job->path = co_await guarded(m_tasks, download(url, cap)).orThrow(raiseCacheGone);
    } catch (const MediaCacheClosed &) {
        // Nothing of the cache may be touched now; its waiters end with it.
        throw;
    } catch (const std::exception &e) {
        job->error = e.what();
    }
    if (m_downloads.value(url) == job)
        m_downloads.remove(url);
    job->done.finish();
    if (!job->error.empty())
        throw MediaDownloadError(job->error);
    co_return job->path;
}

QCoro::Task<QString> RemoteMediaCache::download(QString url, qint64 maxBytes)
{
    const QString dir = co_await guarded(m_tasks, folder()).orThrow(raiseCacheGone);
    const QString name = key(url) + extensionFromUrl(url);
    const QString path = dir + u'/' + name;
    const QString tagPath = urlTagOf(dir, name);
    const QFileInfo present(path);
    if (present.exists() && present.size() > 0 && entryIsFor(tagPath, url))
        co_return path;

    // Written beside the cache file and renamed into place only when complete, so a partly
    // written file is never seen as cached.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw MediaDownloadError("cannot write media cache file");
    CappedFileSink sink(file, maxBytes);
    GuardedGetOptions options;
    options.limit = kDownloadLimit;
    QNetworkAccessManager nam;
    const GuardedGetResult result =
        co_await guarded(m_tasks,
                         guardedGet(nam, QUrl(url), m_policy, options, std::ref(sink), m_scheduler))
            .orThrow(raiseCacheGone);
    using O = GuardedGetResult::Outcome;
    const auto fail = [&file](const std::string &why) {
        file.cancelWriting();
        return MediaDownloadError(why);
    };
    if (sink.tooLarge()) {
        m_tooLarge.insert(url, std::max(m_tooLarge.value(url, 0), maxBytes));
        throw fail(tooLargeText(maxBytes));
    }
    if (sink.writeFailed())
        throw fail("cannot write media cache file");
    switch (result.outcome) {
    case O::Completed:
        break;
    case O::Refused:
        throw fail("media URL refused by fetch policy");
    case O::TimedOut:
        throw fail("media GET timed out");
    case O::TooManyRedirects:
        throw fail("too many redirects for media GET");
    case O::Stopped:
    case O::Failed:
        throw fail("media GET failed: " + result.error.toStdString());
    }
    if (result.status != 200)
        throw fail("HTTP " + std::to_string(result.status) + " for media GET");
    // Committing syncs the whole file to disk: on a worker. The last chunk may have stayed in
    // the buffer: a full disk shows only there.
    QSaveFile *complete = &file;
    const auto commit = [complete] { return commitChecked(*complete, false); };
    const SaveResult committed =
        co_await guarded(m_tasks, runOffThread(commit)).orThrow(raiseCacheGone);
    if (!committed.saved()) {
        qWarning().noquote() << "[media cache]" << committed.error;
        throw MediaDownloadError("cannot write media cache file");
    }
    if (const SaveResult tagged = tagEntry(tagPath, url); !tagged.saved()) {
        // An old tag could name another URL's media: the entry goes whole.
        qWarning().noquote() << "[media cache]" << tagged.error;
        QFile::remove(path);
        QFile::remove(tagPath);
        throw MediaDownloadError("cannot write media cache file");
    }
    co_return path;
}

} // namespace morvex
