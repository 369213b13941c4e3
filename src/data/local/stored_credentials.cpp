/*
 * Converts the saved login to and from JSON. Reading goes through one check that rejects a key
 * without a string value, while both writers emit all three fields.
 */
#include "data/local/stored_credentials.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace morvex {

namespace {

QString requiredString(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    // A missing key gives an undefined value, so it fails here just as null or a number does; an
    // empty string passes.
    if (!v.isString())
        throw std::invalid_argument("stored credentials: \"" + key.toStdString() +
                                    "\" missing or not a string");
    return v.toString();
}

} // namespace

QJsonObject StoredCredentials::toJson() const
{
    return QJsonObject {{QStringLiteral("jid"), jid},
                        {QStringLiteral("password"), password},
                        {QStringLiteral("host"), host}};
}

QByteArray StoredCredentials::toJsonText() const
{
    // ordered_json keeps insertion order, whereas QJsonObject sorts its keys.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["jid"] = jid.toStdString();
    j["password"] = password.toStdString();
    j["host"] = host.toStdString();
    return QByteArray::fromStdString(
        j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

StoredCredentials StoredCredentials::fromJson(const QJsonObject &map)
{
    return StoredCredentials(requiredString(map, QStringLiteral("jid")),
                             requiredString(map, QStringLiteral("password")),
                             requiredString(map, QStringLiteral("host")));
}

} // namespace morvex
