/*
 * Gives the composer's text field its size and its handling of keys and focus. wantedHeight feeds
 * both size hints, and keyPressEvent offers a key first to onKey, then turns Enter into a line
 * break, then leaves the rest to QPlainTextEdit. focusChanged goes out after the base class has
 * dealt with the focus event.
 */
#include "presentation/composer/composer_edit.h"

#include <QKeyEvent>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace morvex {

bool ComposerEdit::isEnterKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

ComposerEdit::ComposerEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    setCursorWidth(1);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
}

int ComposerEdit::wantedHeight() const
{
    const QFontMetricsF fm(font());
    // A plain text document reports its height in lines, not pixels, hence the product with the
    // line spacing. With a spacing of 20, one line gives 20 + 4 + 8 = 32, and nine lines give 192,
    // cut to 160.
    const qreal lines = std::max<qreal>(1, document()->size().height());
    const int h = int(std::ceil(lines * fm.lineSpacing() + 2 * document()->documentMargin())) + 8;
    return std::min(h, kMaxHeight);
}

QSize ComposerEdit::sizeHint() const
{
    return QSize(200, wantedHeight());
}

QSize ComposerEdit::minimumSizeHint() const
{
    return QSize(40, wantedHeight());
}

void ComposerEdit::keyPressEvent(QKeyEvent *event)
{
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    if (isEnterKey(event)) {
        // Shift+Enter (and Enter while sending) is a line break, never a paragraph of its own.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerEdit::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    emit focusChanged(true);
}

void ComposerEdit::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    emit focusChanged(false);
}

} // namespace morvex
