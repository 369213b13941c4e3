#pragma once

// Files picked in a dialog or dropped on the chat, before they are staged: their handles, the
// MIME type a name stands for, and the pickers of the composer's plus menu.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace morvex {

// The name of a file at path: its last segment, after "/" or "\" (either separator, so that a
// Windows path never goes out whole as a name).
QString attachFileName(const QString &path);

// A picked or dropped file: its path, optionally its MIME type and its bytes in memory.
struct FileHandle {
    QString path;
    std::optional<QString> mime;
    std::optional<QByteArray> bytes;

    QString name() const { return attachFileName(path); }
    bool operator==(const FileHandle &) const = default;
};

// The MIME type for a file name by its extension (the text after the last "."; a name without
// one is its own key); "application/octet-stream" for anything unknown.
QString mimeForFilename(const QString &name);
// Keeps the files whose path is not empty, in order.
QList<FileHandle> filterAttachFiles(const QList<FileHandle> &files);
bool isImageMime(const QString &mime);

// The platform's open dialogs; tests give a scripted one.
class AttachFilePicker {
public:
    virtual ~AttachFilePicker() = default;
    // Several pictures under the filter "Image"; empty when cancelled.
    virtual QCoro::Task<QList<FileHandle>> pickImages(QWidget *parent) = 0;
    // One file of any type; none when cancelled.
    virtual QCoro::Task<std::optional<FileHandle>> pickFile(QWidget *parent) = 0;

    // The picker of the program (QFileDialog), unless a test has set another.
    static AttachFilePicker &current();
    static void setCurrentForTesting(AttachFilePicker *picker);
};

class DialogAttachFilePicker final : public AttachFilePicker {
public:
    QCoro::Task<QList<FileHandle>> pickImages(QWidget *parent) override;
    QCoro::Task<std::optional<FileHandle>> pickFile(QWidget *parent) override;
};

QCoro::Task<QList<FileHandle>> pickAttachImages(QWidget *parent);

} // namespace morvex
