#pragma once

#include "domain/smiley_catalog.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

namespace morvex {

// One piece of a message text as the body draws it.
struct BodyToken {
    enum class Kind { Text, Link, Smiley };
    Kind kind = Kind::Text;
    QString text; // the characters as written (the whole token, colons included, for smileys)
    SmileyRef smiley; // for Kind::Smiley

    bool operator==(const BodyToken &) const = default;
};

// Links (tried first at every position, case ignored) or smiley tokens.
const QRegularExpression &combinedBodyRegex();

// Splits text into links, smileys and plain runs; adjacent plain runs are merged. A smiley
// token whose name no set knows stays text, so does a token inside a link.
QList<BodyToken> tokenizeMessageText(const QString &text);
// The same without links, for captions.
QList<BodyToken> tokenizeSmileyText(const QString &text);

} // namespace morvex
