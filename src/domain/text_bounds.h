#pragma once

#include <QString>

namespace morvex {

// Text from outside kept to a bound: at most max UTF-16 units, cut at a character (grapheme)
// boundary so that no character is split. Text within the bound comes back unchanged.
QString boundedText(const QString &text, qsizetype max);

// Whether c is a bidirectional formatting character: an embedding, override or isolate control
// (U+202A-U+202E, U+2066-U+2069), which reorder the text around them, or an invisible mark
// (U+061C, U+200E, U+200F), which can set the direction of a whole paragraph.
bool isBidiControl(QChar c);

// Text from outside as it is drawn: every bidirectional control is replaced by a visible mark
// naming it ("[RLO]"), so that a name, a file name or a body cannot flip what is shown around
// it. Right-to-left letters themselves are left alone and still read right to left. The stored
// text is never changed; this is only for drawing.
QString inertBidiText(const QString &text);

} // namespace morvex
