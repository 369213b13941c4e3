#include "data/services/remote_media_cache.h"

#include "async/off_thread.h"
#include "async/task_scope.h"
#include "data/local/chat_database.h"
#include "data/services/capped_file_sink.h"
#include "data/services/guarded_get.h"
#include "domain/checked_save.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#endif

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

// Files of downloads that ended unfinished, let go on workers.
TaskScope &discarded()
{
    static TaskScope *scope = new TaskScope; // lives until the process ends
    return *scope;
}

QCoro::Task<void> letGo(std::shared_ptr<QSaveFile> file)
{
    auto release = [file = std::move(file)]() mutable { file.reset(); };
    co_await runOffThread(std::move(release));
}

// The file a download writes. Letting go of an unfinished one frees every page written to it,
// tens of MiB at times, which the UI thread would feel: a worker lets it go. Its commit owns it
// once handed over, so that a cache gone meanwhile frees nothing the worker still uses.
class DownloadFile {
public:
    explicit DownloadFile(const QString &path) : file_(std::make_shared<QSaveFile>(path)) { }
    DownloadFile(const DownloadFile &) = delete;
    DownloadFile &operator=(const DownloadFile &) = delete;
    ~DownloadFile() { discard(); }

    QSaveFile &operator*() const { return *file_; }
    QSaveFile *operator->() const { return file_.get(); }
    std::shared_ptr<QSaveFile> take() { return std::move(file_); }

    void discard()
    {
        if (!file_)
            return;
        file_->cancelWriting();
        discarded().spawn("[media cache] discard", letGo(std::move(file_)));
    }

private:
    std::shared_ptr<QSaveFile> file_;
};

// Cache files are the key, a dot and the extension; anything else in the folder (a download
// still being written beside its file) is counted but never removed.
bool isCacheFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}\\.[^./]{1,7}$"));
    return pattern.match(name).hasMatch();
}

// A file served again counts as used now: eviction goes by the time of last use.
void markUsed(const QString &path)
{
#ifdef Q_OS_UNIX
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
#else
    Q_UNUSED(path);
#endif
}

// Removes the least recently used cache files of dir until all its files take at most budget
// bytes; files in keep are never removed.
void evictOverBudget(const QString &dir, qint64 budget, const QSet<QString> &keep)
{
    QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    qint64 total = 0;
    for (const QFileInfo &f : std::as_const(files))
        total += f.size();
    if (total <= budget)
        return;
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });
    for (const QFileInfo &f : std::as_const(files)) {
        if (total <= budget)
            break;
        if (!isCacheFileName(f.fileName()) || keep.contains(f.absoluteFilePath()))
            continue;
        if (QFile::remove(f.absoluteFilePath())) {
            QFile::remove(urlTagOf(dir, f.fileName()));
            total -= f.size();
        }
    }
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
    // Who waits: callers that want the file in any case, and the guards of the others.
    int steadfast = 0;
    QList<TaskGuard> interests;

    void want(const std::optional<TaskGuard> &interest)
    {
        if (interest)
            interests.append(*interest);
        else
            ++steadfast;
    }
    bool wanted() const
    {
        if (steadfast > 0)
            return true;
        return std::any_of(interests.begin(), interests.end(),
                           [](const TaskGuard &g) { return g.isOpen(); });
    }
};

namespace {

std::string tooLargeText(qint64 maxBytes)
{
    return "media file larger than " + std::to_string(maxBytes) + " bytes";
}

} // namespace

