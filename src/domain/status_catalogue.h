#pragma once

// The built-in status vocabulary: standard statuses and extended statuses (x-statuses) with their
// pictures and the captions (English, Russian, Ukrainian) used to recognise them in a status text.
// All lookups are pure and never fail.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex {

struct StandardStatus {
    QString id; // the key stored and sent
    QString caption; // English caption
    QString file; // picture file name
    QString show; // presence show value, "online" for none
    QStringList captions; // en, ru, uk

    QString assetPath() const { return QStringLiteral("assets/statuses/standard/") + file; }
};

struct XStatusAsset {
    QString id; // "status_NNN", the key stored and sent
    QString file;
    QString caption; // English caption
    QStringList captions; // en, then ru and uk where they differ

    QString assetPath() const { return QStringLiteral("assets/statuses/xstatuses/") + file; }
};

// The tables, in the order the lookups rely on.
const QList<StandardStatus> &standardStatuses();
const QList<XStatusAsset> &xStatusAssets();

inline const QString kXStatusUnsetPicture =
    QStringLiteral("assets/statuses/xstatuses/xstatus_unset.png");

// First row whose id, else whose show value, equals value (exact); null for null or empty.
std::optional<StandardStatus> standardStatusById(const std::optional<QString> &value);
// The caption wins over the value; never null ("online" as the default).
StandardStatus resolveStandardStatus(const std::optional<QString> &value,
                                     const std::optional<QString> &caption);
// Standard id whose caption matches the trimmed text case-insensitively, or null.
std::optional<QString> stdIdForCaption(const std::optional<QString> &text);
QString standardStatusIcon(const std::optional<QString> &value);
QString standardIconById(const std::optional<QString> &value);

std::optional<XStatusAsset> xStatusAssetById(const std::optional<QString> &id);
// Null for standard captions, so a standard status is never read as an x-status.
std::optional<XStatusAsset> xStatusAssetByText(const std::optional<QString> &text);
std::optional<XStatusAsset> resolveXStatusAsset(const std::optional<QString> &text,
                                                const std::optional<QString> &id);
bool xStatusCaptionIsStock(const std::optional<QString> &caption, const std::optional<QString> &id);
QString xStatusHoverText(const std::optional<QString> &label, bool birthday,
                         const QString &birthdayWord, const std::optional<QString> &caption,
                         const std::optional<QString> &description, const QString &fallback);

} // namespace morvex
