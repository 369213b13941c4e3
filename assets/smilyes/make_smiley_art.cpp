// Draws the smiley pictures of the program with QPainter:
//
//   make_smiley_art <out dir>
//     <out>/assets/smilyes/sheets/<i>.webp   one row of 64 px frames per classic smiley
//     <out>/assets/smilyes/sheets/meta.json  frames, fps and size of every sheet
//     <out>/assets/smilyes/zarn/<name>.webp  64 px stills of the Zarn set
//
// Classic smileys are a round face whose eyes, mouth and props move across the frames. Zarn
// stills show our mascot, a round mint creature with ears, holding a prop drawn from the
// installed colour emoji font.

#include "domain/smiley_catalog.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

using namespace morvex;

#include "smiley_art.h"

using namespace smileyart;

namespace smileyart {

// Every feature is sized and placed as a fraction of r, so the same routine serves radius 22 and
// 20 for the classic faces and 17 for the Zarn stills. Disc, eyes, shades and mouth are painted in
// that order, each over the last. Pen and brush are left as the final step set them, so callers
// set their own before drawing more.
void drawFace(QPainter &p, QPointF c, double r, const Look &look, double t)
{
    // The gradient centre sits up and to the left of the disc centre, which puts the highlight
    // there. At r = 22 the offset is 7.7 by 8.8 px and the gradient reaches 33 px.
    QRadialGradient g(c - QPointF(r * 0.35, r * 0.4), r * 1.5);
    g.setColorAt(0, look.face.lighter(135));
    g.setColorAt(0.6, look.face);
    g.setColorAt(1, look.face.darker(125));
    p.setPen(QPen(look.face.darker(190), r * 0.07));
    p.setBrush(g);
    p.drawEllipse(c, r, r);

    // At r = 22 the eyes lie 7.92 px either side of the centre and 3.96 px above it, with er =
    // 2.86. drawClassic repeats the 0.36 and -0.18 factors when it repaints an eye for wink and
    // acute, so a change here has to be made there too.
    const double ex = r * 0.36, ey = -r * 0.18, er = r * 0.13;
    // A blink covers phases above 0.8: frames 10 and 11 of a 12-frame loop, frames 13 to 15 of a
    // 16-frame one.
    const bool closed = look.blink && std::fmod(t, 1.0) > 0.8;
    p.setPen(QPen(kInk, r * 0.09, Qt::SolidLine, Qt::RoundCap));
    for (int side : {-1, 1}) {
        const QPointF e = c + QPointF(side * ex, ey);
        Eyes kind = closed ? Eyes::Closed : look.eyes;
        switch (kind) {
        case Eyes::Open:
            p.setBrush(kInk);
            p.drawEllipse(e, er * 0.8, er * 1.15);
            break;
        case Eyes::Wide:
            p.setBrush(Qt::white);
            p.drawEllipse(e, er * 1.5, er * 1.7);
            p.setBrush(kInk);
            p.drawEllipse(e + QPointF(0, er * 0.2), er * 0.6, er * 0.6);
            break;
        case Eyes::Happy:
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // This runs from 20 to 160 degrees, the upper part of the ellipse, and gives an arched
            // eye.
            p.drawArc(QRectF(e.x() - er * 1.2, e.y() - er * 0.6, er * 2.4, er * 2.4), 20 * 16,
                      140 * 16);
            break;
        case Eyes::Closed:
            p.drawLine(e - QPointF(er * 1.1, 0), e + QPointF(er * 1.1, 0));
            break;
        case Eyes::Squint:
            p.drawLine(e + QPointF(-er, -er * side * 0.0 - er * 0.6), e + QPointF(er, 0));
            p.drawLine(e + QPointF(-er, er * 0.6), e + QPointF(er, 0));
            break;
        case Eyes::Cross:
            p.drawLine(e + QPointF(-er, -er), e + QPointF(er, er));
            p.drawLine(e + QPointF(-er, er), e + QPointF(er, -er));
            break;
        case Eyes::Angry:
            p.setBrush(kInk);
            p.drawEllipse(e + QPointF(0, er * 0.3), er * 0.8, er * 0.9);
            p.drawLine(e + QPointF(-side * er * 1.4, -er * 1.6),
                       e + QPointF(side * er * 1.2, -er * 0.4));
            break;
        case Eyes::Sad:
            p.setBrush(kInk);
            p.drawEllipse(e, er * 0.8, er * 1.1);
            p.drawLine(e + QPointF(-side * er * 1.3, -er * 1.0),
                       e + QPointF(side * er * 1.1, -er * 1.9));
            break;
        case Eyes::Hearts: {
            // The heart beats twice per loop, between 1.25 and 1.95 er. Whole numbers of cycles
            // let the last frame lead back into the first without a jump.
            const double s = er * (1.6 + 0.35 * wave(t, 2));
            QPainterPath h;
            // The path starts at the lower tip, goes up round the left lobe to the notch at e,
            // then comes down the right lobe to the tip again.
            h.moveTo(e + QPointF(0, s * 0.9));
            h.cubicTo(e + QPointF(-s * 1.4, -s * 0.1), e + QPointF(-s * 0.6, -s * 1.2), e);
            h.cubicTo(e + QPointF(s * 0.6, -s * 1.2), e + QPointF(s * 1.4, -s * 0.1),
                      e + QPointF(0, s * 0.9));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xe5383b));
            p.drawPath(h);
            // The ink pen is set once ahead of the loop, so a case that switches to another pen
            // puts it back.
            p.setPen(QPen(kInk, r * 0.09, Qt::SolidLine, Qt::RoundCap));
            break;
        }
        case Eyes::Shades:
            break; // drawn across both eyes below
        case Eyes::Spiral: {
            QPainterPath s;
            // Multiplying by side makes the two spirals turn in opposite directions. One full turn
            // per loop closes the seam.
            const double rot = t * 2 * kPi * side;
            for (int k = 0; k <= 24; ++k) {
                // The angle grows by 0.55 rad per step while the radius grows evenly from 0 to 1.5
                // er, so 24 steps wind 13.2 rad, a little over two turns.
                const double a = rot + k * 0.55, rr = er * 1.5 * k / 24.0;
                const QPointF q = e + QPointF(std::cos(a) * rr, std::sin(a) * rr);
                k == 0 ? s.moveTo(q) : s.lineTo(q);
            }
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(kInk, r * 0.05));
            p.drawPath(s);
            p.setPen(QPen(kInk, r * 0.09, Qt::SolidLine, Qt::RoundCap));
            break;
        }
        }
    }
    // The glasses span both eyes, so they are drawn once, after the loop. During a blink they are
    // left out and the closed lids show instead, so a look with shades needs blink off to keep
    // them on in every frame.
    if (look.eyes == Eyes::Shades && !closed) {
        p.setPen(QPen(QColor(0x1b1b1b), r * 0.06));
        p.setBrush(QColor(0x1b1b1b));
        p.drawRoundedRect(QRectF(c.x() - ex - er * 2, c.y() + ey - er * 1.3, er * 4, er * 2.6), er,
                          er);
        p.drawRoundedRect(QRectF(c.x() + ex - er * 2, c.y() + ey - er * 1.3, er * 4, er * 2.6), er,
                          er);
        // The bridge joins the inner lens edges. At r = 22 each lens is 11.44 px wide and centred
        // 7.92 px out, so it runs from -2.2 to 2.2.
        p.drawLine(QPointF(c.x() - ex + er * 2, c.y() + ey),
                   QPointF(c.x() + ex - er * 2, c.y() + ey));
        // The glint slides 2 er across the left lens during the loop, then jumps back to its
        // start.
        const double glint = std::fmod(t, 1.0);
        p.setPen(QPen(QColor(255, 255, 255, 200), r * 0.05));
        p.drawLine(QPointF(c.x() - ex - er + glint * er * 2, c.y() + ey - er),
                   QPointF(c.x() - ex - er * 1.6 + glint * er * 2, c.y() + ey + er * 0.6));
    }

    // All mouths hang on this anchor, and mw is half the mouth's width. At r = 22 the anchor is
    // 8.36 px below the centre and mw is 11.
    const QPointF m = c + QPointF(0, r * 0.38);
    const double mw = r * 0.5;
    p.setPen(QPen(kInk, r * 0.09, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    switch (look.mouth) {
    case Mouth::Smile:
        // 200 to 340 degrees is the lower part of the ellipse, so the ends point up. Frown takes
        // 25 to 155 degrees, the upper part.
        p.drawArc(QRectF(m.x() - mw, m.y() - mw * 0.9, mw * 2, mw * 1.4), 200 * 16, 140 * 16);
        break;
    case Mouth::Frown:
        p.drawArc(QRectF(m.x() - mw * 0.8, m.y() - mw * 0.05, mw * 1.6, mw * 1.2), 25 * 16,
                  130 * 16);
        break;
    case Mouth::Flat:
        p.drawLine(m - QPointF(mw * 0.6, 0), m + QPointF(mw * 0.6, 0));
        break;
    case Mouth::Wavy: {
        QPainterPath w;
        // 17 points spaced 0.1 mw apart cover 1.6 mw. The ripple's phase advances by one full turn
        // per loop, so it travels without a seam.
        for (int k = 0; k <= 16; ++k) {
            const QPointF q(m.x() - mw * 0.8 + k * mw * 0.1,
                            m.y() + std::sin(k * 0.8 + t * 2 * kPi) * r * 0.05);
            // The first point has to be a moveTo, because a new path starts at the origin and
            // lineTo would draw a stroke from there.
            k == 0 ? w.moveTo(q) : w.lineTo(q);
        }
        p.drawPath(w);
        break;
    }
    case Mouth::Open: {
        // This is the vertical radius, from 0.5 to 0.75 mw. Taking the absolute value turns two
        // wave cycles into four openings per loop.
        const double h = mw * (0.5 + 0.25 * std::abs(wave(t, 2)));
        p.setBrush(QColor(0x7a1f1f));
        p.drawEllipse(m + QPointF(0, mw * 0.1), mw * 0.45, h);
        break;
    }
    case Mouth::Kiss:
        p.setBrush(QColor(0xe5383b));
        p.drawEllipse(m + QPointF(mw * 0.1, 0), mw * 0.22, mw * 0.3);
        break;
    case Mouth::Grin:
    case Mouth::Laugh:
    case Mouth::Tongue:
    case Mouth::Teeth: {
        QPainterPath d;
        // Laugh is the one shape here whose lower lip moves. In a 12-frame loop wave(t, 3) steps
        // through 0, 1, 0, -1, so the factor flips between 0.9 and 1.2 from frame to frame.
        const double open = look.mouth == Mouth::Laugh ? 0.9 + 0.3 * std::abs(wave(t, 3)) : 0.9;
        d.moveTo(m + QPointF(-mw, -mw * 0.25));
        // A quadratic curve does not reach its control point. With open at 0.9 the control lies
        // 1.44 mw below the anchor, but the lip's lowest point is only about 0.6 mw below it.
        d.quadTo(m + QPointF(0, mw * open * 1.6), m + QPointF(mw, -mw * 0.25));
        d.closeSubpath();
        p.setBrush(QColor(0x7a1f1f));
        p.drawPath(d);
        if (look.mouth == Mouth::Tongue) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xff6f91));
            const double wag = wave(t, 2) * mw * 0.15;
            p.drawEllipse(m + QPointF(mw * 0.25 + wag, mw * 0.55), mw * 0.35, mw * 0.42);
        } else {
            // Grin, Laugh and Teeth share this white strip, so Grin and Teeth come out as the same
            // picture. It goes on after the dark mouth because it would be covered otherwise.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(m.x() - mw * 0.8, m.y() - mw * 0.22, mw * 1.6, mw * 0.28));
        }
        break;
    }
    }
}

} // namespace smileyart

