#include "domain/smiley_catalog.h"

#include <QHash>
#include <QSet>

namespace morvex {

const QRegularExpression &kSmileyTokenRegex()
{
    static const QRegularExpression re(QStringLiteral(":([a-z0-9-]+|\\d+):"));
    return re;
}

const QList<SmileyEntry> &classicSmileys()
{
    static const QList<SmileyEntry> list = [] {
        static const char *const names[] = {
            "angel",        "smile",  "sad",     "wink",    "tongue",   "dirol",
            "biggrin",      "blush",  "shok",    "kiss2",   "cray",     "secret",
            "aggressive",   "fool",   "beee",    "mosking", "diablo",   "music2",
            "air-kiss",     "bad",    "boredom", "stop",    "kiss3",    "give-rose",
            "good",         "drinks", "heart",   "bomb",    "help",     "new-russian",
            "wacko2",       "ok",     "mamba",   "sorry",   "clapping", "rofl",
            "pardon",       "nea",    "crazy",   "unknw",   "dance4",   "yahoo",
            "preved",       "bye",    "yes3",    "acute",   "dash1",    "mail1",
            "scratch-head",
        };
        QList<SmileyEntry> l;
        for (int i = 0; i < kClassicSmileyCount; ++i)
            l.append({i, QString::fromLatin1(names[i])});
        return l;
    }();
    return list;
}

const QStringList &zarnSmileyNames()
{
    static const QStringList names = {
        "zarn-beer",          "zarn-clover",      "zarn-apple-no",
        "zarn-school",        "zarn-flowers",     "zarn-walk",
        "zarn-walk-pale",     "zarn-mail",        "zarn-clover-2",
        "zarn-sad",           "zarn-star",        "zarn-meeting",
        "zarn-music",         "zarn-boss",        "zarn-clover-3",
        "zarn-sick",          "zarn-chat",        "zarn-help",
        "zarn-google",        "zarn-money",       "zarn-bell",
        "zarn-badge",         "zarn-cart",        "zarn-home-star",
        "zarn-cabbage",       "zarn-feet",        "zarn-party",
        "zarn-factory",       "zarn-castle",      "zarn-ski",
        "zarn-sleep",         "zarn-bulb",        "zarn-tools",
        "zarn-folder",        "zarn-eat",         "zarn-heart",
        "zarn-typewriter",    "zarn-star-smile",  "zarn-sprouts",
        "zarn-id-card",       "zarn-eye",         "zarn-boy",
        "zarn-apple-ok",      "zarn-flower",      "zarn-chicken",
        "zarn-chat-2",        "zarn-star-clock",  "zarn-printer",
        "zarn-game",          "zarn-friends",     "zarn-unsure",
        "zarn-phone-ring",    "zarn-shy",         "zarn-ulvo",
        "zarn-ulvo-2",        "zarn-star-silver", "zarn-search",
        "zarn-shop",          "zarn-lock",        "zarn-devil",
        "zarn-balloon",       "zarn-sausage",     "zarn-hotdog",
        "zarn-paint",         "zarn-blocked",     "zarn-star-pink",
        "zarn-resume",        "zarn-student",     "zarn-question",
        "zarn-burger",        "zarn-house-star",  "zarn-talk",
        "zarn-city",          "zarn-gears",       "zarn-battery",
        "zarn-coffee",        "zarn-mute",        "zarn-spy",
        "zarn-cool",          "zarn-house",       "zarn-bloodshot",
        "zarn-headphones",    "zarn-user",        "zarn-stop",
        "zarn-worker",        "zarn-fever",       "zarn-na",
        "zarn-star-hollow",   "zarn-heart-2",     "zarn-home",
        "zarn-music-sad",     "zarn-music-happy", "zarn-drawer",
        "zarn-beer-2",        "zarn-na-green",    "zarn-sun",
        "zarn-pager",         "zarn-flower-pink", "zarn-clover-gold",
        "zarn-camera",        "zarn-star-meh",    "zarn-away",
        "zarn-phone",         "zarn-quote",       "zarn-sad-green",
        "zarn-phone-sad",     "zarn-idea",        "zarn-note",
        "zarn-star-plain",    "zarn-angel",       "zarn-edit",
        "zarn-na-cal",        "zarn-devil-2",     "zarn-alert",
        "zarn-eye-purple",    "zarn-run",         "zarn-flower-white",
        "zarn-frog",          "zarn-sick-2",      "zarn-pencil",
        "zarn-couple",        "zarn-clover-no",   "zarn-cool-blue",
        "zarn-angry",         "zarn-folder-user", "zarn-star-red",
        "zarn-home-2",        "zarn-building",    "zarn-binoculars",
        "zarn-check",         "zarn-temple",      "zarn-user-pink",
        "zarn-flag",          "zarn-boy-2",       "zarn-hardhat",
        "zarn-phone-2",       "zarn-clover-face", "zarn-video",
        "zarn-headset",       "zarn-cupid",       "zarn-joystick",
        "zarn-google-2",      "zarn-blocked-2",   "zarn-plaque",
        "zarn-boy-green",     "zarn-shield",      "zarn-ulvo-white",
        "zarn-occupied",      "zarn-grad",        "zarn-boy-yellow",
        "zarn-clover-shades", "zarn-tv",          "zarn-typewriter-2",
        "zarn-sleep-2",       "zarn-eating",      "zarn-laptop",
        "zarn-info",          "zarn-calendar",    "zarn-star-no",
        "zarn-books",         "zarn-question-2",  "zarn-phone-3",
        "zarn-blocked-3",     "zarn-na-2",        "zarn-home-3",
        "zarn-shades",        "zarn-cheese",      "zarn-phone-green",
        "zarn-cake",          "zarn-coffee-2",    "zarn-badge-2",
        "zarn-eye-2",         "zarn-smile",       "zarn-away-2",
        "zarn-speaker",       "zarn-phone-black", "zarn-board",
        "zarn-building-red",  "zarn-sick-boy",    "zarn-duck",
        "zarn-star-shades",   "zarn-shirt",       "zarn-phone-blue",
        "zarn-repair",        "zarn-tongue",      "zarn-balloons",
        "zarn-mail-open",     "zarn-duck-2",      "zarn-star-burger",
        "zarn-pen",           "zarn-lightbulb",   "zarn-star-silver-2",
        "zarn-tools-2",       "zarn-honey",       "zarn-nr",
        "zarn-occupied-2",    "zarn-grad-2",      "zarn-box",
        "zarn-star-happy",    "zarn-toilet",
    };
    return names;
}

std::optional<SmileyEntry> smileyByName(const QString &name)
{
    for (const SmileyEntry &e : classicSmileys()) {
        if (e.name == name)
            return e;
    }
    return std::nullopt;
}

std::optional<int> classicSmileyIndex(const QString &digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Stop before any overflow: past 48 nothing can come back into range.
        value = value * 10 + (c.unicode() - u'0');
        if (value >= kClassicSmileyCount)
            return std::nullopt;
    }
    return value;
}

