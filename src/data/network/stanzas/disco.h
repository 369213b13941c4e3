#pragma once

#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include <QString>
#include <QStringList>

#include <optional>

// Service discovery (XEP-0030): the items and info queries we send to find a service.
// Writing: an empty <query/> in disco#items or disco#info, addressed to the entity asked.
// Reading: only a result's <query/> in the asked namespace counts; items without a jid are
// skipped and each jid is listed once; a feature counts by its exact "var".
namespace morvex::stanzas::disco {

inline const QString kItemsNs = QStringLiteral("http://jabber.org/protocol/disco#items");
inline const QString kInfoNs = QStringLiteral("http://jabber.org/protocol/disco#info");

// The query IQ; nothing when it cannot be made into one.
std::optional<xmpp::Iq> itemsQuery(const QString &id, const QString &to);
std::optional<xmpp::Iq> infoQuery(const QString &id, const QString &to);
// The jids of the items of a disco#items reply, in order, each once.
QStringList itemJids(const xmpp::XmlElement &reply);
// The <query/> of a disco#info reply (null without one).
xmpp::XmlElement infoOf(const xmpp::XmlElement &reply);
bool hasFeature(const xmpp::XmlElement &query, const QString &feature);

} // namespace morvex::stanzas::disco
