/*
 * Gives an attachment a path on disk and measures pictures held in memory. ensureLocalMediaPath()
 * reuses a file that already lies in one of the caller's folders, or else writes the bytes to a
 * new temporary file whose name is built from the clock and the cleaned file name.
 * imageSizeFromBytes() stands apart and touches no file.
 */
#include "data/services/media_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <chrono>
#include <stdexcept>

namespace morvex {

namespace {

qint64 nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool isInsideFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    // The closing slash keeps /data/media2/x from passing as part of /data/media, and cleaning
    // turns /data/media/../x into /data/x before the comparison. The length check matters for the
    // root folder, which would otherwise contain itself.
    QString root = QDir::cleanPath(folder);
    if (!root.endsWith(u'/'))
        root += u'/';
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(root) && clean.size() > root.size();
}

} // namespace

// Replaces each UTF-16 unit outside the listed ASCII set, path separators included, so the result
// is a single path component: "a b/c.png" becomes "a_b_c.png". A character stored as a surrogate
// pair gives two underscores.
QString safeUploadFileName(const QString &fileName)
{
    QString out;
    out.reserve(fileName.size());
    for (const QChar c : fileName) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-';
        out.append(keep ? c : QLatin1Char('_'));
    }
    return out.isEmpty() ? QStringLiteral("attach.bin") : out;
}

QString temporaryUploadPath(const QString &fileName, qint64 micros)
{
    return QDir::tempPath() + QStringLiteral("/morvex_up_") + QString::number(micros) +
        QLatin1Char('_') + safeUploadFileName(fileName);
}

LocalMediaPath ensureLocalMediaPath(const QByteArray &bytes, const QString &fileName,
                                    const std::optional<QString> &existingPath,
                                    const QStringList &ownFolders)
{
    if (existingPath && !existingPath->isEmpty() && QFileInfo(*existingPath).isFile()) {
        // An empty folder list accepts any existing file.
        bool own = ownFolders.isEmpty();
        for (const QString &folder : ownFolders)
            own = own || isInsideFolder(*existingPath, folder);
        if (own)
            return {*existingPath, false};
    }
    // The temporary folder is shared: create the copy exclusively (never through a file or
    // link someone else put there) and readable by this user only.
    qint64 micros = nowMicros();
    // Only a name already taken leads to another try, with the number one higher; any other
    // failure to open throws at once.
    for (int attempt = 0; attempt < 16; ++attempt, ++micros) {
        const QString path = temporaryUploadPath(fileName, micros);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            // exists() follows links and is false for a dangling one, hence the separate link
            // check.
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
                continue;
            throw std::runtime_error("temporary copy cannot be created");
        }
        // A short write can show only when the buffer goes to the disk.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            // Closed first because Windows does not delete an open file; no partial copy stays
            // behind.
            file.close();
            QFile::remove(path);
            throw std::runtime_error("temporary copy cannot be written");
        }
        file.close();
        return {path, true};
    }
    throw std::runtime_error("temporary copy cannot be created");
}

std::optional<QSize> imageSizeFromBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // The size is that of the stored pixels: a 4000 by 3000 photo tagged as rotated stays 4000 by
    // 3000.
    reader.setAutoTransform(false);
    // Decodes the picture instead of asking only for its announced size, so bytes that yield no
    // image give no size.
    const QImage frame = reader.read();
    if (frame.isNull() || frame.width() < 1 || frame.height() < 1)
        return std::nullopt;
    return frame.size();
}

} // namespace morvex
