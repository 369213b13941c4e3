#pragma once

// The reader of a long message: the whole text, read only, in a scrolling card over the window,
// with a button that copies the text as it was received.

#include <QList>
#include <QPlainTextEdit>
#include <QString>

class QTimer;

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

// The text view of the reader. The text goes in a few paragraphs per turn of the event loop, so
// that opening a very long text never holds a frame back, and only the paragraphs on screen are
// laid out.
class UlvoTextReaderView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qsizetype kPieceChars = 1000;
    // Characters put in per turn.
    static constexpr qsizetype kFillChars = 8000;

    explicit UlvoTextReaderView(const QString &text, QWidget *parent = nullptr);

    const QString &text() const { return text_; }
    bool filled() const { return next_ >= pieces_.size(); }
    qsizetype filledPieces() const { return next_; }
    qsizetype pieceCount() const { return pieces_.size(); }
    QSize sizeHint() const override;

signals:
    void filledIn();

private:
    void fillSome();

    QString text_;
    QList<ReaderPiece> pieces_;
    qsizetype next_ = 0;
    bool placed_ = false;
    QTimer *fill_ = nullptr;
};

// Opens the reader over the window of context; the overlay closes itself.
UlvoModalOverlay *openTextReader(QWidget *context, const QString &text);

} // namespace morvex