bool isZarnSmiley(const QString &name)
{
    static const QSet<QString> set(zarnSmileyNames().cbegin(), zarnSmileyNames().cend());
    return set.contains(name);
}

QString PixelSprite::colorOf(QChar letter) const
{
    for (const auto &[l, color] : palette) {
        if (l == letter)
            return color;
    }
    return {};
}

namespace {

// Round faces on a 10 x 10 grid: outline, a lit top and a shaded bottom; the letters of a frame
// only change the eyes and the mouth.
PixelSprite sprite(char which)
{
    const auto face = [](const char *eyes1, const char *eyes2, const char *cheeks,
                         const char *mouth1, const char *mouth2) {
        return QString::fromLatin1("...aaaa.../.aahhyyaa./.ahhyyyya./") + QLatin1String(eyes1) +
            u'/' + QLatin1String(eyes2) + u'/' + QLatin1String(cheeks) + u'/' +
            QLatin1String(mouth1) + u'/' + QLatin1String(mouth2) +
            QLatin1String("/.aaooooaa./...aaaa...");
    };
    static const QHash<char, QString> rows = {
        // smile, eyes open / blinking
        {'A', face("ayyeyyeyya", "ayyeyyeyya", "ayyyyyyyya", "ayeyyyyeya", ".aoeeeeoa.")},
        {'B', face("ayyyyyyyya", "ayeeyyeeya", "ayyyyyyyya", "ayeyyyyeya", ".aoeeeeoa.")},
        // laugh: the mouth open with the tongue showing
        {'C', face("ayyeyyeyya", "ayyeyyeyya", "ayyyyyyyya", "ayeeeeeeya", ".aoerreoa.")},
        {'D', face("ayyyyyyyya", "ayeeyyeeya", "ayyyyyyyya", "ayeeeeeeya", ".aoerreoa.")},
        // wink: the right eye closed
        {'E', face("ayyeyyyyya", "ayyeyyeeya", "ayyyyyyyya", "ayeyyyyeya", ".aoeeeeoa.")},
        // in love: heart eyes, blushing
        {'G', face("ayrryyrrya", "ayyryyryya", "apyyyyyypa", "ayeyyyyeya", ".aoeeeeoa.")},
        {'J', face("ayrryyrrya", "ayrryyrrya", "apyyyyyypa", "ayeyyyyeya", ".aoeeeeoa.")},
        // cool: dark glasses and a smirk, with a glint that comes and goes
        {'H', face("ayeeeeeeya", "ayeeyyeeya", "ayyyyyyyya", "ayyyyyyeya", ".aoyeeeoa.")},
        {'I', face("ayweeweeya", "ayeeyyeeya", "ayyyyyyyya", "ayyyyyyeya", ".aoyeeeoa.")},
    };
    PixelSprite s;
    s.rows = rows.value(which).split(u'/');
    s.palette = {{u'a', QStringLiteral("#5b3a06")}, {u'e', QStringLiteral("#4a2e05")},
                 {u'y', QStringLiteral("#ffc933")}, {u'h', QStringLiteral("#ffe58c")},
                 {u'o', QStringLiteral("#eea40c")}, {u'r', QStringLiteral("#e5383b")},
                 {u'p', QStringLiteral("#f58a6e")}, {u'w', QStringLiteral("#ffffff")}};
    return s;
}

} // namespace

