#pragma once

// The composer's decisions, apart from its widgets: what Esc closes, which keys typed elsewhere
// in the window it takes, where inserted text goes, its hint, when it may send, its glow and
// the typing dots.

#include <QString>
#include <Qt>

namespace morvex {

class AppLocalizations;

// What the composer holds open when Esc arrives.
struct ComposerEscFlags {
    bool mounted = true;
    bool staged = false; // files in the tray
    bool plusOpen = false;
    bool smileyOpen = false;
    bool recording = false;
    bool editing = false;
    bool replying = false;
};

enum class ComposerEscAction {
    None, // not used: the key goes on to the shell
    CancelStaging,
    ClosePlusMenu,
    CloseSmileyPicker,
    CancelRecording,
    EndEdit, // and empty the field
    EndReply, // the text stays
};

// One thing per press, the first that applies, in the order of the flags above.
ComposerEscAction composerEscAction(const ComposerEscFlags &flags);

// A key typed while the composer's field does not have the focus.
struct GlobalKeyFacts {
    bool mounted = true;
    bool recording = false;
    bool keyDownOrRepeat = true;
    bool fieldFocused = false;
    bool routeCurrent = true; // no dialog, palette or page above the chat
    bool foreignEditableFocused = false; // another text field has the focus
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text; // the characters the key produces
};

// Taken when nothing refuses it and its first code point is printable (above 31, not 127).
bool acceptGlobalKey(const GlobalKeyFacts &facts);

struct TextInsertion {
    QString text;
    int caret = 0;
    bool operator==(const TextInsertion &) const = default;
};

// Replaces the selection start..end (clamped to the text) by insert; a negative end means no
// selection and appends. The caret goes right after the inserted text.
TextInsertion insertAt(const QString &text, int selStart, int selEnd, const QString &insert);

QString composerHint(const AppLocalizations &texts, bool isSelfChat, bool editing, bool replying,
                     const QString &peerName);
QString replyLabel(const AppLocalizations &texts, const QString &name, bool isOwn);

bool composerSendEnabled(bool sending, bool recording, bool hasStaged, const QString &text);

// The box's border and glow for the focus and the send pulse (pulse value 0..1, 1 at rest).
struct ComposerGlow {
    bool lit = false;
    qreal alpha = 0; // of the accent glow
    qreal spread = 0; // in px
};
ComposerGlow composerGlow(bool focused, qreal pulseValue);

// How far dot i (0..2) of the typing line is lifted (0..1) at the animation's value t (0..1).
qreal typingDotLift(qreal t, int index);

// "m:ss" of a recording's length.
QString elapsedLabel(int seconds);

// The first line of a message body, for the one-line previews.
QString firstLine(const QString &text);

} // namespace morvex
