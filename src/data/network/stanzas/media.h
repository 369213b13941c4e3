#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Media attached to a message: our own sharing element, <image/> or <file/> in morvex:media with
// the URL and what we know of the file (MIME type, pixel size, name).
// Writing: width and height only when positive; "file" also carries the file's name.
// Reading: the first <image> or <file> child that declares morvex:media itself (a declaration
// inherited from the stanza does not count) and has a url; width and height that are not
// decimal integers read as absent.
namespace morvex {

struct MediaRef {
    QString url;
    std::optional<QString> mime;
    std::optional<int> width;
    std::optional<int> height;
};

// The percent-decoded last path segment of the URL, else the whole URL.
QString fileName(const QString &url);
// "image" for image MIME types, else "file".
QString mediaTag(const std::optional<QString> &mime);
// The empty media element (url, xmlns, mime, width and height when positive, name on "file").
xmpp::XmlElement mediaElement(const QString &url, const std::optional<QString> &mime,
                              std::optional<int> width, std::optional<int> height);

namespace stanzas::media {

// The media a message or payload element carries.
std::optional<MediaRef> find(const xmpp::XmlElement *element);

} // namespace stanzas::media
} // namespace morvex
