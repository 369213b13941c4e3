#include "data/services/image_cache.h"

#include "async/off_thread.h"
#include "data/services/guarded_get.h"
#include "domain/checked_save.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace morvex {

bool BoundedUrlSet::add(const QString &url)
{
    if (m_set.contains(url))
        return false;
    while (m_capacity > 0 && int(m_order.size()) >= m_capacity) {
        m_set.remove(m_order.front());
        m_order.pop_front();
    }
    m_order.push_back(url);
    m_set.insert(url);
    return true;
}

QStringList BoundedUrlSet::urls() const
{
    QStringList out;
    out.reserve(qsizetype(m_order.size()));
    for (const QString &u : m_order)
        out.append(u);
    return out;
}

void BoundedUrlSet::clear()
{
    m_order.clear();
    m_set.clear();
}

namespace {

// --- already-shown list -------------------------------------------------------------------------

struct ArmedState {
    BoundedUrlSet set;
    bool loaded = false;
    std::optional<QString> listFile;
    Scheduler *scheduler = nullptr;
    Scheduler::TimerId saveTimer = 0;

    Scheduler &clock() { return scheduler ? *scheduler : Scheduler::system(); }
};

ArmedState &armed()
{
    static ArmedState state;
    return state;
}

// Files of the user's pictures are the user's alone (0600), whatever the umask says. A cache
// can fetch again: not synced.
SaveResult savePrivate(const QString &path, const QByteArray &bytes)
{
    SaveOptions options;
    options.ownerOnly = true;
    const SaveResult r = saveFileChecked(path, bytes, options);
    if (r.failed())
        qWarning().noquote() << "[image cache]" << r.error;
    return r;
}

// The list is written on a worker: a replacing write waits for the disk, which can take far
// longer than a frame. Writes go one at a time, and one never lands over a later list.
struct ArmedWrites {
    QMutex lock;
    quint64 started = 0; // saves handed out so far (UI thread)
    quint64 written = 0; // the newest save that has reached the disk, or was tried
};

ArmedWrites &armedWrites()
{
    static ArmedWrites writes;
    return writes;
}

void writeArmed(const QString &path, const QByteArray &text, quint64 save)
{
    ArmedWrites &w = armedWrites();
    QMutexLocker lock(&w.lock);
    if (save <= w.written)
        return;
    w.written = save;
    savePrivate(path, text);
}

QCoro::Task<void> writeArmedOffThread(QString path, QByteArray text, quint64 save)
{
    auto write = [path = std::move(path), text = std::move(text), save] {
        writeArmed(path, text, save);
    };
    co_await runOffThreadOn(MorvexImageCache::workers(), std::move(write));
}

void saveArmed()
{
    ArmedState &s = armed();
    s.saveTimer = 0;
    if (!s.listFile)
        return;
    // Lives for the process, as the list does.
    static TaskScope *const writes = new TaskScope;
    writes->spawn("[image cache] armed list",
                  writeArmedOffThread(*s.listFile, s.set.urls().join(QLatin1Char('\n')).toUtf8(),
                                      ++armedWrites().started));
}

// --- disk cache ---------------------------------------------------------------------------------

struct CacheEntry {
    QString url;
    QString file; // name inside the folder
    qint64 stored = 0;
    qint64 validUntil = 0;
    qint64 used = 0;
    qint64 bytes = 0; // the file's size when stored
};

// Stores run on workers while the UI thread looks entries up: the state is taken under `lock`,
// never across a file write. Index writes go one at a time, and a slower one never overwrites
// the index a later change has written already.
struct CacheState {
    QMutex lock;
    std::optional<QString> folderOverride;
    std::optional<QString> folder; // resolved on first use; empty when unusable
    bool indexLoaded = false;
    QList<CacheEntry> entries;
    Scheduler *scheduler = nullptr;
    quint64 changes = 0; // index changes made so far
    qint64 budgetBytes = MorvexImageCache::kBudgetBytes;

    QMutex indexFile;
    quint64 changesWritten = 0;

