#pragma once

// The names of the two smiley sets that text can name with a token (a colon, the name or the
// index, a colon): the classic sheet set, addressed by index 0..48 or by name, and the maker's set.
// No pictures here: the views that draw smileys look them up by these names.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex {

// ":name:" or ":index:", case-sensitive; group 1 is the name or the index.
const QRegularExpression &smileyTokenRegex();

struct ClassicSmiley {
    int index = 0; // the sheet number, equal to its place in the list
    QString name;
    bool operator==(const ClassicSmiley &) const = default;
};

// The 49 classic smileys in sheet order.
const QList<ClassicSmiley> &classicSmileys();
// The classic smiley of exactly that name.
std::optional<ClassicSmiley> classicSmileyByName(const QString &name);
// The classic smiley a token names: digits only read as an index (leading zeros allowed, any
// other value names none, however long), else the name.
std::optional<ClassicSmiley> classicSmileyForToken(const QString &token);

// The 200 names of the maker's set, in picker order.
const QStringList &zarnSmileyNames();
bool isZarnSmiley(const QString &name);

} // namespace morvex
