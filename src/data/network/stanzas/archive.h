#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Message archive queries and results (XEP-0313), paged with result set management (XEP-0059).
// Writing: a query asks for one page. The form's start, end and with fields are written only
// when given and not empty; a forward page comes after its cursor (the first page without one),
// a backward page before it (the last page when the cursor is empty); flip-page makes every
// page come newest first.
// Reading: a <result id queryid/> holds one archived message, forwarded with the archive's delay
// stamp; the result's id is the server's id of the message, whatever the copy inside says. Only
// the account itself may send results; the caller drops them from anyone else. A page's reply
// ends with a <fin/> saying whether the range is complete and where the page starts and ends.
namespace morvex::stanzas::archive {

struct Query {
    // Tags every result of the request.
    QString queryId;
    std::optional<QString> start;
    std::optional<QString> end;
    std::optional<QString> with;
    int max = 0;
    bool backwards = false;
    QString cursor;
};

// <iq type="set" id><query queryid>...</query></iq>, to the own account's archive.
xmpp::XmlElement queryIq(const QString &iqId, const Query &query);

struct Result {
    std::optional<QString> id;
    std::optional<QString> queryId;
    // The archived message; null when the result holds none.
    const xmpp::XmlElement *message = nullptr;
    // When the archive stored it, in milliseconds since the epoch.
    std::optional<qint64> stamp;
};

std::optional<Result> find(const xmpp::XmlElement *stanza);

// The <fin/> of a page's reply.
struct Fin {
    bool complete = false;
    // The ids of the page's first and last results, trimmed; empty when it names none.
    QString first;
    QString last;
};

std::optional<Fin> fin(const xmpp::XmlElement *reply);

} // namespace morvex::stanzas::archive
