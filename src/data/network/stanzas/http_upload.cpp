/*
 * Handles the client's part in getting an upload slot: it reads the service's size limit, builds
 * the slot request and checks the reply. The service address used for the request must also be
 * given to parseUploadSlot, which compares the reply's sender with it. Nothing is sent or uploaded
 * here; the caller gets elements, text or a checked slot.
 */
#include "data/network/stanzas/http_upload.h"

#include "data/network/stanzas/message.h"

namespace morvex {

namespace {

const QString kUploadFormsNs = QStringLiteral("jabber:x:data");

// The slot headers a client may send (XEP-0363 §5), in their usual spelling.
std::optional<QByteArray> allowedHeaderName(const QString &name)
{
    static const QList<QByteArray> allowed = {"Authorization", "Cookie", "Expires"};
    for (const QByteArray &a : allowed) {
        // Returns the list's spelling, not the service's: " cookie " gives Cookie. The duplicate
        // check in parseUploadSlot compares exact bytes and depends on this.
        if (name.trimmed().compare(QLatin1String(a), Qt::CaseInsensitive) == 0)
            return a;
    }
    return std::nullopt;
}

} // namespace

bool isHttpsUrl(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 &&
        !url.host().isEmpty();
}

xmpp::XmlElement uploadSlotRequest(const QString &id, const QString &service,
                                   const QString &fileName, qint64 size, const QString &mime)
{
    xmpp::XmlElement request(QStringLiteral("request"), kHttpUploadNs);
    request.setAttribute(QStringLiteral("filename"), fileName);
    request.setAttribute(QStringLiteral("size"), QString::number(size));
    request.setAttribute(QStringLiteral("content-type"), mime);
    // The IQ starts without a payload because the line breaks must stand around the request; the
    // three appends below run in the order of the written text.
    xmpp::XmlElement iq = iqRequest(xmpp::Iq::Type::Get, id, service, {});
    iq.appendText(QStringLiteral("\n  "));
    iq.appendChild(std::move(request));
    iq.appendText(QStringLiteral("\n"));
    return iq;
}

QString buildUploadSlotRequest(const QString &id, const QString &service, const QString &fileName,
                               qint64 size, const QString &mime)
{
    return uploadSlotRequest(id, service, fileName, size, mime).toString(xmpp::kClientNs);
}

std::optional<UploadSlot> parseUploadSlot(const xmpp::Iq &reply, const QString &service,
                                          QString *why)
{
    // Each refusal passes through here. The caller may give a null why, and on success *why keeps
    // its earlier value.
    const auto fail = [why](const QString &reason) -> std::optional<UploadSlot> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // The sender is checked before anything else in the reply is used. The whole address is
    // compared, so one with an added resource does not match.
    if (reply.from().compare(service, Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("slot reply from another sender"));
    if (reply.type() != xmpp::Iq::Type::Result)
        return fail(QStringLiteral("slot refused: %1").arg(reply.errorCondition()));
    const xmpp::XmlElement slot = reply.element().firstChild(QStringLiteral("slot"), kHttpUploadNs);
    if (slot.isNull())
        return fail(QStringLiteral("no slot in the reply"));
    const xmpp::XmlElement put = slot.firstChild(QStringLiteral("put"), kHttpUploadNs);
    const xmpp::XmlElement get = slot.firstChild(QStringLiteral("get"), kHttpUploadNs);
    // Both URLs are needed: put is where the file goes, get is the link to it afterwards.
    if (put.isNull() || get.isNull() || !put.hasAttribute(QStringLiteral("url")) ||
        !get.hasAttribute(QStringLiteral("url")))
        return fail(QStringLiteral("slot without put or get URL"));
    UploadSlot out;
    // Strict mode makes a malformed URL invalid instead of repairing it, so the https check below
    // refuses it.
    out.putUrl = QUrl(put.attribute(QStringLiteral("url")), QUrl::StrictMode);
    out.getUrl = QUrl(get.attribute(QStringLiteral("url")), QUrl::StrictMode);
    if (!isHttpsUrl(out.putUrl) || !isHttpsUrl(out.getUrl))
        return fail(QStringLiteral("slot URL is not https"));
    for (const xmpp::XmlElement &h : put.childElements(QStringLiteral("header"), kHttpUploadNs)) {
        const auto name = allowedHeaderName(h.attribute(QStringLiteral("name")));
        QString value = h.text();
        // A line break left in the value would end the header line early in the HTTP request.
        // Removing both characters before the empty test also drops a value made only of line
        // breaks.
        value.remove(u'\r');
        value.remove(u'\n');
        // Skipping comes before the replacement below, so an empty repeat of a header does not
        // erase its earlier value.
        if (!name || value.isEmpty())
            continue;
        // The last value wins and moves to the end: Cookie a, Expires b, Cookie c gives Expires b,
        // Cookie c.
        out.headers.removeIf([&](const auto &p) { return p.first == *name; });
        out.headers.append({*name, value.toUtf8()});
    }
    return out;
}

namespace stanzas::upload {

std::optional<qint64> maxFileSize(const xmpp::XmlElement &query)
{
    for (const xmpp::XmlElement &form : query.childElements(QStringLiteral("x"), kUploadFormsNs)) {
        for (const xmpp::XmlElement &field :
             form.childElements(QStringLiteral("field"), kUploadFormsNs)) {
            if (field.attribute(QStringLiteral("var")) != u"max-file-size")
                continue;
            bool ok = false;
            const qint64 v =
                field.childText(QStringLiteral("value"), kUploadFormsNs).trimmed().toLongLong(&ok);
            // A value that is unreadable, too large for 64 bits, zero or negative does not end the
            // search: "abc" followed by "1048576" in a later field gives 1048576.
            if (ok && v > 0)
                return v;
        }
    }
    return std::nullopt;
}

} // namespace stanzas::upload
} // namespace morvex