    Scheduler &clock() { return scheduler ? *scheduler : Scheduler::system(); }
};

CacheState &cache()
{
    static CacheState state;
    return state;
}

// Our own folder only: created private, never a link, owned by this user.
bool makePrivateFolder(const QString &path)
{
    const QFileInfo existing(path);
    if (existing.isSymLink())
        return false;
    if (!existing.exists() && !QDir().mkpath(path))
        return false;
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return false;
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::getuid())
        return false;
#endif
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString indexPath(const QString &folder)
{
    return folder + QLatin1Char('/') + MorvexImageCache::kKey + QStringLiteral(".json");
}

void loadIndex(CacheState &s, const QString &folder)
{
    if (s.indexLoaded)
        return;
    s.indexLoaded = true;
    s.entries.clear();
    QFile file(indexPath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray list =
        QJsonDocument::fromJson(file.readAll()).object().value(u"entries").toArray();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        CacheEntry e;
        e.url = o.value(u"url").toString();
        e.file = QFileInfo(o.value(u"file").toString()).fileName();
        e.stored = qint64(o.value(u"stored").toDouble());
        e.validUntil = qint64(o.value(u"validUntil").toDouble());
        e.used = qint64(o.value(u"used").toDouble());
        if (!e.url.isEmpty() && !e.file.isEmpty() &&
            e.file != MorvexImageCache::kKey + QStringLiteral(".json")) {
            // An index written before sizes were kept: the files say.
            e.bytes = o.contains(u"bytes") ? qint64(o.value(u"bytes").toDouble())
                                           : QFileInfo(folder + QLatin1Char('/') + e.file).size();
            s.entries.append(e);
        }
    }
}

QByteArray indexJson(const CacheState &s)
{
    QJsonArray list;
    for (const CacheEntry &e : s.entries) {
        list.append(QJsonObject {{QStringLiteral("url"), e.url},
                                 {QStringLiteral("file"), e.file},
                                 {QStringLiteral("stored"), double(e.stored)},
                                 {QStringLiteral("validUntil"), double(e.validUntil)},
                                 {QStringLiteral("used"), double(e.used)},
                                 {QStringLiteral("bytes"), double(e.bytes)}});
    }
    return QJsonDocument(QJsonObject {{QStringLiteral("entries"), list}})
        .toJson(QJsonDocument::Compact);
}

// Writes the index of change number `change`, unless a later one is already on disk. False when
// it could not be written: the index on disk is then the one before.
bool writeIndex(CacheState &s, const QString &folder, const QByteArray &json, quint64 change)
{
    QMutexLocker lock(&s.indexFile);
    if (change <= s.changesWritten)
        return true;
    if (!savePrivate(indexPath(folder), json).saved())
        return false;
    s.changesWritten = change;
    return true;
}

QString entryFileName(const QString &url, const QString &ext)
{
    const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex().left(40)) + QLatin1Char('.') + ext;
}

} // namespace

// --- UlvoArmedImageCache ------------------------------------------------------------------------

QCoro::Task<void> UlvoArmedImageCache::load(QString dataDir)
{
    ArmedState &s = armed();
    if (s.loaded)
        co_return;
    s.loaded = true;
    const QString path = dataDir + QLatin1Char('/') + kFileName;
    s.listFile = path;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        co_return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        s.set.add(QString::fromUtf8(line));
    }
}

void UlvoArmedImageCache::add(const QString &url)
{
    ArmedState &s = armed();
    if (!s.set.add(url))
        return;
    Scheduler &clock = s.clock();
    if (s.saveTimer != 0)
        clock.cancel(s.saveTimer);
    s.saveTimer = clock.schedule(kSaveDelay, nullptr, [] { saveArmed(); });
}

bool UlvoArmedImageCache::contains(const QString &url)
{
    return armed().set.contains(url);
}

bool UlvoArmedImageCache::loaded()
{
    return armed().loaded;
}

void UlvoArmedImageCache::setSchedulerForTesting(Scheduler *scheduler)
{
    ArmedState &s = armed();
    if (s.saveTimer != 0)
        s.clock().cancel(s.saveTimer);
    s.saveTimer = 0;
    s.scheduler = scheduler;
}

void UlvoArmedImageCache::resetForTesting()
{
    ArmedState &s = armed();
    if (s.saveTimer != 0)
        s.clock().cancel(s.saveTimer);
    s.saveTimer = 0;
    s.set.clear();
    s.loaded = false;
    s.listFile.reset();
}

// --- MorvexImageCacheManager --------------------------------------------------------------------

