#pragma once

// Thumbnail files of videos: one JPEG per source in "video_thumbs" of the application data
// directory, and the registry of captures in progress. The capture itself lives with the video
// views; this part names the files and lets an uploaded video reuse its local thumbnail.

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace morvex {

// The outcome of one thumbnail capture: a JPEG file, or none. Finished once.
class ThumbnailJob : public QObject {
    Q_OBJECT
public:
    bool isFinished() const { return m_finished; }
    std::optional<QString> file() const { return m_file; }
    // Records the outcome and emits finished() the first time only.
    void finish(std::optional<QString> file);

Q_SIGNALS:
    void finished();

private:
    bool m_finished = false;
    std::optional<QString> m_file;
};

class VideoThumbnailService {
public:
    static inline const QString kFolderName = QStringLiteral("video_thumbs");

    // 32-bit FNV-1a over the UTF-16 code units, 8 lower-case hex digits.
    static QString key(const QString &source);
    // "<app data>/video_thumbs", created on first use and remembered for the process.
    static QCoro::Task<QString> folder();
    // The thumbnail file of a source (a URL or a local path).
    static QCoro::Task<QString> fileFor(QString source);
    // A thumbnail file counts only when it exists and is not empty.
    static bool isPresent(const QString &file);

    // Copies the thumbnail of oldSource to the file of newSource when the first is present and
    // the second is not, and lets a capture of oldSource in progress count for newSource too.
    // Never throws.
    static QCoro::Task<void> alias(QString oldSource, QString newSource);

    // Captures by source; an entry stays for the whole process.
    static std::shared_ptr<ThumbnailJob> inflight(const QString &source);
    static void setInflight(const QString &source, std::shared_ptr<ThumbnailJob> job);

    static void setFolderForTesting(const QString &folder);
    static void resetForTesting();
};

} // namespace morvex
