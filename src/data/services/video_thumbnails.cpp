#include "data/services/video_thumbnails.h"

#include "async/off_thread.h"
#include "data/local/chat_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <stdexcept>

namespace morvex {

namespace {

struct ThumbState {
    std::optional<QString> folder;
    QHash<QString, std::shared_ptr<ThumbnailJob>> inflight;
};

ThumbState &thumbs()
{
    static ThumbState state;
    return state;
}

} // namespace

void ThumbnailJob::finish(std::optional<QString> file)
{
    if (m_finished)
        return;
    m_finished = true;
    m_file = std::move(file);
    Q_EMIT finished();
}

QString VideoThumbnailService::key(const QString &source)
{
    quint32 hash = 2166136261u;
    for (const QChar c : source) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QCoro::Task<QString> VideoThumbnailService::folder()
{
    ThumbState &s = thumbs();
    if (!s.folder) {
        const QString path = co_await resolveAppDataDirectory() + QLatin1Char('/') + kFolderName;
        if (!s.folder)
            s.folder = path;
    }
    const QString path = *s.folder;
    if (!QDir().mkpath(path))
        throw std::runtime_error("thumbnail folder cannot be created");
    co_return path;
}

QCoro::Task<QString> VideoThumbnailService::fileFor(QString source)
{
    const QString dir = co_await folder();
    co_return dir + QLatin1Char('/') + key(source) + QStringLiteral(".jpg");
}

bool VideoThumbnailService::isPresent(const QString &file)
{
    const QFileInfo info(file);
    return info.isFile() && info.size() > 0;
}

QCoro::Task<void> VideoThumbnailService::alias(QString oldSource, QString newSource)
{
    if (oldSource.isEmpty() || newSource.isEmpty() || oldSource == newSource)
        co_return;
    try {
        const QString from = co_await fileFor(oldSource);
        const QString to = co_await fileFor(newSource);
        if (!isPresent(from) || isPresent(to))
            co_return;
        const auto copy = [from, to] {
            QFile::remove(to); // an empty leftover
            QFile::copy(from, to);
        };
        co_await runOffThread(copy);
        ThumbState &s = thumbs();
        if (const auto job = s.inflight.value(oldSource))
            s.inflight.insert(newSource, job);
    } catch (...) { }
}

std::shared_ptr<ThumbnailJob> VideoThumbnailService::inflight(const QString &source)
{
    return thumbs().inflight.value(source);
}

void VideoThumbnailService::setInflight(const QString &source, std::shared_ptr<ThumbnailJob> job)
{
    thumbs().inflight.insert(source, std::move(job));
}

void VideoThumbnailService::setFolderForTesting(const QString &folder)
{
    thumbs().folder = folder;
}

void VideoThumbnailService::resetForTesting()
{
    ThumbState &s = thumbs();
    s.folder.reset();
    s.inflight.clear();
}

} // namespace morvex
