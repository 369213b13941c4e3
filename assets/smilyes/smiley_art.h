#pragma once

// Shared pieces of the smiley drawings: the face every smiley is built on.

#include <QColor>
#include <QPainter>
#include <QPointF>

#include <cmath>

namespace smileyart {

constexpr int kCell = 64;
constexpr double kPi = 3.14159265358979;

enum class Eyes { Open, Happy, Closed, Wide, Cross, Hearts, Shades, Spiral, Squint, Angry, Sad };
enum class Mouth { Smile, Grin, Frown, Open, Flat, Tongue, Kiss, Wavy, Laugh, Teeth };

struct Look {
    Eyes eyes = Eyes::Open;
    Mouth mouth = Mouth::Smile;
    QColor face = QColor(0xffc933);
    bool blink = false; // eyes close on one frame of the loop
};

inline const QColor kInk(0x4a2e05);

inline double wave(double t, double cycles = 1)
{
    return std::sin(t * 2 * kPi * cycles);
}

void drawFace(QPainter &p, QPointF c, double r, const Look &look, double t);
// A Zarn still: the mascot with its mood and colour from the name's words and a prop.
void drawZarn(QPainter &p, const QString &name, int variant);

} // namespace smileyart
