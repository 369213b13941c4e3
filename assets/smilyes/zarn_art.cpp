// The Zarn stills: our mascot, a round mint creature with ears, whose mood and colour come from
// words of the name, holding a prop drawn from the installed colour emoji font.

#include "smiley_art.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRadialGradient>
#include <QString>
#include <QStringList>

namespace smileyart {

namespace {

// Finds the emoji for the first table entry whose word occurs in the name. An empty result means
// no prop, and drawZarn then skips that step.
QString propFor(const QString &name)
{
    // Order matters, because the first hit wins. A longer key has to stand before a shorter one
    // that it contains: "star-clock" comes before "star", which would match the same names and
    // show a plain star.
    static const QList<QPair<const char *, const char *>> props = {
        {"beer", "🍺"},
        {"clover-no", "🚫"},
        {"clover", "🍀"},
        {"apple-no", "🍎"},
        {"apple-ok", "🍏"},
        {"school", "🏫"},
        {"flowers", "💐"},
        {"flower", "🌸"},
        {"walk", "🚶"},
        {"mail-open", "📬"},
        {"mail", "✉️"},
        {"star-clock", "⏰"},
        {"star-burger", "🍔"},
        {"star", "⭐"},
        {"meeting", "👥"},
        {"music-sad", "🎻"},
        {"music-happy", "🎸"},
        {"music", "🎵"},
        {"boss", "👔"},
        {"sick-boy", "🤧"},
        {"sick", "🤒"},
        {"chat", "💬"},
        {"help", "🆘"},
        {"google", "🔍"},
        {"money", "💰"},
        {"bell", "🔔"},
        {"badge", "📛"},
        {"cart", "🛒"},
        {"home-star", "🏠"},
        {"cabbage", "🥬"},
        {"feet", "👣"},
        {"party", "🎉"},
        {"factory", "🏭"},
        {"castle", "🏰"},
        {"ski", "⛷️"},
        {"sleep", "💤"},
        {"lightbulb", "💡"},
        {"bulb", "💡"},
        {"idea", "💡"},
        {"tools", "🛠️"},
        {"folder-user", "🗂️"},
        {"folder", "📁"},
        {"eating", "🍝"},
        {"eat", "🍽️"},
        {"heart", "❤️"},
        {"typewriter", "⌨️"},
        {"sprouts", "🌱"},
        {"id-card", "🪪"},
        {"eye", "👁️"},
        {"boy", "👦"},
        {"chicken", "🐔"},
        {"printer", "🖨️"},
        {"game", "🎲"},
        {"friends", "🤝"},
        {"unsure", "❔"},
        {"phone-ring", "📳"},
        {"phone-sad", "📵"},
        {"phone", "📱"},
        {"shy", "🌷"},
        {"ulvo", "🦊"},
        {"search", "🔎"},
        {"shop", "🏪"},
        {"lock", "🔒"},
        {"devil", "😈"},
        {"balloons", "🎈"},
        {"balloon", "🎈"},
        {"sausage", "🥓"},
        {"hotdog", "🌭"},
        {"paint", "🎨"},
        {"blocked", "🚫"},
        {"resume", "📄"},
        {"student", "🎒"},
        {"question", "❓"},
        {"burger", "🍔"},
        {"house-star", "🏡"},
        {"house", "🏡"},
        {"talk", "🗣️"},
        {"city", "🏙️"},
        {"gears", "⚙️"},
        {"battery", "🔋"},
        {"coffee", "☕"},
        {"mute", "🔇"},
        {"spy", "🕵️"},
        {"cool", "🆒"},
        {"bloodshot", "🩸"},
        {"headphones", "🎧"},
        {"headset", "🎧"},
        {"user-pink", "👩"},
        {"user", "👤"},
        {"stop", "🛑"},
        {"worker", "🔨"},
        {"fever", "🌡️"},
        {"na-cal", "📆"},
        {"na", "⛔"},
        {"home", "🏠"},
        {"drawer", "🗄️"},
        {"sun", "☀️"},
        {"pager", "📟"},
        {"camera", "📷"},
        {"away", "🏖️"},
        {"quote", "💭"},
        {"note", "📝"},
        {"angel", "😇"},
        {"edit", "✏️"},
        {"alert", "⚠️"},
        {"run", "🏃"},
        {"frog", "🐸"},
        {"pencil", "✏️"},
        {"couple", "💑"},
        {"angry", "💢"},
        {"building", "🏢"},
        {"binoculars", "🔭"},
        {"check", "✅"},
        {"temple", "🛕"},
        {"flag", "🚩"},
        {"hardhat", "⛑️"},
        {"video", "📹"},
        {"cupid", "💘"},
        {"joystick", "🕹️"},
        {"plaque", "🏆"},
        {"shield", "🛡️"},
        {"occupied", "🚧"},
        {"grad", "🎓"},
        {"tv", "📺"},
        {"laptop", "💻"},
        {"info", "ℹ️"},
        {"calendar", "📅"},
        {"books", "📚"},
        {"shades", "🕶️"},
        {"cheese", "🧀"},
        {"cake", "🎂"},
        {"smile", "😀"},
        {"speaker", "🔊"},
        {"board", "📋"},
        {"duck", "🦆"},
        {"shirt", "👕"},
        {"repair", "🔧"},
        {"tongue", "👅"},
        {"pen", "🖊️"},
        {"honey", "🍯"},
        {"nr", "🔕"},
        {"box", "📦"},
        {"toilet", "🚽"},
        {"sad", "💧"},
        {"walk-pale", "🚶"},
    };
    for (const auto &[word, emoji] : props) {
        const QString w = QString::fromUtf8(word);
        // The first five characters are dropped as a prefix. drawZarn does the same, so both look
        // at the same words.
        const QString bare = name.mid(5);
        // The word has to be bounded by hyphens or the ends of the name: the whole name, its
        // start, its end or its middle. So "pen" is not found in "pencil", while a key with a
        // hyphen such as "mail-open" can match across two parts.
        if (bare == w || bare.startsWith(w + u'-') || bare.endsWith(u'-' + w) ||
            bare.contains(u'-' + w + u'-'))
            return QString::fromUtf8(emoji);
    }
    return {};
}

} // namespace

void drawZarn(QPainter &p, const QString &name, int variant)
{
    // Everything below is laid out for a 64 by 64 px picture. The words of the name choose colour,
    // then mood, then extras, and a name with no known word gives a smiling mint creature.
    const QString bare = name.mid(5);
    // Compares whole parts between hyphens and is case-sensitive, so it takes single words; a key
    // containing a hyphen would never match.
    auto has = [&](const char *w) {
        const QStringList parts = bare.split(u'-');
        return parts.contains(QString::fromLatin1(w));
    };
    QColor body(0x7fd6b5);
    // The first match decides, so colour words beat the mood and animal words at the end: a name
    // with both "blue" and "angry" gets a blue body.
    if (has("pale") || has("white"))
        body = QColor(0xdfe7e4);
    else if (has("pink"))
        body = QColor(0xf7a8c8);
    else if (has("green"))
        body = QColor(0x6cc24a);
    else if (has("gold") || has("yellow"))
        body = QColor(0xf3c13a);
    else if (has("silver"))
        body = QColor(0xb8c2cc);
    else if (has("red"))
        body = QColor(0xe76f51);
    else if (has("blue"))
        body = QColor(0x6fa8f5);
    else if (has("black"))
        body = QColor(0x55606e);
    else if (has("purple"))
        body = QColor(0xb48be8);
    else if (has("devil") || has("angry"))
        body = QColor(0xe5635b);
    else if (has("frog"))
        body = QColor(0x59b845);
    // Each variant is a little darker than the one before: factor 108 for variant 1, 116 for
    // variant 2. Outline, ears and belly follow, since they are derived from body.
    if (variant > 0)
        body = body.darker(100 + variant * 8);

    const bool mirror = variant % 2 == 1;
    p.save();
    // Odd variants are flipped with x becoming 64 - x, so the body centre moves from 24 to 40 and
    // the free space for the prop changes to the left side.
    if (mirror) {
        p.translate(64, 0);
        p.scale(-1, 1);
    }
    // Body with two round ears and a lighter belly.
    const QPointF c(24, 36);
    // The ears go first so that the body covers their lower ends; the belly goes on top.
    p.setPen(QPen(body.darker(170), 1.6));
    p.setBrush(body);
    p.drawEllipse(c + QPointF(-12, -18), 6, 7);
    p.drawEllipse(c + QPointF(12, -18), 6, 7);
    QRadialGradient g(c - QPointF(6, 8), 26);
    g.setColorAt(0, body.lighter(125));
    g.setColorAt(1, body.darker(115));
    p.setBrush(g);
    p.drawEllipse(c, 19, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(body.lighter(140));
    p.drawEllipse(c + QPointF(0, 9), 11, 8);

    // Face by mood.
    Eyes eyes = Eyes::Open;
    Mouth mouth = Mouth::Smile;
    // These tests are not exclusive: later ones overwrite earlier ones, and some change the eyes
    // or the mouth alone. Their order is therefore part of the result.
    if (has("sad") || has("unsure") || has("sorry")) {
        eyes = Eyes::Sad;
        mouth = Mouth::Frown;
    }
    if (has("sick") || has("fever")) {
        eyes = Eyes::Squint;
        mouth = Mouth::Wavy;
    }
    if (has("sleep")) {
        eyes = Eyes::Closed;
        mouth = Mouth::Flat;
    }
    if (has("angry") || has("devil") || has("stop") || has("blocked")) {
        eyes = Eyes::Angry;
        mouth = Mouth::Flat;
    }
    if (has("happy") || has("party") || has("smile") || has("cool")) {
        eyes = Eyes::Happy;
        mouth = Mouth::Grin;
    }
    if (has("shy")) {
        eyes = Eyes::Happy;
        mouth = Mouth::Smile;
    }
    if (has("tongue"))
        mouth = Mouth::Tongue;
    if (has("meh") || has("na") || has("nr"))
        mouth = Mouth::Flat;
    // For "cool" the happy branch above has already set the grin, which stays while shades replace
    // the eyes.
    if (has("shades") || has("spy") || has("cool"))
        eyes = Eyes::Shades;
    if (has("bloodshot"))
        eyes = Eyes::Wide;
    if (has("alert") || has("question")) {
        eyes = Eyes::Wide;
        mouth = Mouth::Open;
    }
    Look look {eyes, mouth, body, false};
    p.setPen(Qt::NoPen);
    // Reuse the classic face features without the face disc.
    QImage features(64, 64, QImage::Format_ARGB32_Premultiplied);
    features.fill(Qt::transparent);
    {
        QPainter fp(&features);
        fp.setRenderHint(QPainter::Antialiasing);
        Look clear = look;
        // lighter() and darker() keep the alpha, so the disc and its rim come out fully
        // transparent, while eyes and mouth use their own colours.
        clear.face = QColor(0, 0, 0, 0);
        // The fixed phase 0.3 freezes the animated parts, such as the glint on the shades, so each
        // run draws the same still.
        drawFace(fp, QPointF(32, 32), 17, clear, 0.3);
    }
    // The features are centred at (32, 32) in their image, so this puts the face at (24, 32), 4 px
    // above the body's centre.
    p.drawImage(QPointF(c.x() - 32, c.y() - 36), features);
    if (has("shy") || has("couple") || has("cupid")) {
        p.setBrush(QColor(255, 90, 110, 110));
        p.drawEllipse(c + QPointF(-10, -1), 4, 2.5);
        p.drawEllipse(c + QPointF(10, -1), 4, 2.5);
    }
    if (has("bloodshot")) {
        // The red lines cross the whites of the wide eyes chosen above for the same word, so they
        // have to come after the features.
        p.setPen(QPen(QColor(0xd62828), 0.8));
        p.drawLine(c + QPointF(-9, -8), c + QPointF(-5, -6));
        p.drawLine(c + QPointF(9, -8), c + QPointF(5, -6));
    }
    // A small arm reaching to the prop.
    p.setPen(QPen(body.darker(170), 1.6));
    p.setBrush(body);
    // The arm lies inside the mirrored section and so stays on the prop's side. The prop is drawn
    // later and covers it where they overlap.
    p.drawEllipse(c + QPointF(17, 6), 5, 4);
    // The flip ends here, before the prop, so that its picture is not reversed.
    p.restore();

    const QString prop = propFor(name);
    if (!prop.isEmpty()) {
        QFont f(QStringLiteral("Noto Color Emoji"));
        f.setPixelSize(26);
        p.setFont(f);
        // The box changes sides instead of being mirrored: x 2 to 34 for flipped stills, 32 to 64
        // otherwise. The 26 px glyph is centred in its 32 px square.
        const QRectF box = mirror ? QRectF(2, 30, 32, 32) : QRectF(32, 30, 32, 32);
        p.drawText(box, Qt::AlignCenter, prop);
    }
}

} // namespace smileyart
