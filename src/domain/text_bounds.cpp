#include "domain/text_bounds.h"

#include <QTextBoundaryFinder>

namespace morvex {

QString boundedText(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    if (max <= 0)
        return QString();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(max);
    qsizetype cut = graphemes.isAtBoundary() ? max : graphemes.toPreviousBoundary();
    if (cut < 0)
        cut = 0;
    return text.left(cut);
}

} // namespace morvex
