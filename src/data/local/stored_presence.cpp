/*
 * Converts the user's presence between its stored form, JSON and the mutable form. Both JSON
 * writers leave out unset fields, and fromJson() reads an absent key back as unset, so a sparse
 * object restores the same presence. snapshot() and loadFrom() copy field by field, so a new field
 * must be added to both, as well as to the JSON methods.
 */
#include "data/local/stored_presence.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace morvex {

namespace {

std::optional<QString> optionalString(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    // Absent and null both mean unset; an empty string is a set value and is returned as such.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw std::invalid_argument("stored presence: \"" + key.toStdString() +
                                    "\" is not a string");
    return v.toString();
}

} // namespace

const StoredPresence &StoredPresence::empty()
{
    // Built on first use and shared afterwards, so the returned reference stays valid after the
    // call.
    static const StoredPresence value;
    return value;
}

QJsonObject StoredPresence::toJson() const
{
    QJsonObject o;
    // Tests whether the field is set, not whether it has text: a set but empty string is written
    // as "".
    if (standardId)
        o.insert(QStringLiteral("standardId"), *standardId);
    if (xStatus)
        o.insert(QStringLiteral("xStatus"), *xStatus);
    if (birthday)
        o.insert(QStringLiteral("birthday"), true);
    if (xstatusId)
        o.insert(QStringLiteral("xstatusId"), *xstatusId);
    if (xstatusDesc)
        o.insert(QStringLiteral("xstatusDesc"), *xstatusDesc);
    return o;
}

QByteArray StoredPresence::toJsonText() const
{
    // Keys come out in the order they are inserted below, so the order of these blocks fixes the
    // text.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (standardId)
        j["standardId"] = standardId->toStdString();
    if (xStatus)
        j["xStatus"] = xStatus->toStdString();
    if (birthday)
        j["birthday"] = true;
    if (xstatusId)
        j["xstatusId"] = xstatusId->toStdString();
    if (xstatusDesc)
        j["xstatusDesc"] = xstatusDesc->toStdString();
    return QByteArray::fromStdString(
        j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

StoredPresence StoredPresence::fromJson(const QJsonObject &map)
{
    // Read leniently, unlike the text fields: 1 or "true" gives false instead of throwing.
    const QJsonValue b = map.value(QStringLiteral("birthday"));
    return StoredPresence(optionalString(map, QStringLiteral("standardId")),
                          optionalString(map, QStringLiteral("xStatus")), b.isBool() && b.toBool(),
                          optionalString(map, QStringLiteral("xstatusId")),
                          optionalString(map, QStringLiteral("xstatusDesc")));
}

StoredPresence OwnPresence::snapshot() const
{
    return StoredPresence(standardId, xStatus, birthday, xstatusId, xstatusDesc);
}

void OwnPresence::loadFrom(const StoredPresence &presence)
{
    // Replaces the whole state: a field unset in presence also clears the value held here.
    standardId = presence.standardId;
    xStatus = presence.xStatus;
    birthday = presence.birthday;
    xstatusId = presence.xstatusId;
    xstatusDesc = presence.xstatusDesc;
}

} // namespace morvex
