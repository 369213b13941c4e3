#pragma once

#include "xmpp/xml_element.h"

#include <QList>
#include <QString>

// Jabber search (XEP-0055): looking up accounts on the own server's search service.
// Writing: a set IQ to the domain with the same text as <nick/> and <email/>.
// Reading: only the result's <query/> in jabber:iq:search counts; <item/>s without a "jid" are
// skipped; an item's name is the text of its first <fn/> or <nickname/>, trimmed.
namespace morvex::stanzas::search {

inline const QString kNs = QStringLiteral("jabber:iq:search");

xmpp::XmlElement request(const QString &id, const QString &domain, const QString &text);

struct Found {
    QString jid; // as the server wrote it
    QString name;
};
QList<Found> results(const xmpp::XmlElement &reply);

} // namespace morvex::stanzas::search