QCoro::Task<QString> RemoteMediaCache::ensureLocal(QString url, std::optional<qint64> maxBytes,
                                                   std::optional<TaskGuard> interest)
{
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        co_return url;
    const qint64 cap = std::min(maxBytes && *maxBytes > 0 ? *maxBytes : m_maxBytes, m_budgetBytes);
    if (m_tooLarge.value(url, 0) >= cap)
        throw MediaDownloadError(tooLargeText(cap));
    if (const std::shared_ptr<Download> running = m_downloads.value(url);
        running && running->cap >= cap) {
        running->want(interest);
        co_await guarded(m_tasks, running->done.future()).orThrow(raiseCacheGone);
        if (!running->error.empty())
            throw MediaDownloadError(running->error);
        // A copy: co_return of a shared member would move it out from under the others.
        const QString path = running->path;
        co_return path;
    }
    auto job = std::make_shared<Download>();
    job->cap = cap;
    job->want(interest);
    job->done.start();
    m_downloads.insert(url, job);
    try {
        job->path = co_await guarded(m_tasks, download(url, cap, job)).orThrow(raiseCacheGone);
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
    const QString path = job->path;
    co_return path;
}

QCoro::Task<QString> RemoteMediaCache::download(QString url, qint64 maxBytes,
                                                std::shared_ptr<Download> job)
{
    const QString dir = co_await guarded(m_tasks, folder()).orThrow(raiseCacheGone);
    const QString name = key(url) + extensionFromUrl(url);
    const QString path = dir + u'/' + name;
    const QString tagPath = urlTagOf(dir, name);
    const QFileInfo present(path);
    if (present.exists() && present.size() > 0 && entryIsFor(tagPath, url)) {
        markUsed(path);
        co_return path;
    }
    if (!job->wanted())
        throw MediaDownloadError("media download no longer wanted");

    // Written beside the cache file and renamed into place only when complete, so a partly
    // written file is never seen as cached.
    DownloadFile file(path);
    if (!file->open(QIODevice::WriteOnly))
        throw MediaDownloadError("cannot write media cache file");
    CappedFileSink sink(*file, maxBytes);
    bool abandoned = false;
    // Checked as the answer arrives: a download nobody waits for any more stops there.
    const auto sinkWhileWanted = [&sink, &abandoned, job](const QByteArray &chunk) {
        if (!job->wanted()) {
            abandoned = true;
            return false;
        }
        return sink(chunk);
    };
    GuardedGetOptions options;
    options.limit = kDownloadLimit;
    QNetworkAccessManager nam;
    const GuardedGetResult result =
        co_await guarded(
            m_tasks, guardedGet(nam, QUrl(url), m_policy, options, sinkWhileWanted, m_scheduler))
            .orThrow(raiseCacheGone);
    using O = GuardedGetResult::Outcome;
    const auto fail = [&file](const std::string &why) {
        file.discard();
        return MediaDownloadError(why);
    };
    if (abandoned)
        throw fail("media download no longer wanted");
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
    auto commit = [complete = file.take()]() mutable {
        const SaveResult saved = commitChecked(*complete, false);
        complete.reset();
        return saved;
    };
    const SaveResult committed =
        co_await guarded(m_tasks, runOffThread(std::move(commit))).orThrow(raiseCacheGone);
    if (!committed.saved()) {
        qWarning().noquote() << "[media cache]" << committed.error;
        throw MediaDownloadError("cannot write media cache file");
    }
    if (const SaveResult tagged = tagEntry(tagPath, url); !tagged.saved()) {
        // An old tag could name another URL's media: the entry goes whole.
        qWarning().noquote() << "[media cache]" << tagged.error;
        auto remove = [path, tagPath] {
            QFile::remove(path);
            QFile::remove(tagPath);
        };
        co_await guarded(m_tasks, runOffThread(std::move(remove))).orThrow(raiseCacheGone);
        throw MediaDownloadError("cannot write media cache file");
    }
    co_await guarded(m_tasks, evict(dir, path)).orThrow(raiseCacheGone);
    co_return path;
}

RemoteMediaCache::Hold RemoteMediaCache::hold(const QString &path)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    ++(*m_held)[key];
    std::weak_ptr<QHash<QString, int>> held = m_held;
    return Hold(nullptr, [held, key](void *) {
        if (const auto map = held.lock()) {
            if (--(*map)[key] <= 0)
                map->remove(key);
        }
    });
}

QCoro::Task<void> RemoteMediaCache::evict(QString dir, QString keep)
{
    QSet<QString> kept {QFileInfo(keep).absoluteFilePath()};
    for (auto it = m_held->cbegin(); it != m_held->cend(); ++it)
        kept.insert(it.key());
    const qint64 budget = m_budgetBytes;
    auto job = [dir, kept, budget] { evictOverBudget(dir, budget, kept); };
    co_await guarded(m_tasks, runOffThread(std::move(job)));
}

} // namespace morvex
