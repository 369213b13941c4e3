#pragma once

#include <QString>

#include <optional>

namespace morvex {

// Whether an attachment shows as an image: by its MIME type when that says "image/", else by
// the file extension of the URL.
bool isImageAttachment(const QString &url, const std::optional<QString> &mime);
// The same for videos; a missing URL is no video.
bool isVideoAttachment(const std::optional<QString> &url, const std::optional<QString> &mime);
// True for any non-empty text that is not an http(s) URL. Only a name test: whether such a path
// may be opened is decided by the media-source classifier.
bool isLocalMediaPath(const QString &path);

} // namespace morvex
