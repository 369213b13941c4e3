/*
 * Describes a shared file in one child element and reads it back from a message. When writing, the
 * MIME type chooses the tag, and the tag decides whether a name is added. Reading accepts either
 * tag but returns no name, as MediaRef has no place for one.
 */
#include "data/network/stanzas/media.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

#include <QUrl>

namespace morvex {

using xmpp::XmlElement;

QString fileName(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return url;
    // The path stays encoded while it is split, so an encoded slash is not taken for a separator:
    // /a/b%2Fc.png gives b/c.png, not c.png.
    const QString path = parsed.path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole path. A path ending in a
    // slash leaves an empty segment, and the full URL is returned.
    const QString segment = path.mid(slash + 1);
    if (segment.isEmpty())
        return url;
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

QString mediaTag(const std::optional<QString> &mime)
{
    if (mime && mime->startsWith(QLatin1String("image/")))
        return QStringLiteral("image");
    return QStringLiteral("file");
}

XmlElement mediaElement(const QString &url, const std::optional<QString> &mime,
                        std::optional<int> width, std::optional<int> height)
{
    const QString tag = mediaTag(mime);
    XmlElement e {tag, QString(ns::media)};
    e.setAttribute(QStringLiteral("url"), url);
    // Index 1 writes the declaration right after url, whichever optional attributes follow.
    e.setNamespaceDeclarationIndex(1);
    if (mime)
        e.setAttribute(QStringLiteral("mime"), *mime);
    if (width && *width > 0)
        e.setAttribute(QStringLiteral("width"), QString::number(*width));
    if (height && *height > 0)
        e.setAttribute(QStringLiteral("height"), QString::number(*height));
    if (tag == QLatin1String("file"))
        e.setAttribute(QStringLiteral("name"), fileName(url));
    return e;
}

namespace stanzas::media {

namespace {

std::optional<int> decimalInt(const std::optional<QString> &s)
{
    if (!s)
        return std::nullopt;
    bool ok = false;
    // Fails on 12.5, 0x20 and numbers beyond int. Zero and negative sizes pass, although
    // mediaElement would not write them.
    const int v = s->toInt(&ok, 10);
    return ok ? std::optional<int>(v) : std::nullopt;
}

} // namespace

std::optional<MediaRef> find(const XmlElement *element)
{
    if (!element)
        return std::nullopt;
    // Only direct children are searched, in document order.
    for (const XmlElement::Child &child : element->children()) {
        if (child.isText)
            continue;
        const XmlElement *c = &child.element;
        // Only the element's own declaration counts, never one inherited from the stanza.
        if (c->namespaceUri() != QString(ns::media) || c->namespaceUri() == element->namespaceUri())
            continue;
        const QString name = c->name();
        if (name != QLatin1String("image") && name != QLatin1String("file"))
            continue;
        const auto url = attr(c, "url");
        // An element without a url is passed over, and a later sibling may still supply the media.
        if (!url)
            continue;
        return MediaRef {*url, attr(c, "mime"), decimalInt(attr(c, "width")),
                         decimalInt(attr(c, "height"))};
    }
    return std::nullopt;
}

} // namespace stanzas::media
} // namespace morvex
