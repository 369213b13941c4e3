#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;
class QTextLayout;

namespace morvex {

// One text style of the client's look. Sizes are logical pixels; the line height is a multiple
// of the font size and is applied by our own paragraph layout (Qt's proportional line height
// multiplies the font's natural line spacing instead).
struct TextStyle {
    QStringList families;
    qreal size = 13;
    int weight = 400;
    bool italic = false;
    std::optional<qreal> letterSpacing;
    qreal height = 1.45;
    // OpenType features asked for (name, value). Qt 6.4 cannot switch features on, so these are
    // recorded for callers and tests; monospaced digits are tabular anyway.
    QList<QPair<QString, int>> fontFeatures;
    std::optional<QColor> color;

    QFont font() const;
    qreal lineHeightPx() const { return size * height; }
    TextStyle withColor(const QColor &c) const
    {
        TextStyle s = *this;
        s.color = c;
        return s;
    }
    bool operator==(const TextStyle &) const = default;
};

struct SansArgs {
    std::optional<QColor> color;
    std::optional<qreal> height;
    bool italic = false;
    std::optional<qreal> letterSpacing;
    qreal size = 13;
    bool tabular = false;
    int weight = 400;
};

struct MonoArgs {
    qreal height = 1.2;
    std::optional<qreal> letterSpacing;
    int weight = 400;
};

class UlvoType {
public:
    static const QStringList &sansFamilies();
    static const QStringList &monoFamilies();
    // Line height multiple of the sans style when the caller gives none.
    static qreal sansLineHeightFor(qreal size);
    static TextStyle sansStyle(const SansArgs &args = {});
    static TextStyle monoStyle(const QColor &color, qreal size, const MonoArgs &args = {});
};

// Paragraph layout with the style's line height: line i starts at i * size * height and the
// leading is spread evenly above and below the glyphs.
class UlvoText {
public:
    static int lineCount(const QString &text, const TextStyle &style, qreal width);
    static qreal paragraphHeight(const QString &text, const TextStyle &style, qreal width);
    // Paints wrapped text into rect (top-left aligned unless centred); returns the height used.
    static qreal paint(QPainter &p, const QRectF &rect, const QString &text, const TextStyle &style,
                       Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);
    // Width of one unwrapped line.
    static qreal lineWidth(const QString &text, const TextStyle &style);
    // Lays out all of layout's lines at width, breaking at words, or anywhere in a long word.
    static void wrap(QTextLayout &layout, qreal width);
};

} // namespace morvex
