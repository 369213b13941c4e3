#include "domain/text_bounds.h"

#include <QTextBoundaryFinder>

namespace morvex {

QString boundedText(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    if (max <= 0)
        return QString();
    // Only the bound and a little past it are read: whether max falls inside a character
    // depends on what precedes it and on the next few units, not on the rest of a long text.
    constexpr qsizetype kContext = 32;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme,
                                  QStringView(text).left(max + kContext));
    graphemes.setPosition(max);
    qsizetype cut = graphemes.isAtBoundary() ? max : graphemes.toPreviousBoundary();
    if (cut < 0)
        cut = 0;
    return text.left(cut);
}

bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
        (u >= 0x2066 && u <= 0x2069);
}

namespace {

// The Unicode abbreviation of a bidirectional control.
const char *bidiControlName(char16_t u)
{
    static const char *const kEmbedding[] = {"LRE", "RLE", "PDF", "LRO", "RLO"};
    static const char *const kIsolate[] = {"LRI", "RLI", "FSI", "PDI"};
    switch (u) {
    case 0x061C:
        return "ALM";
    case 0x200E:
        return "LRM";
    case 0x200F:
        return "RLM";
    default:
        return u <= 0x202E ? kEmbedding[u - 0x202A] : kIsolate[u - 0x2066];
    }
}

} // namespace

QString inertBidiText(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && !isBidiControl(text[first]))
        ++first;
    if (first == text.size())
        return text;
    QString out;
    out.reserve(text.size() + 8);
    out.append(QStringView(text).left(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!isBidiControl(c)) {
            out.append(c);
            continue;
        }
        out.append(QLatin1Char('['));
        out.append(QLatin1String(bidiControlName(c.unicode())));
        out.append(QLatin1Char(']'));
    }
    return out;
}

} // namespace morvex