namespace {

// c is the notch between the lobes, not the middle: the tip lies 0.9 s below it. The outline is
// derived from color and keeps its alpha, so a translucent heart fades as a whole.
void heart(QPainter &p, QPointF c, double s, QColor color = QColor(0xe5383b))
{
    QPainterPath h;
    h.moveTo(c + QPointF(0, s * 0.9));
    h.cubicTo(c + QPointF(-s * 1.4, -s * 0.1), c + QPointF(-s * 0.6, -s * 1.2), c);
    h.cubicTo(c + QPointF(s * 0.6, -s * 1.2), c + QPointF(s * 1.4, -s * 0.1),
              c + QPointF(0, s * 0.9));
    p.setPen(QPen(color.darker(150), 1));
    p.setBrush(color);
    p.drawPath(h);
}

// c is the pivot. At angle 0 the fingers or thumb point up, and positive degrees turn clockwise,
// so 180 gives a thumb pointing down. The save and restore pair keeps the turn, pen and brush from
// leaking into later drawing.
void hand(QPainter &p, QPointF c, double s, double angle, bool thumb)
{
    p.save();
    p.translate(c);
    p.rotate(angle);
    p.setPen(QPen(QColor(0xb07a10), 1.2));
    p.setBrush(QColor(0xffd45c));
    p.drawRoundedRect(QRectF(-s * 0.5, -s * 0.3, s, s * 0.8), s * 0.25, s * 0.25);
    // The thumb rises from the palm's left edge. The four fingers are 0.24 s wide and 0.25 s
    // apart, which fills the palm's width.
    if (thumb)
        p.drawRoundedRect(QRectF(-s * 0.45, -s * 0.95, s * 0.36, s * 0.8), s * 0.18, s * 0.18);
    else
        for (int k = 0; k < 4; ++k)
            p.drawRoundedRect(QRectF(-s * 0.5 + k * s * 0.25, -s * 0.75, s * 0.24, s * 0.6),
                              s * 0.1, s * 0.1);
    p.restore();
}

void note(QPainter &p, QPointF c, double s)
{
    p.setPen(QPen(QColor(0x3a3a8a), s * 0.18));
    p.setBrush(QColor(0x3a3a8a));
    p.drawEllipse(c, s * 0.4, s * 0.3);
    p.drawLine(c + QPointF(s * 0.35, 0), c + QPointF(s * 0.35, -s * 1.3));
    p.drawLine(c + QPointF(s * 0.35, -s * 1.3), c + QPointF(s * 0.9, -s * 1.0));
}

// Font and pen stay set on p afterwards. px has to be above zero for QFont, and Qt substitutes
// another font where DejaVu Sans is not installed.
void text(QPainter &p, QRectF r, const QString &s, QColor color, int px, bool bold = true)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(px);
    f.setBold(bold);
    p.setFont(f);
    p.setPen(color);
    p.drawText(r, Qt::AlignCenter, s);
}

