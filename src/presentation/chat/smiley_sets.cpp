/*
 * Turns the text between two colons into a smiley. Group 1 of a smileyTokenRegex match is what
 * classicSmileyForToken takes: it reads a run of digits as a place in the classic list and hands
 * anything else to classicSmileyByName, while isZarnSmiley tests a name against the second set.
 * classicNames is the one source of the classic set; the list of entries and the name lookup are
 * both derived from it, so they cannot disagree. The tables are function-local statics, built on
 * first use and then shared unchanged, so no set-up call is needed.
 */
#include "presentation/chat/smiley_sets.h"

#include <QHash>
#include <QSet>

namespace morvex {

namespace {

// The position of a name is its index: "angel" is 0, "blush" is 7 and "scratch-head", the last
// one, is 48. Inserting, removing or moving an entry therefore changes what a numeric token such
// as ":7:" means; appending leaves the existing indexes alone.
const QStringList &classicNames()
{
    // A new name may use only the characters smileyTokenRegex accepts (lowercase letters, digits,
    // hyphens), or no token can match it. It also needs at least one character that is not a
    // digit: classicSmileyForToken would read a name like "42" as an index and never look it up.
    static const QStringList names = {
        QStringLiteral("angel"),       QStringLiteral("smile"),    QStringLiteral("sad"),
        QStringLiteral("wink"),        QStringLiteral("tongue"),   QStringLiteral("dirol"),
        QStringLiteral("biggrin"),     QStringLiteral("blush"),    QStringLiteral("shok"),
        QStringLiteral("kiss2"),       QStringLiteral("cray"),     QStringLiteral("secret"),
        QStringLiteral("aggressive"),  QStringLiteral("fool"),     QStringLiteral("beee"),
        QStringLiteral("mosking"),     QStringLiteral("diablo"),   QStringLiteral("music2"),
        QStringLiteral("air-kiss"),    QStringLiteral("bad"),      QStringLiteral("boredom"),
        QStringLiteral("stop"),        QStringLiteral("kiss3"),    QStringLiteral("give-rose"),
        QStringLiteral("good"),        QStringLiteral("drinks"),   QStringLiteral("heart"),
        QStringLiteral("bomb"),        QStringLiteral("help"),     QStringLiteral("new-russian"),
        QStringLiteral("wacko2"),      QStringLiteral("ok"),       QStringLiteral("mamba"),
        QStringLiteral("sorry"),       QStringLiteral("clapping"), QStringLiteral("rofl"),
        QStringLiteral("pardon"),      QStringLiteral("nea"),      QStringLiteral("crazy"),
        QStringLiteral("unknw"),       QStringLiteral("dance4"),   QStringLiteral("yahoo"),
        QStringLiteral("preved"),      QStringLiteral("bye"),      QStringLiteral("yes3"),
        QStringLiteral("acute"),       QStringLiteral("dash1"),    QStringLiteral("mail1"),
        QStringLiteral("scratch-head")};
    return names;
}

} // namespace

// Finds the shape of a token without knowing which names exist: ":foo:" matches as well as
// ":smile:", and the lookup functions decide whether the captured text names anything. A match
// takes both colons. In ":smile:sad:" a global search takes ":smile:" and is left with "sad:",
// which has no opening colon, so it finds one token there.
const QRegularExpression &smileyTokenRegex()
{
    // Digits already fit the first alternative, so a match does not tell whether group 1 is an
    // index or a name; classicSmileyForToken works that out. At least one character is required,
    // so "::" does not match.
    static const QRegularExpression re(QStringLiteral(":([a-z0-9-]+|\\d+):"));
    return re;
}

// Every entry's index equals its position, which lets the two lookup functions use an index to
// reach the entry. The list does not change once built, so callers may keep the reference for as
// long as the program's statics live.
const QList<ClassicSmiley> &classicSmileys()
{
    // The lambda is called on the spot and its result initialises the static, so the loop runs
    // once, on the first call. C++ makes concurrent first calls wait for that one initialisation.
    static const QList<ClassicSmiley> list = [] {
        QList<ClassicSmiley> out;
        const QStringList &names = classicNames();
        for (int i = 0; i < names.size(); ++i)
            out.append({i, names.at(i)});
        return out;
    }();
    return list;
}

// Compares the whole name, case included: "smile" gives index 1, while "Smile" and an empty name
// give nullopt. Digits get no special reading here, so "1" finds nothing, although
// classicSmileyForToken("1") gives "smile".
std::optional<ClassicSmiley> classicSmileyByName(const QString &name)
{
    // Maps a name to its index and not to a second copy of the entry, so classicSmileys stays the
    // one place that holds entries.
    static const QHash<QString, int> byName = [] {
        QHash<QString, int> out;
        const QStringList &names = classicNames();
        // QHash::insert replaces the value of a key it already has, so the names must be unique.
        // If one stood twice in classicNames, the later index would win and the earlier entry
        // could be reached by number only.
        for (int i = 0; i < names.size(); ++i)
            out.insert(names.at(i), i);
        return out;
    }();
    // An iterator tells "missing" apart from "index 0". QHash::value would return 0 for an unknown
    // name, and 0 is a real index, that of "angel".
    const auto it = byName.constFind(name);
    if (it == byName.cend())
        return std::nullopt;
    // The index is in range because classicSmileys has one entry for each name in classicNames, in
    // the same order. The optional holds a copy of the entry.
    return classicSmileys().at(*it);
}

// Expects the text without its colons; ":7:" as a whole would be taken for a name and not found.
// The kind of token is settled first and there is no second try: a number out of range is not
// looked up as a name. For example "007" is cut to "7" and gives "blush".
std::optional<ClassicSmiley> classicSmileyForToken(const QString &token)
{
    // An empty token would pass the digit test below, whose flag starts out true. Its conversion
    // would yield 0, and the result would be "angel" instead of nothing.
    if (token.isEmpty())
        return std::nullopt;
    bool digits = true;
    // Compares with '0' to '9' and not with QChar::isDigit, which also accepts the decimal digits
    // of other scripts. Those leave the flag false and are looked up as a name. A sign is no digit
    // either, so "-1" takes the name path too.
    for (QChar c : token)
        digits = digits && c >= u'0' && c <= u'9';
    // One character that is not a digit is enough to make the token a name, so "kiss2" and "dash1"
    // arrive here in spite of their digits.
    if (!digits)
        return classicSmileyByName(token);
    // Leading zeros do not count, and past them more than two digits name nothing: a long run of
    // digits never reaches a number conversion that could overflow.
    qsizetype first = 0;
    // Stops before the last character so that at least one digit is left: "000" becomes "0" and
    // means index 0, not empty text. For "007" first moves from 0 to 2.
    while (first < token.size() - 1 && token.at(first) == u'0')
        ++first;
    // A view into token, so cutting the zeros copies nothing; token outlives it within this
    // function.
    const QStringView significant = QStringView(token).mid(first);
    // "0048" has two significant digits and goes on, "100" has three and ends here. This also
    // bounds the classic list: an entry at index 100 or above could not be reached by number
    // unless this limit grew with it.
    if (significant.size() > 2)
        return std::nullopt;
    const int index = significant.toInt();
    // Two digits can still spell 49 to 99, which the size test turns away: "48" gives
    // "scratch-head", "49" gives nullopt. Taking the limit from the list keeps it right when names
    // are appended.
    if (index < 0 || index >= classicSmileys().size())
        return std::nullopt;
    return classicSmileys().at(index);
}

// This set has no numeric form, since classicSmileyForToken reads digits as a classic index; an
// entry is named in text as ":zarn-beer:". Every name here begins with "zarn-" and no classic name
// does, so a name belongs to one set at most and it does not matter which set is asked first.
const QStringList &zarnSmileyNames()
{
    // Moving an entry changes its place in the list but not its token. Renaming one does change
    // the token: isZarnSmiley no longer recognises the old name in text that already contains it.
    static const QStringList names = {QStringLiteral("zarn-beer"),
                                      QStringLiteral("zarn-clover"),
                                      QStringLiteral("zarn-apple-no"),
                                      QStringLiteral("zarn-school"),
                                      QStringLiteral("zarn-flowers"),
                                      QStringLiteral("zarn-walk"),
                                      QStringLiteral("zarn-walk-pale"),
                                      QStringLiteral("zarn-mail"),
                                      QStringLiteral("zarn-clover-2"),
                                      QStringLiteral("zarn-sad"),
                                      QStringLiteral("zarn-star"),
                                      QStringLiteral("zarn-meeting"),
                                      QStringLiteral("zarn-music"),
                                      QStringLiteral("zarn-boss"),
                                      QStringLiteral("zarn-clover-3"),
                                      QStringLiteral("zarn-sick"),
                                      QStringLiteral("zarn-chat"),
                                      QStringLiteral("zarn-help"),
                                      QStringLiteral("zarn-google"),
                                      QStringLiteral("zarn-money"),
                                      QStringLiteral("zarn-bell"),
                                      QStringLiteral("zarn-badge"),
                                      QStringLiteral("zarn-cart"),
                                      QStringLiteral("zarn-home-star"),
                                      QStringLiteral("zarn-cabbage"),
                                      QStringLiteral("zarn-feet"),
                                      QStringLiteral("zarn-party"),
                                      QStringLiteral("zarn-factory"),
                                      QStringLiteral("zarn-castle"),
                                      QStringLiteral("zarn-ski"),
                                      QStringLiteral("zarn-sleep"),
                                      QStringLiteral("zarn-bulb"),
                                      QStringLiteral("zarn-tools"),
                                      QStringLiteral("zarn-folder"),
                                      QStringLiteral("zarn-eat"),
                                      QStringLiteral("zarn-heart"),
                                      QStringLiteral("zarn-typewriter"),
                                      QStringLiteral("zarn-star-smile"),
                                      QStringLiteral("zarn-sprouts"),
                                      QStringLiteral("zarn-id-card"),
                                      QStringLiteral("zarn-eye"),
                                      QStringLiteral("zarn-boy"),
                                      QStringLiteral("zarn-apple-ok"),
                                      QStringLiteral("zarn-flower"),
                                      QStringLiteral("zarn-chicken"),
                                      QStringLiteral("zarn-chat-2"),
                                      QStringLiteral("zarn-star-clock"),
                                      QStringLiteral("zarn-printer"),
                                      QStringLiteral("zarn-game"),
                                      QStringLiteral("zarn-friends"),
                                      QStringLiteral("zarn-unsure"),
                                      QStringLiteral("zarn-phone-ring"),
                                      QStringLiteral("zarn-shy"),
                                      QStringLiteral("zarn-ulvo"),
                                      QStringLiteral("zarn-ulvo-2"),
                                      QStringLiteral("zarn-star-silver"),
                                      QStringLiteral("zarn-search"),
                                      QStringLiteral("zarn-shop"),
                                      QStringLiteral("zarn-lock"),
                                      QStringLiteral("zarn-devil"),
                                      QStringLiteral("zarn-balloon"),
                                      QStringLiteral("zarn-sausage"),
                                      QStringLiteral("zarn-hotdog"),
                                      QStringLiteral("zarn-paint"),
                                      QStringLiteral("zarn-blocked"),
                                      QStringLiteral("zarn-star-pink"),
                                      QStringLiteral("zarn-resume"),
                                      QStringLiteral("zarn-student"),
                                      QStringLiteral("zarn-question"),
                                      QStringLiteral("zarn-burger"),
                                      QStringLiteral("zarn-house-star"),
                                      QStringLiteral("zarn-talk"),
                                      QStringLiteral("zarn-city"),
                                      QStringLiteral("zarn-gears"),
                                      QStringLiteral("zarn-battery"),
                                      QStringLiteral("zarn-coffee"),
                                      QStringLiteral("zarn-mute"),
                                      QStringLiteral("zarn-spy"),
                                      QStringLiteral("zarn-cool"),
                                      QStringLiteral("zarn-house"),
                                      QStringLiteral("zarn-bloodshot"),
                                      QStringLiteral("zarn-headphones"),
                                      QStringLiteral("zarn-user"),
                                      QStringLiteral("zarn-stop"),
                                      QStringLiteral("zarn-worker"),
                                      QStringLiteral("zarn-fever"),
                                      QStringLiteral("zarn-na"),
                                      QStringLiteral("zarn-star-hollow"),
                                      QStringLiteral("zarn-heart-2"),
                                      QStringLiteral("zarn-home"),
                                      QStringLiteral("zarn-music-sad"),
                                      QStringLiteral("zarn-music-happy"),
                                      QStringLiteral("zarn-drawer"),
                                      QStringLiteral("zarn-beer-2"),
                                      QStringLiteral("zarn-na-green"),
                                      QStringLiteral("zarn-sun"),
                                      QStringLiteral("zarn-pager"),
                                      QStringLiteral("zarn-flower-pink"),
                                      QStringLiteral("zarn-clover-gold"),
                                      QStringLiteral("zarn-camera"),
                                      QStringLiteral("zarn-star-meh"),
                                      QStringLiteral("zarn-away"),
                                      QStringLiteral("zarn-phone"),
                                      QStringLiteral("zarn-quote"),
                                      QStringLiteral("zarn-sad-green"),
                                      QStringLiteral("zarn-phone-sad"),
                                      QStringLiteral("zarn-idea"),
                                      QStringLiteral("zarn-note"),
                                      QStringLiteral("zarn-star-plain"),
                                      QStringLiteral("zarn-angel"),
                                      QStringLiteral("zarn-edit"),
                                      QStringLiteral("zarn-na-cal"),
                                      QStringLiteral("zarn-devil-2"),
                                      QStringLiteral("zarn-alert"),
                                      QStringLiteral("zarn-eye-purple"),
                                      QStringLiteral("zarn-run"),
                                      QStringLiteral("zarn-flower-white"),
                                      QStringLiteral("zarn-frog"),
                                      QStringLiteral("zarn-sick-2"),
                                      QStringLiteral("zarn-pencil"),
                                      QStringLiteral("zarn-couple"),
                                      QStringLiteral("zarn-clover-no"),
                                      QStringLiteral("zarn-cool-blue"),
                                      QStringLiteral("zarn-angry"),
                                      QStringLiteral("zarn-folder-user"),
                                      QStringLiteral("zarn-star-red"),
                                      QStringLiteral("zarn-home-2"),
                                      QStringLiteral("zarn-building"),
                                      QStringLiteral("zarn-binoculars"),
                                      QStringLiteral("zarn-check"),
                                      QStringLiteral("zarn-temple"),
                                      QStringLiteral("zarn-user-pink"),
                                      QStringLiteral("zarn-flag"),
                                      QStringLiteral("zarn-boy-2"),
                                      QStringLiteral("zarn-hardhat"),
                                      QStringLiteral("zarn-phone-2"),
                                      QStringLiteral("zarn-clover-face"),
                                      QStringLiteral("zarn-video"),
                                      QStringLiteral("zarn-headset"),
                                      QStringLiteral("zarn-cupid"),
                                      QStringLiteral("zarn-joystick"),
                                      QStringLiteral("zarn-google-2"),
                                      QStringLiteral("zarn-blocked-2"),
                                      QStringLiteral("zarn-plaque"),
                                      QStringLiteral("zarn-boy-green"),
                                      QStringLiteral("zarn-shield"),
                                      QStringLiteral("zarn-ulvo-white"),
                                      QStringLiteral("zarn-occupied"),
                                      QStringLiteral("zarn-grad"),
                                      QStringLiteral("zarn-boy-yellow"),
                                      QStringLiteral("zarn-clover-shades"),
                                      QStringLiteral("zarn-tv"),
                                      QStringLiteral("zarn-typewriter-2"),
                                      QStringLiteral("zarn-sleep-2"),
                                      QStringLiteral("zarn-eating"),
                                      QStringLiteral("zarn-laptop"),
                                      QStringLiteral("zarn-info"),
                                      QStringLiteral("zarn-calendar"),
                                      QStringLiteral("zarn-star-no"),
                                      QStringLiteral("zarn-books"),
                                      QStringLiteral("zarn-question-2"),
                                      QStringLiteral("zarn-phone-3"),
                                      QStringLiteral("zarn-blocked-3"),
                                      QStringLiteral("zarn-na-2"),
                                      QStringLiteral("zarn-home-3"),
                                      QStringLiteral("zarn-shades"),
                                      QStringLiteral("zarn-cheese"),
                                      QStringLiteral("zarn-phone-green"),
                                      QStringLiteral("zarn-cake"),
                                      QStringLiteral("zarn-coffee-2"),
                                      QStringLiteral("zarn-badge-2"),
                                      QStringLiteral("zarn-eye-2"),
                                      QStringLiteral("zarn-smile"),
                                      QStringLiteral("zarn-away-2"),
                                      QStringLiteral("zarn-speaker"),
                                      QStringLiteral("zarn-phone-black"),
                                      QStringLiteral("zarn-board"),
                                      QStringLiteral("zarn-building-red"),
                                      QStringLiteral("zarn-sick-boy"),
                                      QStringLiteral("zarn-duck"),
                                      QStringLiteral("zarn-star-shades"),
                                      QStringLiteral("zarn-shirt"),
                                      QStringLiteral("zarn-phone-blue"),
                                      QStringLiteral("zarn-repair"),
                                      QStringLiteral("zarn-tongue"),
                                      QStringLiteral("zarn-balloons"),
                                      QStringLiteral("zarn-mail-open"),
                                      QStringLiteral("zarn-duck-2"),
                                      QStringLiteral("zarn-star-burger"),
                                      QStringLiteral("zarn-pen"),
                                      QStringLiteral("zarn-lightbulb"),
                                      QStringLiteral("zarn-star-silver-2"),
                                      QStringLiteral("zarn-tools-2"),
                                      QStringLiteral("zarn-honey"),
                                      QStringLiteral("zarn-nr"),
                                      QStringLiteral("zarn-occupied-2"),
                                      QStringLiteral("zarn-grad-2"),
                                      QStringLiteral("zarn-box"),
                                      QStringLiteral("zarn-star-happy"),
                                      QStringLiteral("zarn-toilet")};
    return names;
}

// Wants the full name with its prefix: "zarn-beer" is found, "beer" and an empty name are not. The
// set is filled from zarnSmileyNames, so a name added there is recognised here without a second
// edit.
bool isZarnSmiley(const QString &name)
{
    // Both iterators must belong to the same list. They do because zarnSmileyNames returns a
    // reference to its static; if it returned by value, begin and end would come from two
    // different temporaries.
    static const QSet<QString> names(zarnSmileyNames().cbegin(), zarnSmileyNames().cend());
    return names.contains(name);
}

} // namespace morvex
