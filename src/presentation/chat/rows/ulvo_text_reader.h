#pragma once

// The reader of a long message: the whole text, read only, in a scrolling card over the window,
// with a button that copies the text as it was received.

#include "async/task_scope.h"

#include <QList>
#include <QPlainTextEdit>
#include <QString>

namespace morvex {

class UlvoModalOverlay;

// Where a text is cut into the reader's paragraphs: after every line break, and a line longer
// than max at the last sentence end, else the last blank, else the last character boundary at
// or before max. Each entry is [start, end) of one paragraph; a line break between two
// paragraphs belongs to neither.
struct ReaderPiece {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const ReaderPiece &) const = default;
};
QList<ReaderPiece> readerPieces(const QString &text, qsizetype max);

// The text view of the reader. The text is cut into paragraphs on a worker and goes in with one
// insertion, so that opening a very long text never holds a frame back; the view then lays out
// only the paragraphs it shows.
class UlvoTextReaderView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qsizetype kPieceChars = 1000;

    explicit UlvoTextReaderView(const QString &text, QWidget *parent = nullptr);
    ~UlvoTextReaderView() override;

    const QString &text() const { return text_; }
    bool filled() const { return filled_; }
    // Paragraphs of the text (known once it is in).
    qsizetype pieceCount() const { return filled_ ? document()->blockCount() : 0; }
    QSize sizeHint() const override;

signals:
    void filledIn();

private:
    QCoro::Task<void> fill();

    QString text_;
    bool filled_ = false;
    TaskScope tasks_;
};

// Opens the reader over the window of context; the overlay closes itself.
UlvoModalOverlay *openTextReader(QWidget *context, const QString &text);

} // namespace morvex
