/*
 * Collects files into a tray with one shared caption and sends them one by one through a
 * ChatSendPort. stage() gives each file a MIME type and, for the first batch, moves the composer's
 * text into the caption. send() empties the tray before it reads anything, so files staged while
 * it waits form a new set. Whatever could not be read or was too large is appended to that tray
 * again, and sendIncomplete reports it.
 */
#include "presentation/chat/attach/ulvo_attach_controller.h"

#include "presentation/chat/chat_send_port.h"
#include "presentation/chat_bloc/chat_bloc.h"

#include "async/off_thread.h"

#include <QFile>
#include <QFileInfo>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>

namespace morvex {

QString StagedAttachFile::name() const
{
    const QString n = file.name();
    return n.isEmpty() ? QStringLiteral("attachment") : n;
}

UlvoAttachController::UlvoAttachController(QObject *parent)
    : QObject(parent), caption_(new QTextDocument(this)), reader_(&UlvoAttachController::readFile)
{
    // QPlainTextEdit accepts only documents with this layout, so it has to be in place before such
    // an editor takes the caption.
    caption_->setDocumentLayout(new QPlainTextDocumentLayout(caption_));
}

UlvoAttachController::~UlvoAttachController() = default;

QString UlvoAttachController::captionText() const
{
    return caption_->toPlainText();
}

void UlvoAttachController::setCaptionText(const QString &text)
{
    // setPlainText drops the undo history and resets cursors, so equal text leaves the document
    // alone.
    if (caption_->toPlainText() != text)
        caption_->setPlainText(text);
}

void UlvoAttachController::setCaptionFocused(bool focused)
{
    if (captionFocused_ == focused)
        return;
    captionFocused_ = focused;
    emit captionFocusChanged(focused);
}

void UlvoAttachController::bindComposer(std::function<void()> clearComposer,
                                        std::function<QString()> readComposerText)
{
    clearComposer_ = std::move(clearComposer);
    readComposerText_ = std::move(readComposerText);
}

void UlvoAttachController::unbindComposer()
{
    clearComposer_ = {};
    readComposerText_ = {};
}

void UlvoAttachController::stage(const QList<FileHandle> &files)
{
    QList<StagedAttachFile> entries;
    for (const FileHandle &f : filterAttachFiles(files)) {
        StagedAttachFile e {f, QString()};
        // A missing or an empty given type falls back to the name's extension, which keeps mime
        // from ever being empty.
        e.mime = f.mime && !f.mime->isEmpty() ? *f.mime : mimeForFilename(e.name());
        entries.append(e);
    }
    if (entries.isEmpty())
        return;
    // Only the first batch takes over the composer's text. Later batches leave both the composer
    // and the caption as they are, and a blank composer does not erase an existing caption.
    if (!hasPending()) {
        const QString text = readComposerText_ ? readComposerText_().trimmed() : QString();
        if (!text.isEmpty()) {
            setCaptionText(text);
            if (clearComposer_)
                clearComposer_();
        }
    }
    staged_.append(entries);
    emit changed();
}

void UlvoAttachController::replaceNamed(const FileHandle &file)
{
    const QString name = StagedAttachFile {file, QString()}.name();
    // Names are compared, not paths: staging "/b/x.png" removes "/a/x.png", and the new file goes
    // to the end of the tray.
    staged_.removeIf([&](const StagedAttachFile &e) { return e.name() == name; });
    stage({file});
}

void UlvoAttachController::cancel()
{
    if (staged_.isEmpty() && captionText().isEmpty())
        return;
    staged_.clear();
    caption_->clear();
    emit changed();
}

QCoro::Task<UlvoAttachController::ReadResult>
UlvoAttachController::readFile(QString path, std::optional<qint64> maxBytes)
{
    auto read = [path, maxBytes]() -> ReadResult {
        QFile file(path);
        const QFileInfo info(path);
        // isFile() also turns away directories and paths that do not exist.
        if (!info.isFile() || !file.open(QIODevice::ReadOnly))
            return {};
        // The size is checked before reading, so an oversized file is never loaded into memory. A
        // file of exactly maxBytes passes.
        if (maxBytes && file.size() > *maxBytes)
            return {std::nullopt, true};
        QByteArray bytes = file.readAll();
        // readAll cannot report a failure itself and may return part of the file, so the error
        // state decides whether the bytes count.
        if (file.error() != QFileDevice::NoError)
            return {};
        return {std::move(bytes), false};
    };
    co_return co_await runOffThread(std::move(read));
}

QCoro::Task<AttachSendResult> UlvoAttachController::send(ChatSendPort &port)
{
    AttachSendResult result;
    if (staged_.isEmpty() || !port.state().activeChatJid)
        co_return result;
    const QString caption = captionText().trimmed();
    // The set, the limit and the reader are copied because the tray can change during the awaits
    // below. cancel() runs before the first of them, so a second send() started meanwhile does not
    // send the same files again. The port is used after each await and must live as long as the
    // task.
    const QList<StagedAttachFile> set = staged_;
    const std::optional<qint64> maxBytes = port.uploadMaxFileSize();
    const Reader reader = reader_;
    cancel();

    const bool album = set.size() >= 2 &&
        std::all_of(set.begin(), set.end(), [](const auto &f) { return isImageMime(f.mime); });
    QList<StagedAttachFile> back;
    bool captionSent = caption.isEmpty();
    for (qsizetype i = 0; i < set.size(); ++i) {
        const StagedAttachFile &f = set[i];
        // In an album of three images the caption goes with index 2, the last; a single file of
        // any type carries its own.
        const bool carriesCaption = album ? i == set.size() - 1 : set.size() == 1;
        ReadResult read;
        if (f.file.bytes) {
            // Bytes already in memory face the same limit as files on disk, but need no reader and
            // no await.
            if (maxBytes && f.file.bytes->size() > *maxBytes)
                read.tooLarge = true;
            else
                read.bytes = *f.file.bytes;
        } else {
            read = co_await guarded(tasks_, reader(f.file.path, maxBytes));
        }
        // An oversized file has no bytes either, so tooLarge picks the list it is reported in.
        if (read.tooLarge || !read.bytes) {
            (read.tooLarge ? result.tooLarge : result.unreadable).append(f.name());
            back.append(f);
            continue;
        }
        if (read.bytes->isEmpty())
            continue;
        SendMedia media;
        media.bytes = *read.bytes;
        media.fileName = f.name();
        media.mime = f.mime;
        if (!f.file.path.isEmpty())
            media.localPath = f.file.path;
        if (carriesCaption && !caption.isEmpty()) {
            media.caption = caption;
            captionSent = true;
        }
        port.dispatch(std::move(media));
        ++result.dispatched;
    }
    if (!back.isEmpty()) {
        // Back into the tray, after whatever was staged meanwhile; the composer is not read.
        staged_.append(back);
        // A caption set in the meantime wins over the old one. Say the last of three images is too
        // large: the first two went out without the caption, so it returns with the third, which
        // then carries it as a single file.
        if (!captionSent && captionText().isEmpty())
            setCaptionText(caption);
        emit changed();
        emit sendIncomplete(result);
    }
    co_return result;
}

} // namespace morvex
