#pragma once

// The day and "New messages" dividers of message rows, with their dotted rule.

#include "presentation/theme/ulvo_colors.h"

#include <QLineF>
#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

namespace morvex {

// Dashes of 2 px every 5 px along a rule of the given width, from x = 0.
QList<QLineF> dottedRuleDashes(qreal width);
// The rule along the top edge of rect, 1 px thick.
void paintDottedRule(QPainter &p, const QRectF &rect, const QColor &color);

class UlvoDayDivider {
public:
    static constexpr int height = 40;
    static constexpr int bandTop = 12;
    static constexpr int bandHeight = 16;
    static constexpr int ruleOffset = 9;
    // rect: the divider's full 40 px box.
    static void paint(QPainter &p, const QRectF &rect, const QString &label, const UlvoColors &c);
    // Where the label's background sits inside rect.
    static QRectF labelRect(const QRectF &rect, const QString &label);
};

class UlvoNewMessagesDivider {
public:
    static constexpr int height = 32;
    static void paint(QPainter &p, const QRectF &rect, const QString &text, const UlvoColors &c);
};

} // namespace morvex
