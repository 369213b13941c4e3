#include "presentation/theme/ulvo_type.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace morvex {

QFont TextStyle::font() const
{
    QFont f;
    f.setFamilies(families);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setItalic(italic);
    if (letterSpacing)
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    if (!families.isEmpty() && families.last() == QLatin1String("monospace"))
        f.setStyleHint(QFont::Monospace);
    else
        f.setStyleHint(QFont::SansSerif);
    return f;
}

const QStringList &UlvoType::sansFamilies()
{
    static const QStringList f = {"Tahoma", "Segoe UI", "Inter", "system-ui", "sans-serif"};
    return f;
}

const QStringList &UlvoType::monoFamilies()
{
    static const QStringList f = {"JetBrains Mono", "Menlo", "Consolas", "Courier New",
                                  "monospace"};
    return f;
}

qreal UlvoType::sansLineHeightFor(qreal size)
{
    if (size <= 12)
        return 16.0 / 12.0;
    if (size == 13)
        return 1.45;
    return 20.0 / 14.0;
}

TextStyle UlvoType::sansStyle(const SansArgs &a)
{
    TextStyle s;
    s.families = sansFamilies();
    s.size = a.size;
    s.weight = a.weight;
    s.italic = a.italic;
    s.letterSpacing = a.letterSpacing;
    s.height = a.height ? *a.height : sansLineHeightFor(a.size);
    if (a.tabular)
        s.fontFeatures = {{QStringLiteral("tnum"), 1}};
    s.color = a.color;
    return s;
}

TextStyle UlvoType::monoStyle(const QColor &color, qreal size, const MonoArgs &a)
{
    TextStyle s;
    s.families = monoFamilies();
    s.size = size;
    s.weight = a.weight;
    s.italic = false;
    s.letterSpacing = a.letterSpacing;
    s.height = a.height;
    s.fontFeatures = {{QStringLiteral("tnum"), 1}};
    s.color = color;
    return s;
}

namespace {

QString forLayout(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return t;
}

} // namespace

void UlvoText::wrap(QTextLayout &layout, qreal width)
{
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
    }
    layout.endLayout();
}

int UlvoText::lineCount(const QString &text, const TextStyle &style, qreal width)
{
    QTextLayout layout(forLayout(text), style.font());
    wrap(layout, width);
    return std::max(1, layout.lineCount());
}

qreal UlvoText::paragraphHeight(const QString &text, const TextStyle &style, qreal width)
{
    return lineCount(text, style, width) * style.lineHeightPx();
}

qreal UlvoText::lineWidth(const QString &text, const TextStyle &style)
{
    return QFontMetricsF(style.font()).horizontalAdvance(text);
}

qreal UlvoText::paint(QPainter &p, const QRectF &rect, const QString &text, const TextStyle &style,
                      Qt::Alignment align)
{
    QTextLayout layout(forLayout(text), style.font());
    wrap(layout, rect.width());
    const qreal lh = style.lineHeightPx();
    const int n = std::max(1, layout.lineCount());
    const qreal total = n * lh;
    qreal top = rect.top();
    if (align & Qt::AlignVCenter)
        top = rect.top() + (rect.height() - total) / 2.0;
    else if (align & Qt::AlignBottom)
        top = rect.bottom() - total;
    p.save();
    if (style.color)
        p.setPen(*style.color);
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        const qreal glyphs = line.ascent() + line.descent();
        const qreal y = top + i * lh + (lh - glyphs) / 2.0;
        qreal x = rect.left();
        if (align & Qt::AlignHCenter)
            x = rect.left() + (rect.width() - line.naturalTextWidth()) / 2.0;
        else if (align & Qt::AlignRight)
            x = rect.right() - line.naturalTextWidth();
        line.draw(&p, QPointF(x - line.x(), y - line.y()));
    }
    p.restore();
    return total;
}

} // namespace morvex