const QList<PixelSmiley> &pixelSmileys()
{
    static const QList<PixelSmiley> list = {
        {QStringLiteral("smile"), {sprite('A'), sprite('A'), sprite('A'), sprite('B')}},
        {QStringLiteral("laugh"), {sprite('C'), sprite('D')}},
        {QStringLiteral("wink"), {sprite('A'), sprite('E')}},
        {QStringLiteral("heart"), {sprite('G'), sprite('J')}},
        {QStringLiteral("cool"), {sprite('H'), sprite('I')}},
        {QStringLiteral("smile-static"), {sprite('A')}},
    };
    return list;
}

namespace pixel {

const PixelSmiley *smileyByName(const QString &name)
{
    for (const PixelSmiley &s : pixelSmileys()) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

} // namespace pixel

std::optional<SmileyRef> resolveSmileyToken(const QString &inner)
{
    static const QRegularExpression digitsOnly(QStringLiteral("^\\d+$"));
    if (digitsOnly.match(inner).hasMatch()) {
        if (const auto index = classicSmileyIndex(inner))
            return SmileyRef {SmileyRef::Set::Classic, *index, classicSmileys()[*index].name};
        return std::nullopt;
    }
    if (const auto entry = smileyByName(inner))
        return SmileyRef {SmileyRef::Set::Classic, entry->index, entry->name};
    if (isZarnSmiley(inner))
        return SmileyRef {SmileyRef::Set::Zarn, -1, inner};
    if (pixel::smileyByName(inner))
        return SmileyRef {SmileyRef::Set::Pixel, -1, inner};
    return std::nullopt;
}

} // namespace morvex
