/*
 * Builds the elements of an encrypted chat message and turns decrypted text back into an ordinary
 * message stanza; encrypting and decrypting are left to the caller. On the way out, signcrypt()
 * wraps a finished payload, and cipherElement() holds the text the caller made of it. On the way
 * in, cipherText() hands over the text to decrypt, and decryptedStanza() passes the result through
 * extractPayloadXml() before parsing it. The functions share no state, so only the data dictates
 * their order.
 */
#include "data/network/stanzas/openpgp.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"
#include "data/network/stanzas/stanza_ids.h"

#include <QXmlStreamReader>

#include <vector>

namespace morvex::stanzas::openpgp {

using xmpp::XmlElement;

namespace {

QString escapePayloadText(QStringView s)
{
    QString out = s.toString();
    // The ampersand has to go first. Replaced after the others, it would hit the entities just
    // written, and "<" would end up as "&amp;lt;".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

QString escapePayloadAttribute(QStringView s)
{
    QString out = escapePayloadText(s);
    // writeAttribute() in extractPayloadXml() puts values between double quotes, so a raw one
    // would end the value early.
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    // Kept as written: a raw one would be normalised to a blank when read back.
    out.replace(QLatin1Char('\t'), QLatin1String("&#9;"));
    out.replace(QLatin1Char('\n'), QLatin1String("&#10;"));
    out.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    return out;
}

// Cuts at the first colon: "a:payload" gives "payload", and a name without a colon comes back
// whole. The result is a view into the caller's string and must not outlive it.
QStringView unprefixedName(QStringView qualified)
{
    const qsizetype colon = qualified.indexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

} // namespace

XmlElement payloadElement()
{
    return element(QLatin1String("payload"), ns::openpgp);
}

XmlElement signcrypt(const QString &to, XmlElement payload, qint64 stampSeconds)
{
    XmlElement s = element(QLatin1String("signcrypt"), ns::openpgp);
    s.appendChild(element(QLatin1String("to"), ns::openpgp, {{QLatin1String("jid"), to}}));
    s.appendChild(element(QLatin1String("time"), ns::openpgp,
                          {{QLatin1String("stamp"), QString::number(stampSeconds)}}));
    s.appendChild(std::move(payload));
    return s;
}

XmlElement cipherElement(const QString &cipherText)
{
    XmlElement cipher = element(QLatin1String("openpgp"), ns::openpgp);
    cipher.appendText(cipherText);
    return cipher;
}

XmlElement encryptionElement()
{
    return element(QLatin1String("encryption"), ns::eme);
}

XmlElement senderCopyElement()
{
    return element(QLatin1String("sender-copy"), ns::senderCopy);
}

const XmlElement *find(const XmlElement *stanza)
{
    return findChild(stanza, QStringLiteral("openpgp"), QString(ns::openpgp));
}

QString cipherText(const XmlElement *stanza)
{
    // A missing element and one holding only blanks both give an empty string; find() tells them
    // apart.
    const XmlElement *openpgp = find(stanza);
    return openpgp ? deepText(*openpgp).trimmed() : QString();
}

// Copies the markup as written (prefixes included) in one pass; the elements right inside the
// payload repeat the prefix declarations of their ancestors so that they read the same alone.
QString extractPayloadXml(const QString &text)
{
    // A start tag whose end has not come yet: the name as written, for its end tag, and the
    // attributes, searched for prefix declarations by elements further in.
    struct Open {
        QString name;
        QXmlStreamAttributes attributes;
    };
    QXmlStreamReader r(text);
    // With namespace processing off, names keep their prefixes and xmlns declarations show up
    // among the attributes, which the copying below relies on.
    r.setNamespaceProcessing(false);
    std::vector<Open> open;
    std::optional<size_t> payloadDepth; // open.size() inside the first payload
    bool payloadDone = false;
    bool tagOpen = false; // "<name attrs" written, its ">" or "/>" not yet
    bool haveRoot = false;
    QString out;
    auto writeAttribute = [&out](QStringView name, QStringView value) {
        out += QLatin1Char(' ');
        out += name;
        out += QLatin1String("=\"");
        out += escapePayloadAttribute(value);
        out += QLatin1Char('"');
    };
    // A start tag stays unfinished until a child or text shows that the element has content; if
    // the end comes first, it is written as "/>".
    auto closeTag = [&] {
        if (tagOpen)
            out += QLatin1Char('>');
        tagOpen = false;
    };
    const xmpp::XmlParseLimits limits;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::DTD:
            throw StanzaParseError("DTD not allowed");
        case QXmlStreamReader::StartElement: {
            // The new element is not on the stack yet, so maxDepth elements may be open at once
            // and the next one raises.
            if (int(open.size()) >= limits.maxDepth)
                throw StanzaParseError("XML nested too deeply");
            if (open.empty() && haveRoot)
                throw StanzaParseError("more than one root element");
            haveRoot = true;
            const QString name = r.qualifiedName().toString();
            const QXmlStreamAttributes attributes = r.attributes();
            if (payloadDepth && !payloadDone && open.size() >= *payloadDepth) {
                closeTag();
                out += QLatin1Char('<') + name;
                for (const QXmlStreamAttribute &a : attributes)
                    writeAttribute(a.qualifiedName(), a.value());
                // Only direct children of the payload get the inherited prefixes; deeper elements
                // find them there. The walk runs from the innermost ancestor outwards and skips
                // names already declared, so the nearest declaration wins: with xmlns:a="1" on the
                // root and xmlns:a="2" on the payload, the child gets "2".
                if (open.size() == *payloadDepth) {
                    QStringList declared;
                    for (const QXmlStreamAttribute &a : attributes)
                        declared << a.qualifiedName().toString();
                    for (auto it = open.rbegin(); it != open.rend(); ++it) {
                        for (const QXmlStreamAttribute &a : it->attributes) {
                            const QString q = a.qualifiedName().toString();
                            if (!q.startsWith(QLatin1String("xmlns:")) || declared.contains(q))
                                continue;
                            declared << q;
                            writeAttribute(q, a.value());
                        }
                    }
                }
                tagOpen = true;
            }
            open.push_back({name, attributes});
            // The depth is taken after the push and so includes the payload itself. In
            // <signcrypt><payload><body/> it is 2, and body, starting while two elements are open,
            // counts as a direct child. The prefix and namespace of the payload are not looked at.
            if (!payloadDepth && unprefixedName(name) == QLatin1String("payload"))
                payloadDepth = open.size();
            break;
        }
        case QXmlStreamReader::EndElement:
            if (open.empty())
                break;
            if (payloadDepth && !payloadDone) {
                // The payload's own tags are not copied. Once it has ended nothing more is
                // written, but reading goes on, so an error in the rest still raises.
                if (open.size() == *payloadDepth) {
                    payloadDone = true;
                } else if (open.size() > *payloadDepth) {
                    if (tagOpen)
                        out += QLatin1String("/>");
                    else
                        out += QLatin1String("</") + open.back().name + QLatin1Char('>');
                    tagOpen = false;
                }
            }
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Text directly inside the payload is dropped, only text within its child elements is
            // kept. The reader has already resolved the entities, so the text is escaped again.
            if (payloadDepth && !payloadDone && open.size() > *payloadDepth) {
                closeTag();
                out += escapePayloadText(r.text());
            }
            break;
        default:
            break;
        }
    }
    // An error also makes atEnd() true and ends the loop, so this check keeps a partial copy from
    // being returned.
    if (r.hasError())
        throw StanzaParseError(r.errorString().toStdString());
    if (!haveRoot)
        throw StanzaParseError("no root element");
    // An empty payload gives an empty string; only text with no payload element at all comes back
    // whole.
    return payloadDepth ? out : text;
}

XmlElement decryptedStanza(const XmlElement *outer, const QString &plaintext)
{
    const QString payload = extractPayloadXml(plaintext);
    const std::optional<QString> origin = ids::originId(outer);
    // With neither an origin-id nor an id on the outer stanza, the rebuilt message carries none of
    // the two.
    const std::optional<QString> id = origin ? origin : attr(outer, "id");
    const std::optional<QString> to = attr(outer, "to");
    const std::optional<QString> from = attr(outer, "from");

    // The payload may hold several elements side by side or none, so <x> serves as their single
    // root. It does not reach the result: only its children are copied, in order.
    const XmlElement content = parseText(QLatin1String("<x>") + payload + QLatin1String("</x>"));
    XmlElement rebuilt(QStringLiteral("message"));
    rebuilt.setAttribute(QStringLiteral("type"), QStringLiteral("chat"));
    if (to)
        rebuilt.setAttribute(QStringLiteral("to"), *to);
    if (from)
        rebuilt.setAttribute(QStringLiteral("from"), *from);
    if (id) {
        rebuilt.setAttribute(QStringLiteral("id"), *id);
        rebuilt.appendChild(ids::originElement(*id));
    }
    for (const XmlElement::Child &c : content.children()) {
        if (c.isText)
            rebuilt.appendText(c.text);
        else
            rebuilt.appendChild(c.element);
    }
    return rebuilt;
}

} // namespace morvex::stanzas::openpgp
