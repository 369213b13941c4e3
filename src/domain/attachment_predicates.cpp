#include "domain/attachment_predicates.h"

#include <QRegularExpression>

namespace morvex {

bool isImageAttachment(const QString &url, const std::optional<QString> &mime)
{
    if (url.isEmpty())
        return false;
    if (mime && mime->startsWith(u"image/"))
        return true;
    static const QRegularExpression ext(QStringLiteral("\\.(png|jpe?g|gif|webp)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    return ext.match(url).hasMatch();
}

bool isVideoAttachment(const std::optional<QString> &url, const std::optional<QString> &mime)
{
    if (!url || url->isEmpty())
        return false;
    if (mime && mime->startsWith(u"video/"))
        return true;
    static const QRegularExpression ext(QStringLiteral("\\.(mp4|mov|mkv|webm|m4v)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    return ext.match(*url).hasMatch();
}

bool isLocalMediaPath(const QString &path)
{
    return !path.isEmpty() && !path.startsWith(u"http://") && !path.startsWith(u"https://");
}

} // namespace morvex
