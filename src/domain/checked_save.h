#pragma once

// Every small file of the program is replaced through here: a temporary file beside it is
// written, flushed and checked, synced when its loss matters, and renamed over the old one only
// when all of that worked. A full disk or an I/O error leaves the old file as it was and comes
// back as an error, never as a save that seemed to work.

#include <QByteArrayView>
#include <QString>

#include <functional>

class QSaveFile;

namespace morvex {

struct SaveOptions {
    // Synced to disk before it replaces the old file, and the folder after the rename: for files
    // whose loss loses the user's state. Caches that can fetch again leave it off.
    bool durable = false;
    // Readable and writable by the owner only, from the first byte on.
    bool ownerOnly = false;
    // Asked last, before the old file is replaced; false drops the save (no error).
    std::function<bool()> beforeCommit;
};

struct SaveResult {
    enum class Outcome { Saved, Dropped, Failed };
    Outcome outcome = Outcome::Saved;
    QString error; // why it failed, with the file's name

    bool saved() const { return outcome == Outcome::Saved; }
    bool failed() const { return outcome == Outcome::Failed; }
};

SaveResult saveFileChecked(const QString &path, QByteArrayView bytes,
                           const SaveOptions &options = {});

// Finishes a QSaveFile that its owner wrote (a download streamed into it): flush and check,
// sync, commit and check. On failure the writing is cancelled and the old file stays.
SaveResult commitChecked(QSaveFile &file, bool durable);

// Tests where no small file system can be mounted: every checked save of a file whose absolute
// path starts with pathPrefix takes a short write (half of its bytes, then "No space left on
// device"). An empty prefix ends it.
void injectFullDiskForTesting(const QString &pathPrefix);

} // namespace morvex
