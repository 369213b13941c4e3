#pragma once

#include <QString>
#include <QStringList>

namespace morvex {

// How an attachment URL, album entry or preview image may be used.
enum class MediaSourceKind {
    Remote, // http or https: may be fetched (under the fetch policy)
    Local, // a file this client wrote for an own outgoing message
    Inert, // anything else: shown as a file chip that opens nothing
};

// The one decision on media sources. A peer-supplied text that is not http(s) is never handed
// to a decoder, the player or the desktop opener.
//
// source: the stored URL or path. ownOutgoing: whether the message is our own outgoing one.
// ownFolders: the client's own data and temporary folders (absolute paths).
MediaSourceKind classifyMediaSource(const QString &source, bool ownOutgoing,
                                    const QStringList &ownFolders);

// The client's own folders for an account's data directory: the data directory, the
// application's data location and the temporary folder (absolute ones, each once).
QStringList ownMediaFolders(const QString &dataDir);

} // namespace morvex
