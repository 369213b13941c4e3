#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace morvex {

// The user's own presence as it is kept in the protected storage.
struct StoredPresence {
    std::optional<QString> standardId;
    std::optional<QString> xStatus;
    bool birthday = false;
    std::optional<QString> xstatusId;
    std::optional<QString> xstatusDesc;

    StoredPresence() = default;
    StoredPresence(std::optional<QString> standardId, std::optional<QString> xStatus,
                   bool birthday = false, std::optional<QString> xstatusId = std::nullopt,
                   std::optional<QString> xstatusDesc = std::nullopt)
        : standardId(std::move(standardId)), xStatus(std::move(xStatus)), birthday(birthday),
          xstatusId(std::move(xstatusId)), xstatusDesc(std::move(xstatusDesc))
    { }

    bool operator==(const StoredPresence &) const = default;

    // Every text field none, birthday false; encodes as {}.
    static const StoredPresence &empty();

    // Fields that are none are left out; "birthday" appears, as true, only when set.
    QJsonObject toJson() const;
    // Compact JSON text, keys in the order "standardId", "xStatus", "birthday", "xstatusId",
    // "xstatusDesc".
    QByteArray toJsonText() const;
    // Throws std::invalid_argument when a text field holds anything but a string or null.
    // "birthday" is true only for the JSON value true.
    static StoredPresence fromJson(const QJsonObject &map);
};

// The mutable own presence held by the chat state.
struct OwnPresence {
    std::optional<QString> standardId;
    std::optional<QString> xStatus;
    bool birthday = false;
    std::optional<QString> xstatusId;
    std::optional<QString> xstatusDesc;

    StoredPresence snapshot() const;
    void loadFrom(const StoredPresence &presence);
};

} // namespace morvex
