/*
 * Keeps one JSON object in memory and on disk in step, and converts deletion markers and archive
 * cursors to and from JSON. An operation refreshes the content if the file changed outside, edits
 * it under the mutex, then serializes it and writes it with the mutex released. The count of
 * unfinished saves and the file stamp together decide whether memory or disk is ahead. Failures
 * reach the caller as StoreError.
 */
#include "data/local/side_file.h"

#include "domain/checked_save.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif
#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvex::store_detail {

std::string utf8(const QString &s)
{
    return s.toStdString();
}

void syncToDisk(const QString &path)
{
#ifdef Q_OS_UNIX
    // A read-only descriptor is enough here, since fdatasync flushes the file's data whichever
    // descriptor wrote it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return;
        throw StoreError(QStringLiteral("cannot open %1: %2")
                             .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(
                                                                  std::strerror(errno))));
    }
    int rc = 0;
    // A signal can interrupt the sync with EINTR before it finishes, so it is repeated until it
    // succeeds or fails for another reason.
    while ((rc = ::fdatasync(fd)) != 0 && errno == EINTR) { }
    // Taken before close, which may overwrite errno.
    const int e = rc == 0 ? 0 : errno;
    ::close(fd);
    if (e != 0)
        throw StoreError(QStringLiteral("cannot sync %1: %2")
                             .arg(QFileInfo(path).fileName(),
                                  QString::fromLocal8Bit(std::strerror(e))));
#else
    Q_UNUSED(path);
#endif
}

SideFile::SideFile(QString path, std::function<bool()> beforeCommit,
                   std::function<void()> syncRows)
    : m_path(std::move(path)), m_beforeCommit(std::move(beforeCommit)),
      m_syncRows(std::move(syncRows))
{ }

SideFile::~SideFile()
{
    // Queued tasks hold a pointer to this object, so they must finish before its members go.
    m_queue.waitForDone();
}

QFuture<void> SideFile::drain()
{
    // An empty task on the serial queue completes after the tasks queued before it.
    return m_queue.run([] {});
}

SideFile::Stamp SideFile::stamp() const
{
#ifdef Q_OS_LINUX
    struct stat st;
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return {};
    // A file replaced by renaming another over it gets a different inode, so the change shows even
    // when size and modification time agree.
    return {true, qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, quint64(st.st_ino)};
#else
    const QFileInfo info(m_path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified().toMSecsSinceEpoch(),
            info.metadataChangeTime().toMSecsSinceEpoch(), 0};
#endif
}

std::exception_ptr SideFile::storeError(std::exception_ptr e)
{
    return asStoreError(e, "unknown side file failure");
}

void SideFile::refresh()
{
    // While a save is pending, memory is ahead of the file, and rereading would lose the unsaved
    // change. A missing file has the default stamp, so an empty object loaded for it stays valid
    // until the file appears.
    if (m_loaded && (m_saves > 0 || m_stamp == stamp()))
        return;
    // Cleared first: if read throws, the content counts as not loaded and the next operation tries
    // again.
    m_loaded = false;
    m_root = read();
    m_loaded = true;
    m_stamp = stamp();
}

void SideFile::dropIfSaved()
{
    if (m_saves == 0)
        m_loaded = false;
}

std::string SideFile::bytes() const
{
    // Compact output; invalid UTF-8 inside a string is replaced by U+FFFD instead of making dump
    // throw.
    return m_root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void SideFile::saved()
{
    // Once the last save is done the file holds what memory holds: later outside changes show.
    if (--m_saves == 0)
        m_stamp = stamp();
}

QFuture<void> SideFile::saveLater()
{
    // Counted before queueing, so operations that arrive before the save runs go on using the
    // content in memory.
    ++m_saves;
    return m_queue.run([this] {
        QMutexLocker lock(&m_mutex);
        writeOut(lock);
    });
}

void SideFile::saveNow(QMutexLocker<QMutex> &lock)
{
    ++m_saves;
    writeOut(lock);
}

void SideFile::writeOut(QMutexLocker<QMutex> &lock)
{
    // The latest content, so a save queued behind others writes everything applied so far.
    const std::string content = bytes();
    // The disk write runs without the mutex, so other callers can read and change the content
    // meanwhile. Their changes are not in this snapshot and are written by their own saves.
    lock.unlock();
    std::exception_ptr failed;
    try {
        save(content);
    } catch (...) {
        failed = std::current_exception();
    }
    // saved changes the counter and the stamp, so the lock must be held again. It runs after a
    // failed save too: the stamp then describes the old file, and the unsaved content in memory is
    // kept rather than reread.
    lock.relock();
    saved();
    if (failed)
        std::rethrow_exception(storeError(failed));
}

Json SideFile::read() const
{
    QFile f(m_path);
    if (!f.exists())
        return Json::object();
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        f.close();
        // With exceptions turned off, a syntax error gives a discarded value, which is handled
        // below like a root that is not an object.
        Json root =
            Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (!root.is_discarded() && root.is_object())
            return root;
    }
    // Never written over as if it were empty: it goes aside for whoever wants to look at it.
    const QString aside = m_path + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
    // If the move fails, the exception stops the operation before anything can be saved over the
    // unreadable file.
    if (!QFile::rename(m_path, aside))
        throw StoreError(QStringLiteral("the side file is unreadable and cannot be moved aside"));
    qWarning().noquote() << "[store] unreadable side file moved aside to"
                         << QFileInfo(aside).fileName();
    return Json::object();
}