// One frame of classic smiley `index` at phase t in [0, 1).
void drawClassic(QPainter &p, int index, double t)
{
    // The name drives three passes: expression and motion, props behind the face, then details
    // over it. A name that no branch knows still gets the plain blinking smile. index is used as a
    // position in classicSmileys() while main passes the entry's own index, so the two have to
    // agree.
    const QString name = classicSmileys()[index].name;
    // With radius 22 the resting disc covers x 9 to 53 and y 11 to 55, leaving the rest of the
    // cell for motion and props.
    QPointF c(31, 33);
    double r = 22;
    Look look;
    // Blinking swaps the eye shape late in the loop, so names whose special eyes must stay visible
    // throughout, such as shok and heart, switch it off.
    look.blink = true;
    // angle is in degrees, dx and dy in pixels. They are built from whole wave cycles or a full
    // turn so that the loop closes.
    double angle = 0, dx = 0, dy = 0;

    // Face expression and body motion per name.
    if (name == u"angel") {
        look.eyes = Eyes::Happy;
        // The halo further down uses the same 1.5 * wave, so it keeps its distance from the head.
        // Change both together.
        dy = 1.5 * wave(t);
    } else if (name == u"smile") {
        look.blink = true;
        dy = 1.2 * wave(t);
    } else if (name == u"sad") {
        look.eyes = Eyes::Sad;
        look.mouth = Mouth::Frown;
        dy = 1 + wave(t);
    } else if (name == u"wink") {
        // The right eye is repainted after the face with its own timing, and a blink from drawFace
        // would shut the left eye as well.
        look.blink = false;
        angle = 5 * wave(t);
    } else if (name == u"tongue") {
        look.mouth = Mouth::Tongue;
        angle = 6 * wave(t);
    } else if (name == u"dirol") {
        look.eyes = Eyes::Shades;
        look.mouth = Mouth::Smile;
        look.blink = false;
    } else if (name == u"biggrin") {
        look.eyes = Eyes::Happy;
        look.mouth = Mouth::Laugh;
        // The negated absolute value moves the face up from rest and never below it, giving four
        // short hops per loop.
        dy = -1.5 * std::abs(wave(t, 2));
    } else if (name == u"blush") {
        look.eyes = Eyes::Happy;
        angle = -4 * wave(t);
    } else if (name == u"shok") {
        look.eyes = Eyes::Wide;
        look.mouth = Mouth::Open;
        look.blink = false;
        // Four cycles over 12 frames repeat every three frames as 0, 1.04 and -1.04 px, which
        // reads as a tremble.
        dx = 1.2 * wave(t, 4);
    } else if (name == u"kiss2" || name == u"kiss3" || name == u"air-kiss") {
        look.eyes = Eyes::Closed;
        look.mouth = Mouth::Kiss;
        look.blink = false;
    } else if (name == u"cray") {
        look.eyes = Eyes::Closed;
        look.mouth = Mouth::Frown;
        look.blink = false;
        dx = 0.8 * wave(t, 3);
    } else if (name == u"secret") {
        look.eyes = Eyes::Squint;
        look.mouth = Mouth::Flat;
    } else if (name == u"aggressive") {
        look.eyes = Eyes::Angry;
        look.mouth = Mouth::Teeth;
        look.face = QColor(0xf06040);
        dx = 1.5 * wave(t, 4);
        look.blink = false;
    } else if (name == u"fool") {
        look.eyes = Eyes::Cross;
        look.mouth = Mouth::Tongue;
        angle = 12 * wave(t);
        look.blink = false;
    } else if (name == u"beee") {
        look.mouth = Mouth::Tongue;
        look.eyes = Eyes::Squint;
        dx = 2 * wave(t, 2);
    } else if (name == u"mosking") {
        look.eyes = Eyes::Happy;
        look.mouth = Mouth::Laugh;
        angle = 8 * wave(t, 2);
    } else if (name == u"diablo") {
        look.eyes = Eyes::Angry;
        look.mouth = Mouth::Grin;
        look.face = QColor(0xc0392b);
        look.blink = false;
    } else if (name == u"music2") {
        look.eyes = Eyes::Closed;
        look.mouth = Mouth::Open;
        angle = 8 * wave(t);
        look.blink = false;
    } else if (name == u"bad") {
        look.eyes = Eyes::Sad;
        look.mouth = Mouth::Frown;
    } else if (name == u"boredom") {
        look.eyes = Eyes::Squint;
        look.mouth = Mouth::Open;
        dy = 1.5 * wave(t);
    } else if (name == u"stop") {
        look.eyes = Eyes::Angry;
        look.mouth = Mouth::Flat;
    } else if (name == u"give-rose") {
        look.eyes = Eyes::Happy;
    } else if (name == u"good") {
        look.eyes = Eyes::Happy;
    } else if (name == u"drinks") {
        look.eyes = Eyes::Happy;
        look.mouth = Mouth::Grin;
    } else if (name == u"heart") {
        look.eyes = Eyes::Hearts;
        look.blink = false;
    } else if (name == u"bomb") {
        look.eyes = Eyes::Wide;
        look.mouth = Mouth::Open;
        look.blink = false;
    } else if (name == u"help") {
        look.eyes = Eyes::Sad;
        look.mouth = Mouth::Open;
        dy = -2 * std::abs(wave(t, 2));
    } else if (name == u"new-russian") {
        look.eyes = Eyes::Shades;
        look.mouth = Mouth::Smile;
        look.blink = false;
    } else if (name == u"wacko2") {
        look.eyes = Eyes::Spiral;
        look.mouth = Mouth::Wavy;
        angle = 10 * wave(t);
        look.blink = false;
    } else if (name == u"ok") {
        look.eyes = Eyes::Happy;
    } else if (name == u"mamba") {
        look.eyes = Eyes::Happy;
        look.mouth = Mouth::Grin;
        dx = 3 * wave(t);
        angle = 8 * wave(t);
    } else if (name == u"sorry") {
        look.eyes = Eyes::Sad;
        look.mouth = Mouth::Wavy;
        dy = 1.5 + wave(t);
    } else if (name == u"clapping") {
        look.eyes = Eyes::Happy;
        look.mouth = Mouth::Grin;
    } else if (name == u"rofl") {
        look.eyes = Eyes::Closed;
        look.mouth = Mouth::Laugh;
        // With 16 frames each step turns 22.5 degrees. The last frame stands at 337.5, so the next
        // step is the first frame again.
        angle = 360 * t;
        look.blink = false;
    } else if (name == u"pardon" || name == u"unknw") {
        look.mouth = Mouth::Flat;
        dy = -1.5 * std::abs(wave(t));
    } else if (name == u"nea") {
        look.eyes = Eyes::Squint;
        look.mouth = Mouth::Flat;
        angle = 10 * wave(t, 2);
    } else if (name == u"crazy") {
        look.eyes = Eyes::Cross;
        look.mouth = Mouth::Laugh;
        angle = 15 * wave(t, 2);
        dx = 2 * wave(t, 3);
        look.blink = false;
    } else if (name == u"dance4") {
        look.eyes = Eyes::Happy;
        look.mouth = Mouth::Grin;
        dx = 4 * wave(t);
        dy = -2 * std::abs(wave(t, 2));
        angle = 10 * wave(t);
    } else if (name == u"yahoo") {
        look.eyes = Eyes::Happy;
        look.mouth = Mouth::Laugh;
        // At the top of the jump the disc reaches up to y = 33 - 20 - 5 = 8. The smaller radius
        // leaves 2 px more above it than the usual 22 would.
        dy = -5 * std::abs(wave(t));
        r = 20;
    } else if (name == u"preved") {
        look.eyes = Eyes::Wide;
        look.mouth = Mouth::Grin;
        look.face = QColor(0xc28a4a);
        look.blink = false;
    } else if (name == u"bye") {
        look.eyes = Eyes::Happy;
    } else if (name == u"yes3") {
        look.eyes = Eyes::Happy;
        look.mouth = Mouth::Grin;
        dy = 2.5 * wave(t, 2);
    } else if (name == u"acute") {
        look.blink = false;
        look.mouth = Mouth::Grin;
    } else if (name == u"dash1") {
        look.eyes = Eyes::Cross;
        look.mouth = Mouth::Wavy;
        look.blink = false;
    } else if (name == u"mail1") {
        look.eyes = Eyes::Happy;
    } else if (name == u"scratch-head") {
        look.eyes = Eyes::Squint;
        look.mouth = Mouth::Wavy;
    }

    // Props behind the face.
    if (name == u"angel") {
        // Props in this pass use fixed cell coordinates and are covered by the face wherever they
        // overlap it.
        p.setPen(QPen(QColor(0xe0b000), 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(31, 8 + 1.5 * wave(t, 1)), 13, 4);
    }
    if (name == u"diablo") {
        p.setPen(QPen(QColor(0x7a1010), 1));
        p.setBrush(QColor(0x8e1b1b));
        // Both horn bases, at y 16 and 14, lie inside the face disc. The face painted later hides
        // the open lower edge, so the horns seem to grow out of the head.
        for (int side : {-1, 1}) {
            QPainterPath horn;
            horn.moveTo(31 + side * 10, 16);
            horn.quadTo(31 + side * 20, 8, 31 + side * 17, 1 + std::abs(wave(t)) * 2);
            horn.quadTo(31 + side * 15, 10, 31 + side * 3, 14);
            p.drawPath(horn);
        }
    }
    if (name == u"dash1") {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xb5651d));
        p.drawRect(QRectF(54, 4, 9, 56));
        p.setPen(QPen(QColor(0x8b4513), 1));
        for (int y = 4; y < 60; y += 7)
            p.drawLine(54, y, 63, y);
        // This must be set before the translate below. The fourth power keeps the face near -6 for
        // most of the loop and throws it to 0 twice, at t = 0.25 and 0.75. There the disc's right
        // edge is at 53 and its outline just about touches the wall at 54.
        dx = -6 + 6 * std::pow(std::abs(wave(t)), 4);
    }

    // Translating before rotating makes the face turn about its own centre. The restore returns to
    // plain cell coordinates for the details that follow.
    p.save();
    p.translate(c + QPointF(dx, dy));
    p.rotate(angle);
    drawFace(p, QPointF(0, 0), r, look, t);
    p.restore();

    // Name-specific details on top of the face.
    const QPointF f = c + QPointF(dx, dy);
    // f carries the face's shift but not its tilt, so details placed from it slide along and stay
    // upright. For the wink, a patch in the face colour covers the eye drawFace made and a new one
    // goes on top. Shut lasts from 0.4 up to but not including 0.75, which is frames 5 to 8 of 12.
    if (name == u"wink") {
        const bool shut = std::fmod(t, 1.0) >= 0.4 && std::fmod(t, 1.0) < 0.75;
        const QPointF e = f + QPointF(r * 0.36, -r * 0.18);
        p.setPen(Qt::NoPen);
        p.setBrush(look.face);
        p.drawEllipse(e, r * 0.2, r * 0.22);
        p.setPen(QPen(kInk, r * 0.09, Qt::SolidLine, Qt::RoundCap));
        if (shut)
            p.drawArc(QRectF(e.x() - 4, e.y() - 3, 8, 6), 200 * 16, 140 * 16);
        else {
            p.setBrush(kInk);
            p.drawEllipse(e, r * 0.1, r * 0.15);
        }
    }
    if (name == u"acute") {
        // The same patching as for wink, except that this eye stays shut in every frame.
        const QPointF e = f + QPointF(r * 0.36, -r * 0.18);
        p.setPen(Qt::NoPen);
        p.setBrush(look.face);
        p.drawEllipse(e, r * 0.2, r * 0.22);
        p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(e.x() - 4, e.y() - 3, 8, 6), 200 * 16, 140 * 16);
        hand(p, f + QPointF(-16, 14), 11, -30 + 15 * wave(t), true);
    }
    if (name == u"blush" || name == u"kiss2" || name == u"kiss3") {
        p.setPen(Qt::NoPen);
        // The blush pulses between alpha 90 and 150, so the face always shows through.
        p.setBrush(QColor(255, 90, 110, 90 + int(60 * std::abs(wave(t)))));
        p.drawEllipse(f + QPointF(-13, 4), 5, 3);
        p.drawEllipse(f + QPointF(13, 4), 5, 3);
    }
    if (name == u"cray") {
        p.setPen(QPen(QColor(0x1e6fd0), 1));
        p.setBrush(QColor(0x5ab0ff));
        for (int side : {-1, 1}) {
            // The right tear runs half a loop ahead: at t = 0 the left one starts at its eye while
            // the right one is already 11 px down. Each falls 22 px and starts over.
            const double drop = std::fmod(t + (side > 0 ? 0.5 : 0), 1.0);
            const QPointF d = f + QPointF(side * 9, -1 + drop * 22);
            QPainterPath tear;
            tear.moveTo(d + QPointF(0, -4));
            tear.quadTo(d + QPointF(3.5, 2), d + QPointF(0, 3.5));
            tear.quadTo(d + QPointF(-3.5, 2), d + QPointF(0, -4));
            p.drawPath(tear);
        }
    }
    if (name == u"secret") {
        // The finger covers 14 px from just below the face centre, across the mouth, which sits
        // about 8 px down.
        p.setPen(QPen(QColor(0xb07a10), 1));
        p.setBrush(QColor(0xffd45c));
        p.drawRoundedRect(QRectF(f.x() - 2, f.y() + 2 - 2 * std::abs(wave(t)), 4, 14), 2, 2);
    }
    // The heart drifts up and to the right while it grows and fades. At t = 0.5 it is at (18, -3)
    // from the face centre with size 5.5 and alpha 165. It is faintest just before the loop
    // restarts, which softens the jump back.
    if (name == u"kiss2" || name == u"air-kiss" || name == u"kiss3")
        heart(p, f + QPointF(14 + 8 * t, 8 - 22 * t), 4 + 3 * t,
              QColor(255, 60, 90, int(255 * (1 - t * 0.7))));
    if (name == u"beee") {
        // The two angles are negatives of each other, so the hands flap as mirror images.
        hand(p, f + QPointF(-22, -4), 10, -90 + 20 * wave(t, 2), false);
        hand(p, f + QPointF(22, -4), 10, 90 - 20 * wave(t, 2), false);
    }
    if (name == u"fool") {
        p.setPen(QPen(QColor(0x9b59b6), 2));
        p.setBrush(QColor(0xe056fd));
        p.drawPolygon(
            QPolygonF({f + QPointF(-10, -16), f + QPointF(0, -34), f + QPointF(10, -16)}));
        p.setBrush(QColor(0xffd700));
        p.drawEllipse(f + QPointF(0, -34), 3, 3);
    }
    if (name == u"music2") {
        // Both notes climb 10 px per loop. The second is half a loop out of phase, so they do not
        // jump back together.
        note(p, QPointF(50, 22 - 10 * t), 6);
        note(p, QPointF(10, 30 - 10 * std::fmod(t + 0.5, 1.0)), 5);
    }
    // The same hand as for good, with 180 degrees added to turn the thumb down.
    if (name == u"bad")
        hand(p, f + QPointF(18, 14), 13, 180 + 10 * wave(t, 2), true);
    if (name == u"good")
        hand(p, f + QPointF(18, 14), 13, 10 * wave(t, 2), true);
    if (name == u"boredom") {
        text(p, QRectF(40, 0, 24, 24), QStringLiteral("z"), QColor(0x4060c0), 10 + int(6 * t));
    }
    if (name == u"stop") {
        const double s = 1 + 0.08 * wave(t, 2);
        p.save();
        p.translate(47, 44);
        p.scale(s, s);
        QPolygonF oct;
        // The half step puts the first corner at 22.5 degrees, (11.1, 4.6), so the sign stands on
        // a flat side instead of a corner.
        for (int k = 0; k < 8; ++k)
            oct << QPointF(12 * std::cos((k + 0.5) * kPi / 4), 12 * std::sin((k + 0.5) * kPi / 4));
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(QColor(0xd62828));
        p.drawPolygon(oct);
        // Drawn while the scale is still active, so the word pulses with the sign.
        text(p, QRectF(-12, -12, 24, 24), QStringLiteral("STOP"), Qt::white, 6);
        p.restore();
    }
    if (name == u"give-rose") {
        p.save();
        // The origin moves to the lower end of the stem, so stem, bloom and leaf swing about that
        // point as one piece, between -32 and -8 degrees.
        p.translate(f + QPointF(14, 12));
        p.rotate(-20 + 12 * wave(t));
        p.setPen(QPen(QColor(0x2d8a34), 2));
        p.drawLine(QPointF(0, 0), QPointF(0, -18));
        p.setPen(QPen(QColor(0x8a0f1f), 1));
        p.setBrush(QColor(0xd7263d));
        p.drawEllipse(QPointF(0, -21), 5, 5);
        p.setBrush(QColor(0xf25f5c));
        p.drawEllipse(QPointF(0, -21), 2.5, 2.5);
        p.setBrush(QColor(0x3fa34d));
        p.drawEllipse(QPointF(3, -9), 3, 1.5);
        p.restore();
    }
    if (name == u"drinks") {
        for (int side : {-1, 1}) {
            p.save();
            // The glasses move from 20 to 16 px either side of the middle and lean 15 degrees
            // towards each other.
            p.translate(31 + side * (20 - 4 * std::abs(wave(t))), 50);
            p.rotate(side * -15);
            p.setPen(QPen(QColor(0x996515), 1));
            p.setBrush(QColor(0xf5b700));
            p.drawRect(QRectF(-5, -10, 10, 14));
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(0, -10), 6, 3);
            p.restore();
        }
    }
    if (name == u"bomb") {
        p.setPen(QPen(QColor(0x222222), 1));
        p.setBrush(QColor(0x333333));
        p.drawEllipse(QPointF(50, 48), 9, 9);
        p.setPen(QPen(QColor(0x8b5a2b), 1.5));
        // The fuse end and the spark both sink by 3 * t, which keeps the spark 1 px above the end
        // as the fuse shortens.
        p.drawLine(QPointF(55, 41), QPointF(58, 36 + 3 * t));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(t < 0.5 ? 0xffb703 : 0xfb5607));
        p.drawEllipse(QPointF(58, 35 + 3 * t), 2 + 2 * std::abs(wave(t, 3)),
                      2 + 2 * std::abs(wave(t, 3)));
    }
    if (name == u"help") {
        p.setPen(QPen(QColor(0x6b4226), 1.5));
        p.drawLine(QPointF(54, 60), QPointF(54, 20));
        p.setBrush(Qt::white);
        // The board and its text repeat the same moving rectangle. If one changes alone, the word
        // slides off the board.
        p.drawRect(QRectF(38, 4 + 2 * wave(t, 2), 26, 14));
        text(p, QRectF(38, 4 + 2 * wave(t, 2), 26, 14), QStringLiteral("HELP"), QColor(0xd62828),
             8);
    }
    if (name == u"new-russian") {
        p.setPen(QPen(QColor(0xd4a017), 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(f.x() - 14, f.y() + 10, 28, 16), 200 * 16, 140 * 16);
        text(p, QRectF(44, 40, 20, 20), QStringLiteral("$"), QColor(0x2e7d32),
             12 + int(3 * std::abs(wave(t))));
    }
    if (name == u"ok") {
        p.save();
        p.translate(f + QPointF(19, 12));
        p.rotate(8 * wave(t, 2));
        p.setPen(QPen(QColor(0xb07a10), 1.2));
        p.setBrush(QColor(0xffd45c));
        p.drawEllipse(QPointF(0, 0), 6, 6);
        // The ring's opening is painted in a lighter face colour, not cut out, so what lies
        // beneath does not show through.
        p.setBrush(look.face.lighter(110));
        p.drawEllipse(QPointF(0, 0), 2.5, 2.5);
        for (int k = 0; k < 3; ++k)
            p.drawRoundedRect(QRectF(2 + k * 3, -13, 3, 10), 1.5, 1.5);
        p.restore();
        text(p, QRectF(0, 44, 24, 20), QStringLiteral("OK"), QColor(0x2e7d32), 9);
    }
    if (name == u"mamba") {
        QPainterPath snake;
        for (int k = 0; k <= 30; ++k) {
            // 31 points run from x = 4 to 61. Subtracting the phase makes the wave travel to the
            // right, one full turn per loop.
            const QPointF q(4 + k * 1.9, 56 + 3 * std::sin(k * 0.5 - t * 2 * kPi));
            k == 0 ? snake.moveTo(q) : snake.lineTo(q);
        }
        p.setPen(QPen(QColor(0x2d8a34), 4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(snake);
    }
    if (name == u"sorry" || name == u"pardon" || name == u"unknw") {
        // All three names share the raised hands. lift adds up to 6 px on top of the motion
        // already in f, so the hands move against the face too.
        const double lift = std::abs(wave(t)) * 6;
        hand(p, f + QPointF(-21, 8 - lift), 10, -30, false);
        hand(p, f + QPointF(21, 8 - lift), 10, 30, false);
        if (name == u"unknw")
            text(p, QRectF(44, 0, 20, 20), QStringLiteral("?"), QColor(0x3a3a8a), 14);
    }
    if (name == u"clapping") {
        // The hands are closest, 2 px either side of the middle, on frames 0, 3, 6 and 9. On the
        // frames between they stand about 7.2 px out.
        const double gap = 2 + 6 * std::abs(wave(t, 2));
        hand(p, QPointF(31 - gap, 52), 10, 60, false);
        hand(p, QPointF(31 + gap, 52), 10, -60, false);
    }
    if (name == u"nea") {
        p.save();
        p.translate(f + QPointF(18, 12));
        // The finger swings on the same wave(t, 2) as the head's tilt, so both move in step.
        p.rotate(20 * wave(t, 2));
        p.setPen(QPen(QColor(0xb07a10), 1.2));
        p.setBrush(QColor(0xffd45c));
        p.drawRoundedRect(QRectF(-4, -16, 5, 16), 2.5, 2.5);
        p.drawRoundedRect(QRectF(-6, -2, 11, 9), 3, 3);
        p.restore();
    }
    if (name == u"yahoo") {
        // f already includes the jump, so at its peak the hands are 10 px above their rest
        // position and 5 px higher against the face.
        const double up = 5 * std::abs(wave(t));
        hand(p, f + QPointF(-20, -18 - up), 9, -20, false);
        hand(p, f + QPointF(20, -18 - up), 9, 20, false);
    }
    if (name == u"preved") {
        p.setPen(QPen(QColor(0x6b4226), 1));
        p.setBrush(QColor(0xa8743c));
        p.drawEllipse(f + QPointF(-16, -18), 6, 6);
        p.drawEllipse(f + QPointF(16, -18), 6, 6);
        hand(p, f + QPointF(-20, 0), 10, -50 + 30 * wave(t, 2), false);
        hand(p, f + QPointF(20, 0), 10, 50 - 30 * wave(t, 2), false);
    }
    if (name == u"bye")
        hand(p, f + QPointF(20, -4), 12, 25 * wave(t, 2), false);
    if (name == u"mail1") {
        // The letter slides from 2 to 39.5 over 16 frames. Its right edge ends at 57.5, still
        // inside the cell.
        const double x = 2 + 40 * t;
        p.setPen(QPen(QColor(0x8d99ae), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(x, 44, 18, 12));
        p.drawLine(QPointF(x, 44), QPointF(x + 9, 51));
        p.drawLine(QPointF(x + 18, 44), QPointF(x + 9, 51));
    }
    if (name == u"scratch-head") {
        // Using one wave for x and y rubs the hand along a diagonal. The 150 degree turn points
        // its fingers down at the head.
        hand(p, f + QPointF(14 + 2 * wave(t, 3), -20 + 2 * wave(t, 3)), 10, 150, false);
        text(p, QRectF(0, 0, 20, 20), QStringLiteral("?"), QColor(0x3a3a8a), 12);
    }
    if (name == u"heart")
        heart(p, QPointF(50, 12 - 4 * t), 4 + 2 * std::abs(wave(t)), QColor(0xff5470));
    if (name == u"dance4") {
        note(p, QPointF(8, 14 + 3 * wave(t)), 5);
        note(p, QPointF(52, 12 - 3 * wave(t)), 5);
    }
    // The spark shows while the face is near the wall: frames 2 to 4 and 8 to 10 of 12. The
    // threshold goes with the strike timing set in dx above.
    if (name == u"dash1" && std::abs(wave(t)) > 0.8) {
        text(p, QRectF(40, 2, 20, 16), QStringLiteral("*"), QColor(0xffb703), 14);
    }
    if (name == u"tongue" || name == u"biggrin" || name == u"rofl" || name == u"mosking") {
        if (name == u"rofl" || name == u"mosking") {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x5ab0ff));
            // The drops fall 10 px twice per loop, both at the same moment.
            const double drop = std::fmod(t * 2, 1.0);
            p.drawEllipse(QPointF(8, 20 + drop * 10), 2.5, 3.5);
            p.drawEllipse(QPointF(55, 20 + drop * 10), 2.5, 3.5);
        }
    }
}

// frames sets the sheet's width and the phase step between frames. fps does not affect the drawing
// and goes straight into meta.json.
struct SheetPlan {
    int frames;
    double fps;
};

// The 16-frame names get finer steps at a higher rate, so their loop takes 16 / 14 = 1.14 s, close
// to the 1.2 s of the others.
SheetPlan planFor(int index)
{
    const QString name = classicSmileys()[index].name;
    if (name == u"rofl" || name == u"wacko2" || name == u"mail1" || name == u"dance4")
        return {16, 14};
    return {12, 10};
}

// The folder has to exist already. Writing also needs Qt's WebP image plugin. If either is missing
// the write fails, the reason goes to stderr, and main ends with exit code 1.
bool writeWebp(const QImage &image, const QString &path)
{
    QImageWriter w(path, "webp");
    w.setQuality(100); // lossless
    if (!w.write(image)) {
        std::fprintf(stderr, "make_smiley_art: %s: %s\n", qPrintable(path),
                     qPrintable(w.errorString()));
        return false;
    }
    return true;
}

// Zarn: the mascot's mood and colour come from words of the name, the prop from its subject.
} // namespace

