/*
 * Turns file paths into names and MIME types and runs the dialogs that let the user pick files.
 * The dialog pickers fill in only the path of a FileHandle; its type and bytes stay unset until
 * the file is staged and sent. pickAttachImages reaches its picker through
 * AttachFilePicker::current(), where one process-wide pointer can put a scripted picker in place
 * of the dialogs.
 */
#include "presentation/chat/attach/ulvo_attach.h"

#include <QFileDialog>
#include <QHash>
#include <QPointer>

namespace morvex {

QString attachFileName(const QString &path)
{
    // lastIndexOf gives -1 for a missing separator, so a bare "a.png" has cut -1 and mid(0)
    // returns it whole. With both kinds, as in "C:\x/a.png", the later one wins. A path that ends
    // in a separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

QString mimeForFilename(const QString &name)
{
    static const QHash<QString, QString> table {
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("aac"), QStringLiteral("audio/mp4")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/mp4")},
        {QStringLiteral("webm"), QStringLiteral("video/webm")},
        {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},
    };
    // Lower-casing lets "Photo.JPG" find "jpg". Only the last extension counts: "a.tar.gz" looks
    // up "gz", which is not in the table, and gets the fallback.
    const QString key = name.mid(name.lastIndexOf(u'.') + 1).toLower();
    return table.value(key, QStringLiteral("application/octet-stream"));
}

QList<FileHandle> filterAttachFiles(const QList<FileHandle> &files)
{
    QList<FileHandle> kept;
    for (const FileHandle &f : files) {
        if (!f.path.isEmpty())
            kept.append(f);
    }
    return kept;
}

bool isImageMime(const QString &mime)
{
    return mime.startsWith(QLatin1String("image/"));
}

namespace {
AttachFilePicker *g_testPicker = nullptr;
}

AttachFilePicker &AttachFilePicker::current()
{
    static DialogAttachFilePicker dialogs;
    // The test picker is not owned and must outlive its use; setting nullptr brings the dialogs
    // back.
    return g_testPicker ? *g_testPicker : dialogs;
}

void AttachFilePicker::setCurrentForTesting(AttachFilePicker *picker)
{
    g_testPicker = picker;
}

QCoro::Task<QList<FileHandle>> DialogAttachFilePicker::pickImages(QWidget *parent)
{
    QPointer<QWidget> owner(parent);
    // The static dialog call blocks in its own event loop and nothing here is awaited, so the task
    // is already finished when the caller gets it.
    const QStringList paths = QFileDialog::getOpenFileNames(
        owner, QString(), QString(),
        QStringLiteral("Image (*.png *.jpg *.jpeg *.gif *.webp *.heic *.PNG *.JPG *.JPEG *.GIF "
                       "*.WEBP *.HEIC)"));
    QList<FileHandle> files;
    for (const QString &p : paths)
        files.append(FileHandle {p, std::nullopt, std::nullopt});
    co_return files;
}

QCoro::Task<std::optional<FileHandle>> DialogAttachFilePicker::pickFile(QWidget *parent)
{
    QPointer<QWidget> owner(parent);
    const QString path = QFileDialog::getOpenFileName(owner);
    // QFileDialog reports a cancelled dialog as an empty path.
    if (path.isEmpty())
        co_return std::nullopt;
    co_return FileHandle {path, std::nullopt, std::nullopt};
}

QCoro::Task<QList<FileHandle>> pickAttachImages(QWidget *parent)
{
    co_return co_await AttachFilePicker::current().pickImages(parent);
}

} // namespace morvex
