#include "presentation/chat/rows/ulvo_text_reader.h"

#include "async/off_thread.h"
#include "domain/text_bounds.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QApplication>
#include <QClipboard>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>

namespace morvex {

namespace {

// How far past a cut the text is read to judge it: a cut is a grapheme boundary in context.
constexpr qsizetype kCutContext = 32;

// Never between the two halves of a surrogate pair, whatever else holds.
qsizetype keepPairs(const QString &text, qsizetype at)
{
    if (at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate())
        return at - 1;
    return at;
}

// The paragraph that starts at from. Only the stretch of at most max characters after from (and
// a little context beyond) is looked at, so cutting a long text costs no more than its length.
ReaderPiece nextPiece(const QString &text, qsizetype from, qsizetype max)
{
    const qsizetype limit = std::min(text.size(), from + max);
    for (qsizetype i = from; i < limit; ++i) {
        if (text[i] == QLatin1Char('\n'))
            return {from, i};
    }
    if (limit == text.size())
        return {from, limit};
    if (text[limit] == QLatin1Char('\n'))
        return {from, limit};
    const QString slice = text.mid(from, max);
    // The window reaches past the slice so that its end is not taken for a boundary.
    const QString window = text.mid(from, max + kCutContext);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, window);
    const auto between = [&](qsizetype at) {
        graphemes.setPosition(at);
        return graphemes.isAtBoundary() && keepPairs(window, at) == at;
    };
    // A sentence end in the second half, else a blank there, else a character boundary.
    QTextBoundaryFinder sentences(QTextBoundaryFinder::Sentence, slice);
    sentences.setPosition(slice.size());
    const qsizetype sentence = sentences.toPreviousBoundary();
    if (sentence > max / 2 && between(sentence))
        return {from, from + sentence};
    for (qsizetype i = slice.size() - 1; i > max / 2; --i) {
        if (slice[i].isSpace() && between(i + 1))
            return {from, from + i + 1};
    }
    graphemes.setPosition(slice.size());
    qsizetype cut = graphemes.isAtBoundary() ? slice.size() : graphemes.toPreviousBoundary();
    // One cluster longer than a piece (thousands of combining marks): cut inside it, still
    // keeping surrogate pairs whole.
    if (cut <= 0)
        cut = slice.size();
    cut = keepPairs(window, cut);
    if (cut <= 0)
        cut = std::min<qsizetype>(2, window.size());
    return {from, from + cut};
}

} // namespace

QList<ReaderPiece> readerPieces(const QString &text, qsizetype max)
{
    QList<ReaderPiece> out;
    if (text.isEmpty() || max <= 0)
        return out;
    qsizetype from = 0;
    while (from < text.size()) {
        const ReaderPiece p = nextPiece(text, from, max);
        out.append(p);
        from = p.end;
        if (from < text.size() && text[from] == QLatin1Char('\n')) {
            ++from;
            // A text that ends with a line break ends with an empty paragraph.
            if (from == text.size())
                out.append({from, from});
        }
    }
    return out;
}

namespace {

// What the reader shows of text, worked out away from the window's thread: its paragraphs
// joined by paragraph breaks, each with its direction controls drawn as marks.
QString readerShownText(const QString &text)
{
    QString joined;
    joined.reserve(text.size() + text.size() / UlvoTextReaderView::kPieceChars + 1);
    const QList<ReaderPiece> pieces = readerPieces(text, UlvoTextReaderView::kPieceChars);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            joined += QLatin1Char('\n');
        QStringView piece = QStringView(text).mid(pieces[i].start, pieces[i].end - pieces[i].start);
        if (piece.endsWith(QLatin1Char('\r')))
            piece.chop(1);
        joined += inertBidiText(piece.toString());
    }
    return joined;
}

} // namespace

UlvoTextReaderView::UlvoTextReaderView(const QString &text, QWidget *parent)
    : QPlainTextEdit(parent), text_(text)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(UlvoType::sansStyle({.height = 1.45, .size = 13}).font());
    tasks_.spawn("[UlvoTextReaderView] fill", fill());
}

UlvoTextReaderView::~UlvoTextReaderView() = default;

QSize UlvoTextReaderView::sizeHint() const
{
    // As tall as the window lets the card be.
    return QSize(640, 4000);
}

QCoro::Task<void> UlvoTextReaderView::fill()
{
    auto cut = [text = text_] { return readerShownText(text); };
    const QString shown = co_await guarded(tasks_, runOffThread(std::move(cut)));
    // One insertion of all paragraphs: the view then lays out only the ones it shows, where a
    // paragraph inserted alone would be laid out at once.
    // The view's own cursor stays at the top, where reading starts: moving it back from the end
    // of a long text would lay out and repaint on the way.
    QTextCursor top = textCursor();
    top.setKeepPositionOnInsert(true);
    setTextCursor(top);
    QTextCursor cursor(document());
    cursor.insertText(shown);
    // A paragraph keeps the glyphs its layout shaped: drawing it, or drawing it again after a
    // scroll back, does not shape it again.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        b.layout()->setCacheEnabled(true);
    filled_ = true;
    emit filledIn();
}

UlvoModalOverlay *openTextReader(QWidget *context, const QString &text)
{
    if (!context || !context->window())
        return nullptr;
    const AppLocalizations &t = AppLocalizations::of(context);
    auto *view = new UlvoTextReaderView(text);
    const QString copy = text;
    QList<UlvoAlertDialog::Action> actions;
    actions.append({t.readerCopy(), false, QVariant(), [copy] {
                        // The text as received, whatever the view shows of it.
                        QApplication::clipboard()->setText(copy);
                        return QVariant();
                    }});
    actions.append({t.readerClose(), true, QVariant()});
    auto *dialog = new UlvoAlertDialog(
        t.readerTitle(), UlvoAlertDialog::defaultTitleStyle(UlvoContext::ulvo(context)), view,
        actions);
    return showUlvoAlertDialog(context, dialog, 720);
}

} // namespace morvex
