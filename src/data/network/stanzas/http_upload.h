#pragma once

#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

// HTTP file upload (XEP-0363): the slot request in "urn:xmpp:http:upload:0", the slot the
// upload service grants, and the largest file it takes.
// Writing: <request filename size content-type/> on a line of its own inside the IQ.
// Reading: a slot counts only in a result from the service asked, with https put and get URLs
// that have a host; of the put's headers only Authorization, Cookie and Expires are kept (the
// last of each name, CR and LF removed, empty ones dropped). A max-file-size that is not a
// positive decimal number reads as no limit.
namespace morvex {

inline const QString kHttpUploadNs = QStringLiteral("urn:xmpp:http:upload:0");

struct UploadSlot {
    QUrl putUrl;
    QUrl getUrl;
    // Only Authorization, Cookie and Expires, in the order granted, CR and LF removed.
    QList<QPair<QByteArray, QByteArray>> headers;
};

// The slot request IQ, the request element on its own line; buildUploadSlotRequest is its text.
xmpp::XmlElement uploadSlotRequest(const QString &id, const QString &service,
                                   const QString &fileName, qint64 size, const QString &mime);
QString buildUploadSlotRequest(const QString &id, const QString &service, const QString &fileName,
                               qint64 size, const QString &mime);

// The slot of a reply, when it is a result from the service asked and names https URLs to put
// and get; otherwise nothing, with the reason in *why.
std::optional<UploadSlot> parseUploadSlot(const xmpp::Iq &reply, const QString &service,
                                          QString *why = nullptr);

// An https URL with a host: the only kind a slot may name.
bool isHttpsUrl(const QUrl &url);

namespace stanzas::upload {

// The largest file the service takes, from the data forms of its disco#info query.
std::optional<qint64> maxFileSize(const xmpp::XmlElement &query);

} // namespace stanzas::upload
} // namespace morvex