QCoro::Task<std::optional<QString>> MorvexImageCacheManager::fileFor(QString url)
{
    if (!url.startsWith(u"http://", Qt::CaseInsensitive) &&
        !url.startsWith(u"https://", Qt::CaseInsensitive))
        co_return std::nullopt;
    if (auto file = MorvexImageCache::cachedFile(url))
        co_return file;
    if (m_failed.contains(url))
        co_return std::nullopt;
    QFuture<std::optional<QString>> file = m_pending.value(url);
    if (!m_pending.contains(url)) {
        auto promise = std::make_shared<FilePromise>();
        promise->start();
        file = promise->future();
        m_pending.insert(url, file);
        // May end at once (a refused URL): the future is taken before it does.
        m_tasks.spawn("[image cache] download", download(url, promise));
    }
    co_return co_await guarded(m_tasks, file);
}

QCoro::Task<void> MorvexImageCacheManager::download(QString url,
                                                    std::shared_ptr<FilePromise> promise)
{
    // Every waiter hears once, also when this ends early.
    struct Answer {
        std::shared_ptr<FilePromise> promise;
        std::optional<QString> file;
        ~Answer()
        {
            promise->addResult(file);
            promise->finish();
        }
    } answer {std::move(promise), std::nullopt};
    emit downloadStarted(url);
    QByteArray body;
    GuardedGetOptions options;
    options.limit = std::chrono::seconds(60);
    options.maxBodyBytes = kMaxDownloadBytes;
    const auto sink = [&body](const QByteArray &chunk) {
        body.append(chunk);
        return true;
    };
    const GuardedGetResult result =
        co_await guarded(m_tasks, guardedGet(m_nam, QUrl(url), m_policy, options, sink));
    if (result.outcome == GuardedGetResult::Outcome::Completed && result.status >= 200 &&
        result.status < 300 && !body.isEmpty()) {
        const QString ext = MorvexImageCache::extFor(url, std::nullopt);
        const auto store = [url, body = std::move(body), ext] {
            return MorvexImageCache::store(url, body, ext);
        };
        answer.file = co_await guarded(m_tasks, runOffThreadOn(MorvexImageCache::workers(), store));
    }
    m_pending.remove(url);
    if (!answer.file)
        m_failed.insert(url);
}

// --- MorvexImageCache ---------------------------------------------------------------------------

MorvexImageCacheManager &MorvexImageCache::manager()
{
    static MorvexImageCacheManager *manager = new MorvexImageCacheManager;
    return *manager;
}

QThreadPool &MorvexImageCache::workers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives until the process ends
        p->setMaxThreadCount(kWorkerThreads);
        return p;
    }();
    return *pool;
}

