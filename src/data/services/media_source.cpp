#include "data/services/media_source.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace morvex {

namespace {

bool isInside(const QString &cleanPath, const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    QString root = QDir::cleanPath(folder);
    if (!root.endsWith(u'/'))
        root += u'/';
    return cleanPath.startsWith(root) && cleanPath.size() > root.size();
}

} // namespace

MediaSourceKind classifyMediaSource(const QString &source, bool ownOutgoing,
                                    const QStringList &ownFolders)
{
    if (source.isEmpty())
        return MediaSourceKind::Inert;

    const qsizetype colon = source.indexOf(u':');
    const QString scheme = colon > 0 ? source.left(colon).toLower() : QString();
    if (scheme == u"http" || scheme == u"https") {
        const QUrl url(source);
        return url.isValid() && !url.host().isEmpty() ? MediaSourceKind::Remote
                                                      : MediaSourceKind::Inert;
    }

    if (!ownOutgoing)
        return MediaSourceKind::Inert;
    // Our own files are plain absolute paths; no URL forms, no network shares, no escapes.
    if (!QDir::isAbsolutePath(source) || source.startsWith(u"//") || source.contains(u'\\') ||
        source.contains(QChar(0)))
        return MediaSourceKind::Inert;
    const QString clean = QDir::cleanPath(source);
    for (const QString &folder : ownFolders) {
        if (isInside(clean, folder))
            return MediaSourceKind::Local;
    }
    return MediaSourceKind::Inert;
}

QStringList ownMediaFolders(const QString &dataDir)
{
    QStringList folders;
    for (const QString &f :
         {dataDir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
          QDir::tempPath()}) {
        if (!f.isEmpty() && QDir::isAbsolutePath(f) && !folders.contains(f))
            folders.append(f);
    }
    return folders;
}

} // namespace morvex