void SideFile::save(const std::string &bytes) const
{
    if (m_syncRows)
        m_syncRows();
    // Its loss takes pending deliveries, deletion markers and archive cursors with it: synced.
    SaveOptions options;
    options.durable = true;
    options.ownerOnly = true;
    options.beforeCommit = m_beforeCommit;
    const SaveResult r =
        saveFileChecked(m_path, QByteArrayView(bytes.data(), qsizetype(bytes.size())), options);
    if (r.failed()) {
        qWarning().noquote() << "[store]" << r.error;
        throw StoreError(r.error);
    }
}

std::optional<qint64> numberAsInt(const Json &v)
{
    // Tested before is_number_integer, which is also true for unsigned values; one above the
    // qint64 maximum is clamped to it.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : qint64(u);
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        // Fractions are cut towards zero: 3.9 gives 3 and -3.9 gives -3.
        const double d = std::trunc(v.get<double>());
        if (std::isnan(d))
            return 0;
        // The bound is 2^63, the first double above the qint64 range; converting it or more would
        // be undefined, so 1e19 gives the maximum.
        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    return std::nullopt;
}

namespace {
std::optional<qint64> optionalTime(const Json &obj, const char *key)
{
    auto it = obj.find(key);
    // A missing key and an explicit null mean the same; toJson writes null for a cursor end that
    // is not set.
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    auto n = numberAsInt(*it);
    if (!n)
        throw StoreError(
            QStringLiteral("type error: \"%1\" is not a number").arg(QLatin1String(key)));
    return n;
}
} // namespace

Json toJson(const DeletedConversationMarker &m)
{
    Json j = Json::object();
    j["at"] = m.at;
    // Without a revision the key is left out, and markerFromJson reads that back as no revision.
    if (m.rev)
        j["rev"] = *m.rev;
    return j;
}

std::optional<DeletedConversationMarker> markerFromJson(const Json &v)
{
    if (!v.is_object())
        return std::nullopt;
    auto it = v.find("at");
    std::optional<qint64> at = it == v.end() ? std::nullopt : numberAsInt(*it);
    // A value that is not an object counts as no marker, but an object without a usable time is an
    // error, so a damaged marker is not taken for a missing one.
    if (!at)
        throw StoreError(QStringLiteral("type error: deletion marker without a numeric \"at\""));
    DeletedConversationMarker m;
    m.at = *at;
    m.rev = optionalTime(v, "rev");
    return m;
}

Json toJson(const MamCursor &c)
{
    Json j = Json::object();
    j["tail"] = c.tailTs ? Json(*c.tailTs) : Json(nullptr);
    j["head"] = c.headTs ? Json(*c.headTs) : Json(nullptr);
    j["done"] = c.archiveComplete;
    Json cov = Json::array();
    for (const auto &i : c.covered)
        cov.push_back(Json::array({i.from, i.to}));
    j["cov"] = cov;
    return j;
}

MamCursor mamCursorFromJson(const Json &v)
{
    MamCursor c;
    if (!v.is_object())
        return c;
    c.tailTs = optionalTime(v, "tail");
    c.headTs = optionalTime(v, "head");
    auto done = v.find("done");
    c.archiveComplete = done != v.end() && done->is_boolean() && done->get<bool>();
    auto cov = v.find("cov");
    if (cov != v.end() && cov->is_array()) {
        for (const Json &e : *cov) {
            // Malformed ranges are skipped one by one: [[10,20],[30],["x",5]] yields the single
            // range 10 to 20. A tail or head of the wrong type throws instead.
            if (!e.is_array() || e.size() < 2)
                continue;
            auto a = numberAsInt(e[0]);
            auto b = numberAsInt(e[1]);
            if (a && b)
                c.covered.append({*a, *b});
        }
    }
    return c;
}

std::optional<DeletedConversationMarker> markerIn(const Json &root, const QString &bare)
{
    auto map = root.find("deletedConversations");
    if (map == root.end() || !map->is_object())
        return std::nullopt;
    auto it = map->find(utf8(bare));
    if (it == map->end() || !it->is_object())
        return std::nullopt;
    return markerFromJson(*it);
}

} // namespace morvex::store_detail
