#pragma once

// The staged files of the open chat and their one caption, until they are sent or cancelled.
// The chat's composer strip owns one; the composer binds itself to it so that text typed before
// the first file becomes the caption.

#include "async/task_scope.h"
#include "presentation/chat/attach/ulvo_attach.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTextDocument;

namespace morvex {

class ChatSendPort;

struct StagedAttachFile {
    FileHandle file;
    QString mime; // never empty
    // The file's name, "attachment" when the path has none.
    QString name() const;
    bool operator==(const StagedAttachFile &) const = default;
};

// What a send left behind: the files that went back to the tray because they could not be read
// or were larger than the upload service takes.
struct AttachSendResult {
    int dispatched = 0;
    QStringList unreadable;
    QStringList tooLarge;
    bool operator==(const AttachSendResult &) const = default;
};

class UlvoAttachController : public QObject {
    Q_OBJECT
public:
    // The bytes of a file, read off the UI thread; none when it cannot be read. A file larger
    // than maxBytes (when given) is not read: tooLarge is set instead.
    struct ReadResult {
        std::optional<QByteArray> bytes;
        bool tooLarge = false;
    };
    using Reader =
        std::function<QCoro::Task<ReadResult>(QString path, std::optional<qint64> maxBytes)>;

    explicit UlvoAttachController(QObject *parent = nullptr);
    ~UlvoAttachController() override;

    // The caption of the whole set; the attach bar edits this document.
    QTextDocument *caption() const { return caption_; }
    QString captionText() const;
    void setCaptionText(const QString &text);
    // Whether the attach bar's caption field has focus (the bar reports it).
    bool captionFocused() const { return captionFocused_; }
    void setCaptionFocused(bool focused);

    // First the function that empties the composer, then the one that reads it.
    void bindComposer(std::function<void()> clearComposer,
                      std::function<QString()> readComposerText);
    void unbindComposer();
    bool composerBound() const { return static_cast<bool>(readComposerText_); }

    void stage(const QList<FileHandle> &files);
    // Drops every staged file of the same name, then stages this one.
    void replaceNamed(const FileHandle &file);
    void cancel();

    // Sends the set to the open chat, one SendMedia per file, in staging order. Without an open
    // chat nothing changes. Files that cannot be read, or that the upload service would refuse
    // for their size, come back into the tray (with the caption when it did not go out).
    QCoro::Task<AttachSendResult> send(ChatSendPort &port);

    QList<StagedAttachFile> files() const { return staged_; }
    bool hasPending() const { return !staged_.isEmpty(); }

    void setReaderForTesting(Reader reader) { reader_ = std::move(reader); }
    static QCoro::Task<ReadResult> readFile(QString path, std::optional<qint64> maxBytes);

Q_SIGNALS:
    // After each change of the staged set or the caption's text (set by staging or cancel).
    void changed();
    void captionFocusChanged(bool focused);
    // The attach bar's caption field should take the focus.
    void captionFocusRequested();
    // A send left files in the tray; the composer tells the user.
    void sendIncomplete(const morvex::AttachSendResult &result);

private:
    QTextDocument *caption_;
    bool captionFocused_ = false;
    QList<StagedAttachFile> staged_;
    std::function<void()> clearComposer_;
    std::function<QString()> readComposerText_;
    Reader reader_;
    TaskScope tasks_; // the guard of send(); closed by the destructor
};

} // namespace morvex

Q_DECLARE_METATYPE(morvex::AttachSendResult)
