#pragma once

#include <QString>

namespace morvex {

// Text from outside kept to a bound: at most max UTF-16 units, cut at a character (grapheme)
// boundary so that no character is split. Text within the bound comes back unchanged.
QString boundedText(const QString &text, qsizetype max);

} // namespace morvex
