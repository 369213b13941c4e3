/*
 * Turns facts handed in by the caller into the composer's choices, texts and numbers. The
 * functions keep no state and touch no widget; the caller gathers the flags, calls one function
 * and acts on the answer. Where several conditions hold at once, the order of the checks decides
 * which one wins.
 */
#include "presentation/composer/composer_rules.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"

#include <algorithm>
#include <cmath>

namespace morvex {

ComposerEscAction composerEscAction(const ComposerEscFlags &f)
{
    if (!f.mounted)
        return ComposerEscAction::None;
    if (f.staged)
        return ComposerEscAction::CancelStaging;
    if (f.plusOpen)
        return ComposerEscAction::ClosePlusMenu;
    if (f.smileyOpen)
        return ComposerEscAction::CloseSmileyPicker;
    if (f.recording)
        return ComposerEscAction::CancelRecording;
    if (f.editing)
        return ComposerEscAction::EndEdit;
    if (f.replying)
        return ComposerEscAction::EndReply;
    return ComposerEscAction::None;
}

bool acceptGlobalKey(const GlobalKeyFacts &k)
{
    if (!k.mounted || k.recording || !k.keyDownOrRepeat || k.fieldFocused || !k.routeCurrent ||
        k.foreignEditableFocused)
        return false;
    if (k.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (k.text.isEmpty())
        return false;
    // Decoding to UTF-32 first lets a character outside the BMP, such as an emoji, be judged as
    // one code point instead of half a surrogate pair.
    const char32_t first = k.text.toUcs4().value(0);
    return first > 31 && first != 127;
}

TextInsertion insertAt(const QString &text, int selStart, int selEnd, const QString &insert)
{
    if (selStart < 0 || selEnd < 0)
        return {text + insert, int(text.size() + insert.size())};
    const int len = int(text.size());
    int s = std::clamp(selStart, 0, len);
    int e = std::clamp(selEnd, 0, len);
    // A selection made backwards arrives with its ends reversed. For "hello" with 4..1 and "X" the
    // range becomes 1..4, the result "hXo" and the caret 2.
    if (s > e)
        std::swap(s, e);
    QString out = text;
    out.replace(s, e - s, insert);
    return {out, s + int(insert.size())};
}

QString composerHint(const AppLocalizations &t, bool isSelfChat, bool editing, bool replying,
                     const QString &peerName)
{
    // The note hint wins over editing and replying in a self chat, and editing wins over replying.
    if (isSelfChat)
        return t.composer_hintNote();
    if (editing)
        return t.composer_hintEdit();
    if (!replying)
        return t.composer_hintMessagePrefix() + peerName;
    return t.composer_hintReplyPrefix() + peerName + t.composer_hintReplySuffix();
}

QString replyLabel(const AppLocalizations &t, const QString &name, bool isOwn)
{
    return isOwn ? t.composer_replyingToSelf() : t.composer_replyingToPrefix() + name;
}

bool composerSendEnabled(bool sending, bool recording, bool hasStaged, const QString &text)
{
    // Staged files may go without text, while text of nothing but white space does not count.
    return !sending && !recording && (hasStaged || !text.trimmed().isEmpty());
}

ComposerGlow composerGlow(bool focused, qreal pulseValue)
{
    const qreal a = 1 - Motion::ease().valueForProgress(std::clamp<qreal>(pulseValue, 0, 1));
    const bool pulsing = a > 0.02;
    ComposerGlow g;
    g.lit = focused || pulsing;
    if (!g.lit)
        return g;
    // A running pulse sets the strength even when the field has the focus: a = 0.5 gives alpha
    // 0.175 and spread 1. Focus without a pulse gives the full 0.35 and 2.
    const qreal k = focused && !pulsing ? 1.0 : std::clamp<qreal>(a, 0, 1);
    g.alpha = 0.35 * k;
    g.spread = 2 * k;
    return g;
}

qreal typingDotLift(qreal t, int index)
{
    // Dots follow one another by 0.15 of a cycle. fmod keeps the sign, so t = 0 for dot 1 gives
    // -0.15, which wraps to 0.85, in the resting part. At t = 0.3 its phase is 0.15 and the lift
    // 0.75.
    qreal phase = std::fmod(t - 0.15 * index, 1.0);
    if (phase < 0)
        phase += 1;
    if (phase < 0.2)
        return phase / 0.2;
    if (phase < 0.4)
        return (0.4 - phase) / 0.2;
    return 0;
}

QString elapsedLabel(int seconds)
{
    seconds = std::max(0, seconds);
    // Minutes are not split into hours: 65 gives "1:05" and 3600 gives "60:00".
    return QString::number(seconds / 60) + u':' +
        QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString firstLine(const QString &text)
{
    const qsizetype nl = text.indexOf(u'\n');
    return nl < 0 ? text : text.left(nl);
}

} // namespace morvex