int main(int argc, char **argv)
{
    // Fonts need a running QGuiApplication. It also takes Qt's own options out of argv, so the
    // count below sees what is left, such as after "-platform offscreen".
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_smiley_art <out dir>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString sheets = out + QStringLiteral("/assets/smilyes/sheets");
    const QString zarn = out + QStringLiteral("/assets/smilyes/zarn");
    // mkpath creates missing parents and accepts a folder that is already there, so the tool can
    // be run again over the same output.
    QDir().mkpath(sheets);
    QDir().mkpath(zarn);

    QJsonObject meta;
    for (const SmileyEntry &e : classicSmileys()) {
        const SheetPlan plan = planFor(e.index);
        // 12 frames make a sheet 768 px wide and 16 frames one of 1024 px.
        QImage sheet(kCell * plan.frames, kCell, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before anything is blended
        // onto it.
        sheet.fill(Qt::transparent);
        for (int f = 0; f < plan.frames; ++f) {
            // The cell image is 62 px wide and high, so strokes that run past its edge are clipped
            // here and cannot bleed into the neighbouring frame.
            QImage cell(kCell - 2, kCell - 2, QImage::Format_ARGB32_Premultiplied);
            cell.fill(Qt::transparent);
            {
                // The block ends this painter before the cell is copied into the sheet.
                QPainter p(&cell);
                p.setRenderHint(QPainter::Antialiasing);
                p.translate(-1, -1); // drawings use the full 64 px cell
                // The cast avoids integer division, which would give 0 for every frame. Phases run
                // from 0 to (frames - 1) / frames, so the first frame is not repeated at the end.
                drawClassic(p, e.index, double(f) / plan.frames);
            }
            QPainter sp(&sheet);
            sp.drawImage(f * kCell + 1, 1, cell); // 1 px clear margin round every cell
        }
        // The index serves as both the file name and the key in meta.json, which ties a sheet to
        // its data.
        if (!writeWebp(sheet, sheets + QStringLiteral("/%1.webp").arg(e.index)))
            return 1;
        meta.insert(QString::number(e.index),
                    QJsonObject {{"frames", plan.frames}, {"fps", plan.fps}, {"size", kCell}});
    }
    // Written after every sheet has succeeded, so a run that stops earlier leaves an existing
    // meta.json untouched.
    QFile metaFile(sheets + QStringLiteral("/meta.json"));
    if (!metaFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    metaFile.write(QJsonDocument(meta).toJson(QJsonDocument::Indented));
    metaFile.close();

    QHash<QString, int> seen;
    for (const QString &name : zarnSmileyNames()) {
        QString base = name;
        int variant = 0;
        static const QRegularExpression tail(QStringLiteral("-(\\d)$"));
        // A final hyphen and single digit mark a variant: a name ending in -3 gives variant 2 and
        // loses those two characters. Names without such an ending stay whole as variant 0.
        if (const auto m = tail.match(name); m.hasMatch()) {
            variant = m.captured(1).toInt() - 1;
            base.chop(2);
        }
        (void)seen;
        QImage still(kCell, kCell, QImage::Format_ARGB32_Premultiplied);
        still.fill(Qt::transparent);
        {
            QPainter p(&still);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            drawZarn(p, base, variant);
        }
        // The file keeps the full name, suffix included, so variants of one base do not overwrite
        // each other.
        if (!writeWebp(still, zarn + u'/' + name + QStringLiteral(".webp")))
            return 1;
    }
    return 0;
}