QString MorvexImageCache::extFor(const QString &url, const std::optional<QString> &mime)
{
    if (mime) {
        const QString m = mime->trimmed().toLower();
        if (m == u"image/png")
            return QStringLiteral("png");
        if (m == u"image/gif")
            return QStringLiteral("gif");
        if (m == u"image/webp")
            return QStringLiteral("webp");
        if (m == u"image/jpeg" || m == u"image/jpg")
            return QStringLiteral("jpg");
    }
    static const QRegularExpression pattern(QStringLiteral("\\.(png|jpe?g|gif|webp)(\\?|$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(url);
    if (match.hasMatch()) {
        const QString ext = match.captured(1).toLower();
        return ext == u"jpeg" ? QStringLiteral("jpg") : ext;
    }
    return QStringLiteral("jpg");
}

QString MorvexImageCache::folder()
{
    CacheState &s = cache();
    QMutexLocker lock(&s.lock);
    if (!s.folder) {
        QString path = s.folderOverride.value_or(QString());
        if (path.isEmpty()) {
            const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
            path = base.isEmpty() ? QString() : base + QLatin1Char('/') + kKey;
        }
        s.folder = (!path.isEmpty() && makePrivateFolder(path)) ? path : QString();
    }
    return *s.folder;
}

std::optional<QString> MorvexImageCache::store(const QString &url, const QByteArray &bytes,
                                               const QString &ext)
{
    return storeAt(url, bytes, ext, now());
}

qint64 MorvexImageCache::now()
{
    CacheState &s = cache();
    QMutexLocker lock(&s.lock);
    return s.clock().nowMs();
}

std::optional<QString> MorvexImageCache::storeAt(const QString &url, const QByteArray &bytes,
                                                 const QString &ext, qint64 now)
{
    if (url.isEmpty() || bytes.isEmpty())
        return std::nullopt;
    const QString dir = folder();
    if (dir.isEmpty())
        return std::nullopt;
    const QString name = entryFileName(url, ext);
    if (!savePrivate(dir + QLatin1Char('/') + name, bytes).saved())
        return std::nullopt;

    CacheState &s = cache();
    QStringList dropped;
    QByteArray json;
    quint64 change = 0;
    {
        QMutexLocker lock(&s.lock);
        loadIndex(s, dir);
        for (qsizetype i = s.entries.size() - 1; i >= 0; --i) {
            if (s.entries[i].url != url)
                continue;
            if (s.entries[i].file != name)
                dropped.append(s.entries[i].file);
            s.entries.removeAt(i);
        }
        s.entries.append(CacheEntry {url, name, now, now + kStaleAfterMs, now, bytes.size()});
        qint64 total = 0;
        for (const CacheEntry &e : std::as_const(s.entries))
            total += std::max<qint64>(e.bytes, 0);
        // The least recently used go first, never the entry just stored (the last one).
        const qint64 budget = s.budgetBytes;
        while (s.entries.size() > 1 && (s.entries.size() > kMaxEntries || total > budget)) {
            const auto oldest = std::min_element(
                s.entries.begin(), s.entries.end() - 1,
                [](const CacheEntry &a, const CacheEntry &b) { return a.used < b.used; });
            total -= std::max<qint64>(oldest->bytes, 0);
            dropped.append(oldest->file);
            s.entries.erase(oldest);
        }
        json = indexJson(s);
        change = ++s.changes;
    }
    for (const QString &old : std::as_const(dropped))
        QFile::remove(dir + QLatin1Char('/') + old);
    if (!writeIndex(s, dir, json, change)) {
        // The index on disk does not name it: dropped, so that no file stays that nothing names.
        {
            QMutexLocker lock(&s.lock);
            s.entries.removeIf(
                [&](const CacheEntry &e) { return e.url == url && e.file == name; });
        }
        QFile::remove(dir + QLatin1Char('/') + name);
        return std::nullopt;
    }
    return dir + QLatin1Char('/') + name;
}

std::optional<QString> MorvexImageCache::cachedFile(const QString &url)
{
    const QString dir = folder();
    if (dir.isEmpty() || url.isEmpty())
        return std::nullopt;
    CacheState &s = cache();
    QMutexLocker lock(&s.lock);
    loadIndex(s, dir);
    const qint64 now = s.clock().nowMs();
    for (qsizetype i = 0; i < s.entries.size(); ++i) {
        CacheEntry &e = s.entries[i];
        if (e.url != url)
            continue;
        const QString path = dir + QLatin1Char('/') + e.file;
        if (now >= e.validUntil || !QFileInfo(path).isFile()) {
            // The index on disk keeps the entry until the next store writes it: a lookup then
            // finds it stale again.
            QFile::remove(path);
            s.entries.removeAt(i);
            return std::nullopt;
        }
        e.used = now;
        return path;
    }
    return std::nullopt;
}

QCoro::Task<void> MorvexImageCache::seed(QString url, QByteArray bytes, std::optional<QString> mime)
{
    if (url.isEmpty() || bytes.isEmpty())
        co_return;
    bool stored = false;
    try {
        const QString ext = extFor(url, mime);
        const qint64 at = now();
        const auto write = [url, bytes, ext, at] { return storeAt(url, bytes, ext, at); };
        stored = (co_await runOffThreadOn(workers(), write)).has_value();
    } catch (...) { }
    if (stored)
        UlvoArmedImageCache::add(url);
}

void MorvexImageCache::setFolderForTesting(const QString &folder)
{
    CacheState &s = cache();
    QMutexLocker lock(&s.lock);
    s.folderOverride = folder;
    s.folder.reset();
    s.indexLoaded = false;
    s.entries.clear();
}

void MorvexImageCache::setBudgetForTesting(qint64 bytes)
{
    CacheState &s = cache();
    QMutexLocker lock(&s.lock);
    s.budgetBytes = bytes > 0 ? bytes : kBudgetBytes;
}

void MorvexImageCache::setSchedulerForTesting(Scheduler *scheduler)
{
    CacheState &s = cache();
    QMutexLocker lock(&s.lock);
    s.scheduler = scheduler;
}

void MorvexImageCache::resetForTesting()
{
    CacheState &s = cache();
    QMutexLocker lock(&s.lock);
    s.folder.reset();
    s.indexLoaded = false;
    s.entries.clear();
}

} // namespace morvex
