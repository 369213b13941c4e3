/*
 * Decides from the source and type of a chat attachment whether it is opened by the desktop or
 * saved where the user chooses. The save path first gets a local file, through the media cache for
 * a web URL, then asks for a target and copies. Both public entry points refuse inert sources up
 * front, and the private steps rely on that. The opener's waits run under its task scope, so
 * destroying it ends them. Errors on the save path are logged and shown as a snack bar, while a
 * cancelled dialog ends quietly.
 */
#include "data/services/attachment_opener.h"

#include "async/off_thread.h"

#include "data/services/media_source.h"
#include "domain/attachment_predicates.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

namespace morvex {

Q_LOGGING_CATEGORY(lcOpener, "morvex.attachments")

namespace {
bool isWebUrl(const QString &url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}
} // namespace

QCoro::Task<void> DesktopAttachmentPlatform::openUrl(QUrl url)
{
    QDesktopServices::openUrl(url);
    co_return;
}

std::optional<QString> DesktopAttachmentPlatform::downloadsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt returns an empty string when it cannot determine the location; callers see that as no
    // folder.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

QCoro::Task<std::optional<QString>> DesktopAttachmentPlatform::chooseSavePath(QString folder,
                                                                              QString name)
{
    // With no dialog set, the result is the same as a cancelled one.
    co_return m_dialog ? m_dialog(folder, name) : std::nullopt;
}

// Cache and platform are held by reference, not owned, so both must outlive the opener.
AttachmentOpener::AttachmentOpener(RemoteMediaCache &cache, AttachmentPlatform &platform,
                                   QStringList ownFolders)
    : m_cache(cache), m_platform(platform), m_ownFolders(std::move(ownFolders))
{ }

// True sends the attachment down the save path. A web URL of type "application/pdf" gives true,
// one of type "audio/ogg" gives false. Audio is recognised by its MIME type alone, so without one
// it counts as a file here.
bool AttachmentOpener::chatAttachmentPreferLocalOpen(const QString &url,
                                                     const std::optional<QString> &mime)
{
    if (isLocalMediaPath(url) || !isWebUrl(url))
        return true;
    if (isImageAttachment(url, mime) || isVideoAttachment(url, mime))
        return false;
    if (mime && mime->startsWith(QLatin1String("audio/")))
        return false;
    return true;
}

namespace {

// The last segment of a path, as a name a save dialog may propose: no folder, no control or
// format characters (a right-to-left override could disguise the extension), not "." or "..".
QString plainBaseName(const QString &path)
{
    // Both kinds of separator count: "a/b\c.pdf" gives "c.pdf". With neither present the cut is
    // -1, and mid(0) keeps the whole name.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    QString name;
    for (const QChar ch : path.mid(cut + 1)) {
        const QChar::Category c = ch.category();
        if (c != QChar::Other_Control && c != QChar::Other_Format)
            name += ch;
    }
    name = name.trimmed();
    // An empty result tells suggestedSaveName to try its next source.
    return name == u"." || name == u".." ? QString() : name;
}

} // namespace

QString AttachmentOpener::suggestedSaveName(const QString &localPath, const QString &url)
{
    // The name the message gives the file comes first: a downloaded copy is named by its cache
    // key.
    if (isWebUrl(url)) {
        // Decoding comes before the cut, so an escaped slash separates too: the path
        // "/files/a%2Fb.pdf" proposes "b.pdf".
        const QString fromMessage = plainBaseName(QUrl(url).path(QUrl::FullyDecoded));
        if (!fromMessage.isEmpty())
            return fromMessage;
    }
    const QString local = QFileInfo(localPath).fileName();
    // A bare ".bin" is an extension without a name, so the URL is tried instead.
    if (!local.isEmpty() && local != QLatin1String(".bin"))
        return local;
    const QString fromUrl = QFileInfo(QUrl(url).path()).fileName();
    if (!fromUrl.isEmpty())
        return fromUrl;
    return QStringLiteral("download");
}

QCoro::Task<void> AttachmentOpener::openChatAttachmentUrl(AttachmentViewContext context,
                                                          QString url, std::optional<QString> mime,
                                                          bool ownOutgoing)
{
    // Only web URLs and our own files are ever handed on; a path, file URL or network share
    // named by a peer stays inert.
    if (classifyMediaSource(url, ownOutgoing, m_ownFolders) == MediaSourceKind::Inert) {
        qCWarning(lcOpener) << "attachment source is not openable";
        co_return;
    }
    if (chatAttachmentPreferLocalOpen(url, mime)) {
        co_await guarded(m_tasks, openChatFileAttachment(context, url, mime, ownOutgoing));
        co_return;
    }
    // Only web pictures, videos and audio get here, as everything else took the branch above.
    co_await guarded(m_tasks, m_platform.openUrl(QUrl(url)));
}

QCoro::Task<void> AttachmentOpener::openChatFileAttachment(AttachmentViewContext context,
                                                           QString url, std::optional<QString> mime,
                                                           bool ownOutgoing)
{
    // Checked here as well because this method is public and can be called without
    // openChatAttachmentUrl.
    if (classifyMediaSource(url, ownOutgoing, m_ownFolders) == MediaSourceKind::Inert) {
        qCWarning(lcOpener) << "attachment source is not openable";
        co_return;
    }
    // Stays false when the view is gone or the dialog is cancelled, so neither shows an error.
    bool failed = false;
    try {
        const QString localPath = co_await guarded(m_tasks, resolveLocalPath(url, mime));
        // The view that asked is gone: no dialog for it.
        if (!context.alive())
            co_return;
        co_await guarded(m_tasks, presentLocalFile(context, localPath, url));
    } catch (const std::exception &e) {
        qCWarning(lcOpener) << "attachment could not be saved:" << e.what();
        failed = true;
    }
    if (failed)
        context.snack(QStringLiteral("Could not download file"), 4000);
}

QCoro::Task<QString> AttachmentOpener::resolveLocalPath(QString url, std::optional<QString> mime)
{
    if (url.startsWith(QLatin1String("file://")))
        co_return QUrl(url).toLocalFile();
    if (!isWebUrl(url))
        co_return url;
    if (chatAttachmentPreferLocalOpen(url, mime))
        co_return co_await guarded(m_tasks, m_cache.ensureLocal(url));
    co_return url;
}

QCoro::Task<void> AttachmentOpener::presentLocalFile(AttachmentViewContext context,
                                                     QString localPath, QString url)
{
    const QString name = suggestedSaveName(localPath, url);
    std::optional<QString> folder;
    // A failing folder lookup does not stop the save; the dialog then gets an empty folder.
    try {
        folder = m_platform.downloadsFolder();
    } catch (...) {
        folder.reset();
    }
    const std::optional<QString> chosen =
        co_await guarded(m_tasks, m_platform.chooseSavePath(folder.value_or(QString()), name));
    if (!chosen)
        co_return;
    const QFileInfo target(*chosen);
    if (!QDir().mkpath(target.absolutePath()))
        throw std::runtime_error("cannot create folder");
    const QString from = QDir::cleanPath(QFileInfo(localPath).absoluteFilePath());
    const QString to = QDir::cleanPath(target.absoluteFilePath());
    // If the user picks the very file that is the source, copying must be skipped: the worker
    // would remove the target first, and with it the source.
    if (from != to) {
        // A video can be large: the copy runs on a worker.
        const auto copy = [from, to] {
            // The dialog has already asked before replacing an existing file.
            if (QFile::exists(to) && !QFile::remove(to))
                throw std::runtime_error("cannot replace file");
            if (!QFile::copy(from, to))
                throw std::runtime_error("cannot copy file");
        };
        co_await guarded(m_tasks, runOffThread(copy));
        if (!context.alive())
            co_return;
    }
    context.snack(QStringLiteral("Saved ") + target.fileName());
}

} // namespace morvex
