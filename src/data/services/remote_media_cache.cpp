#include "data/services/remote_media_cache.h"

#include "data/local/chat_database.h"
#include "data/services/guarded_get.h"
#include "domain/off_thread.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

namespace morvex {

namespace {

[[noreturn]] void raiseCacheGone()
{
    throw MediaDownloadError("media cache closed");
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

void tagEntry(const QString &tagPath, const QString &url)
{
    QDir().mkpath(QFileInfo(tagPath).absolutePath());
    QSaveFile tag(tagPath);
    if (!tag.open(QIODevice::WriteOnly))
        return;
    tag.write(url.toUtf8());
    tag.commit();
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

QCoro::Task<QString> RemoteMediaCache::ensureLocal(QString url)
{
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        co_return url;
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
    bool tooLarge = false;
    bool writeFailed = false;
    qint64 written = 0;
    const qint64 maxBytes = m_maxBytes;
    auto sink = [&](const QByteArray &chunk) {
        written += chunk.size();
        if (written > maxBytes) {
            tooLarge = true;
            return false;
        }
        if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            return false;
        }
        return true;
    };
    GuardedGetOptions options;
    options.limit = kDownloadLimit;
    QNetworkAccessManager nam;
    const GuardedGetResult result =
        co_await guarded(m_tasks, guardedGet(nam, QUrl(url), m_policy, options, sink, m_scheduler))
            .orThrow(raiseCacheGone);
    using O = GuardedGetResult::Outcome;
    const auto fail = [&file](const std::string &why) {
        file.cancelWriting();
        return MediaDownloadError(why);
    };
    if (tooLarge)
        throw fail("media file larger than " + std::to_string(maxBytes) + " bytes");
    if (writeFailed)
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
    // Committing syncs the whole file to disk: on a worker.
    QSaveFile *complete = &file;
    const auto commit = [complete] { return complete->commit(); };
    if (!co_await guarded(m_tasks, runOffThread(commit)).orThrow(raiseCacheGone))
        throw MediaDownloadError("cannot write media cache file");
    tagEntry(tagPath, url);
    co_return path;
}

} // namespace morvex
