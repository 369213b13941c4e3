#include "domain/checked_save.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvex {

namespace {

QMutex g_faultLock;
QString g_fullPrefix; // guarded by g_faultLock

bool injectedFull(const QString &path)
{
    QMutexLocker lock(&g_faultLock);
    if (g_fullPrefix.isEmpty())
        return false;
    return QFileInfo(path).absoluteFilePath().startsWith(g_fullPrefix);
}

SaveResult failure(const QString &path, const QString &why)
{
    SaveResult r;
    r.outcome = SaveResult::Outcome::Failed;
    r.error = QStringLiteral("cannot save %1: %2").arg(QFileInfo(path).fileName(), why);
    return r;
}

SaveResult cancelled(QSaveFile &file, const QString &why)
{
    const QString path = file.fileName();
    file.cancelWriting();
    return failure(path, why);
}

#ifdef Q_OS_UNIX
QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// The rename is in the folder's entry: synced so that after a power cut the new file is there.
int syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = 0;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) { }
    const int e = rc == 0 ? 0 : errno;
    ::close(fd);
    // Folders that cannot be synced (some file systems refuse it) have nothing to lose.
    return e == EINVAL || e == ENOTSUP ? 0 : e;
}
#endif

// After the last write: the buffer is flushed and checked (a buffered write that hit a full disk
// shows only here; commit() would report success and rename an empty file into place).
SaveResult finish(QSaveFile &file, bool durable, const std::function<bool()> &beforeCommit)
{
    const QString path = file.fileName();
    if (injectedFull(path))
        return cancelled(file, QStringLiteral("No space left on device"));
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return cancelled(file, file.errorString());
#ifdef Q_OS_UNIX
    if (durable) {
        int rc = 0;
        while ((rc = ::fsync(file.handle())) != 0 && errno == EINTR) { }
        if (rc != 0)
            return cancelled(file, errnoText(errno));
    }
#endif
    if (beforeCommit && !beforeCommit()) {
        file.cancelWriting();
        SaveResult r;
        r.outcome = SaveResult::Outcome::Dropped;
        return r;
    }
    if (!file.commit())
        return failure(path, file.errorString());
#ifdef Q_OS_UNIX
    if (durable) {
        if (const int e = syncFolderOf(path))
            return failure(path, errnoText(e));
    }
#endif
    return {};
}

} // namespace

SaveResult saveFileChecked(const QString &path, QByteArrayView bytes, const SaveOptions &options)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(path, file.errorString());
    if (options.ownerOnly &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return cancelled(file, QStringLiteral("cannot restrict it to its owner"));
    if (injectedFull(path)) {
        file.write(bytes.data(), bytes.size() / 2);
        return cancelled(file, QStringLiteral("No space left on device"));
    }
    if (file.write(bytes.data(), bytes.size()) != bytes.size())
        return cancelled(file, file.errorString());
    return finish(file, options.durable, options.beforeCommit);
}

SaveResult commitChecked(QSaveFile &file, bool durable)
{
    if (!file.isOpen())
        return failure(file.fileName(), QStringLiteral("not open"));
    return finish(file, durable, {});
}

void injectFullDiskForTesting(const QString &pathPrefix)
{
    QMutexLocker lock(&g_faultLock);
    g_fullPrefix = pathPrefix;
}

} // namespace morvex
