#pragma once

#include "presentation/chat/rows/message_text_tokens.h"
#include "presentation/theme/ulvo_type.h"

#include <QColor>
#include <QPointF>
#include <QRegion>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class QPainter;
class QTextDocument;

namespace morvex {

// One message text laid out for drawing: links in the link colour and underlined, smileys that
// have a picture inline (centred on the line, 2 px of space on either side), everything else in
// the body style. Lines are at least the style's line height and grow for a smiley.
class MessageTextLayout {
public:
    struct Options {
        qreal smileySize = 48;
        bool links = true; // false: links stay plain text (captions)
        QColor linkColor;
    };

    MessageTextLayout();
    ~MessageTextLayout();
    MessageTextLayout(const MessageTextLayout &) = delete;
    MessageTextLayout &operator=(const MessageTextLayout &) = delete;

    void setText(const QString &text, const TextStyle &style, const Options &options);
    const QList<BodyToken> &tokens() const { return tokens_; }
    bool isEmpty() const { return text_.isEmpty(); }

    // Height of the text wrapped at width.
    qreal heightForWidth(qreal width);
    // The longest line when wrapped at maxWidth.
    qreal naturalWidth(qreal maxWidth);
    // dirty (in the painter's coordinates, empty: everything) is what needs drawing: only the
    // lines it touches are drawn, and when it lies within the moving smileys only they are.
    void paint(QPainter &p, const QPointF &topLeft, qreal width, const QRegion &dirty = {});
    // The link under pos (relative to the text's top left) at width, or empty.
    QString linkAt(const QPointF &pos, qreal width);
    int smileyCount() const;
    // Classic smileys, the ones that move on the shared clock.
    int animatedSmileyCount() const;
    // Where those smileys are drawn at width, relative to the text's top left: what a clock
    // tick has to repaint. Each is the square its picture is drawn in; the text keeps out of it.
    QRegion animatedSmileyRegion(qreal width);
    // The same, one square per smiley in text order.
    QList<QRectF> animatedSmileySquares(qreal width);

private:
    void layoutAt(qreal width);
    void build();

    QString text_;
    TextStyle style_;
    Options options_;
    QList<BodyToken> tokens_;
    std::unique_ptr<QTextDocument> doc_;
    qreal laidOutWidth_ = -1;
    std::optional<QPair<qreal, qreal>> natural_; // (maxWidth, natural width)
    struct MovingSmiley {
        QRectF square;
        SmileyRef ref;
    };
    void placeMovingSmileys();
    // The classic smileys at laidOutWidth_, relative to the text's top left, found on first use.
    std::optional<QList<MovingSmiley>> moving_;
    QRegion movingRegion_;
    qreal shift_ = 0;
};

// Whether a resolved smiley can be drawn now; a token without a picture stays text.
bool smileyHasPicture(const SmileyRef &ref);
void paintSmiley(QPainter &p, const QRectF &square, const SmileyRef &ref);

} // namespace morvex
