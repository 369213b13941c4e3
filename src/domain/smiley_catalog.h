#pragma once

// The names the smiley tokens of message text answer to: the classic set (49 animated sheets),
// the maker's set (200 still pictures) and the six pixel smileys drawn from code. Pure lookups;
// the pictures themselves belong to the views.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex {

// ":name:" or ":index:", case-sensitive; group 1 is the name or index.
const QRegularExpression &kSmileyTokenRegex();

// One entry of the classic set; index equals its place in the manifest.
struct SmileyEntry {
    int index = 0;
    QString name;
    bool operator==(const SmileyEntry &) const = default;
};

inline constexpr int kClassicSmileyCount = 49;

const QList<SmileyEntry> &classicSmileys();
// Exact, case-sensitive match of a classic name.
std::optional<SmileyEntry> smileyByName(const QString &name);
// A token's digits as a classic index: 0..48 (leading zeros allowed); none for any other value,
// however many digits it has.
std::optional<int> classicSmileyIndex(const QString &digits);

const QStringList &zarnSmileyNames();
bool isZarnSmiley(const QString &name);

// The pixel set: 10 x 10 sprites with a small palette ("." and " " are transparent).
struct PixelSprite {
    QStringList rows;
    QList<QPair<QChar, QString>> palette; // letter, "#rrggbb"
    QString colorOf(QChar letter) const;
};

struct PixelSmiley {
    QString name;
    QList<PixelSprite> frames;
};

const QList<PixelSmiley> &pixelSmileys();

namespace pixel {
// The pixel smiley of exactly that name, or none.
const PixelSmiley *smileyByName(const QString &name);
} // namespace pixel

// What a token's inner text names, in the order the sets are consulted.
struct SmileyRef {
    enum class Set { Classic, Zarn, Pixel };
    Set set = Set::Classic;
    int classicIndex = -1;
    QString name;
    bool operator==(const SmileyRef &) const = default;
};
std::optional<SmileyRef> resolveSmileyToken(const QString &inner);

} // namespace morvex
