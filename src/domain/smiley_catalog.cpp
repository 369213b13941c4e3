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

// The pixel faces on a 10 x 10 grid; a frame differs from the next only in the eyes and mouth.
QStringList rows(char which)
{
    static const QHash<char, const char *> table = {
        {'A',
         "..aaaa..../.ayyyyya../ayywyywya./ayyyyyyya./aywyaywya./ayyyyyyya./.ayywyya../"
         ".ayyyyyya./..ayyya.../...aaa...."},
        {'B',
         "..aaaa..../.ayyyyya../ayywyywya./ayyyyyyya./ayyyyyyya./ayyyyyyya./.ayywyya../"
         ".ayyyyyya./..ayyya.../...aaa...."},
        {'C',
         "..aaaa..../.ayyyyya../ayywwyyya./ayyyyyyya./ayywwyyya./ayyyyyyya./.ayywwya../"
         ".ayyyyyya./..aywya.../...aaa...."},
        {'D',
         "..aaaa..../.ayyyyya../ayyyyyyya./ayyyyyyya./ayywwyyya./ayyyyyyya./.ayywwya../"
         ".ayyyyyya./..aywya.../...aaa...."},
        {'E',
         "..aaaa..../.ayyyyya../ayywyywya./ayyyyyyya./ayyyyyyya./ayyyyyyya./.ayywwya../"
         ".ayyyyyya./..ayyya.../...aaa...."},
        {'F',
         "..aaaa..../.ayyyyya../ayyyyyyya./ayyyyyyya./ayyyyyyya./ayyyyyyya./.ayywwya../"
         ".ayyyyyya./..ayyya.../...aaa...."},
        {'G',
         "..aaaa..../.ayyyyya../ayywwyyya./ayyyyyyya./ayywwyyya./ayyyyyyya./.ayywwya../"
         ".ayyyyyya./..ayyya.../...aaa...."},
        {'H',
         "..aaaa..../.ayyyyya../ayyyyyyya./ayywwyyya./ayyyyyyya./ayyyyyyya./.ayywwya../"
         ".ayyyyyya./..ayyya.../...aaa...."},
        {'I',
         "..aaaa..../.ayyyyya../ayyyyyyya./ayyyyyyya./ayyyyyyya./ayywwyyya./.ayywwya../"
         ".ayyyyyya./..ayyya.../...aaa...."},
    };
    return QString::fromLatin1(table.value(which)).split(u'/');
}

// A sprite with the default palette and the given colours laid over it.
PixelSprite sm(char which, const QList<QPair<QChar, QString>> &overrides = {})
{
    PixelSprite s;
    s.rows = rows(which);
    s.palette = {{u'a', QStringLiteral("#2b2b2b")},
                 {u'y', QStringLiteral("#f5c518")},
                 {u'w', QStringLiteral("#ffffff")}};
    for (const auto &[letter, color] : overrides) {
        for (auto &entry : s.palette) {
            if (entry.first == letter)
                entry.second = color;
        }
    }
    return s;
}

} // namespace

const QList<PixelSmiley> &pixelSmileys()
{
    static const QList<PixelSmiley> list = [] {
        const QList<QPair<QChar, QString>> cool = {{u'w', QStringLiteral("#2b2b2b")},
                                                   {u'a', QStringLiteral("#a3e635")}};
        return QList<PixelSmiley> {
            {QStringLiteral("smile"), {sm('A'), sm('B'), sm('A'), sm('B')}},
            {QStringLiteral("laugh"), {sm('C'), sm('D')}},
            {QStringLiteral("wink"), {sm('E'), sm('F')}},
            {QStringLiteral("heart"), {sm('G', {{u'w', QStringLiteral("#ff5252")}}), sm('A')}},
            {QStringLiteral("cool"), {sm('H', cool), sm('I', cool)}},
            {QStringLiteral("smile-static"), {sm('B')}},
        };
    }();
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
