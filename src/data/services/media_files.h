#pragma once

// Local files of media being sent: the temporary "morvex_up_" copies and the pixel size of an
// image before it goes out.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex {

// The file name with every character outside A-Z, a-z, 0-9, ".", "_" and "-" replaced by "_";
// "attach.bin" when that leaves nothing.
QString safeUploadFileName(const QString &fileName);

// "<temp>/morvex_up_<micros>_<safe name>".
QString temporaryUploadPath(const QString &fileName, qint64 micros);

struct LocalMediaPath {
    QString path;
    bool copied = false; // a temporary copy was written
};

// A local file holding the bytes: the existing path when that file exists (and, when ownFolders
// is not empty, lies inside one of them, so that only files of this client's own folders are
// shown from disk), else a new temporary copy. Throws std::runtime_error when the copy cannot be
// written.
LocalMediaPath ensureLocalMediaPath(const QByteArray &bytes, const QString &fileName,
                                    const std::optional<QString> &existingPath,
                                    const QStringList &ownFolders = {});

// Width and height of the first frame the image decoder reads, or nothing when it cannot decode
// the bytes or a side is below 1.
std::optional<QSize> imageSizeFromBytes(const QByteArray &bytes);

} // namespace morvex
