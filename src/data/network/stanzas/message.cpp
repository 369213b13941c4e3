/*
 * Supplies the builders and readers that the other stanza units share. Builders return element
 * trees and put values in as given, without calling the escape functions, which work on plain
 * strings. Readers take a pointer that may be null and pass absence along, so lookups can be
 * chained without checks between them. Only parseText reports failure by throwing.
 */
#include "data/network/stanzas/message.h"

#include "data/network/stanzas/namespaces.h"
#include "xmpp/jid.h"

#include <limits>

namespace morvex {

using xmpp::XmlElement;

QString stripNonXmlChars(const QString &text)
{
    return xmpp::stripInvalidXmlChars(text);
}

QString escapeXml(const QString &text)
{
    QString s;
    s.reserve(text.size());
    xmpp::appendEscapedText(s, text);
    return s;
}

QString escapeXmlAttr(const QString &text)
{
    // Quotes are replaced last; done earlier, the ampersand of their entity would itself be
    // escaped.
    QString s = escapeXml(text);
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return s;
}

XmlElement chatMessageStanza(const QString &to, const QString &id)
{
    return stanzas::element(QLatin1String("message"), ns::client,
                            {{QLatin1String("to"), to},
                             {QLatin1String("type"), QStringLiteral("chat")},
                             {QLatin1String("id"), id}});
}

XmlElement textElement(const QString &name, const QString &ns, const QString &text)
{
    XmlElement e(name, ns);
    e.appendText(text);
    return e;
}

XmlElement iqRequest(xmpp::Iq::Type type, const QString &id, const std::optional<QString> &to,
                     const XmlElement &payload)
{
    xmpp::Iq iq(type, id, payload);
    // Without a to attribute the server handles the request on behalf of our own account.
    if (to)
        iq.element().setAttribute(QStringLiteral("to"), *to);
    return iq.element();
}

namespace stanzas {

namespace {

void appendDeepText(const XmlElement &e, QString &out)
{
    // Text and elements are visited in the order they stand, so "a", an element holding "b", then
    // "c" gives abc. Recursion goes as deep as the tree is nested.
    for (const XmlElement::Child &c : e.children()) {
        if (c.isText)
            out += c.text;
        else
            appendDeepText(c.element, out);
    }
}

} // namespace

XmlElement element(QLatin1String name, QLatin1String ns, std::initializer_list<Attr> attrs,
                   qsizetype xmlnsAt)
{
    XmlElement e {QString(name), QString(ns)};
    for (const Attr &a : attrs)
        e.setAttribute(QString(a.name), a.value);
    // The index counts attributes: 0 writes the declaration first, 1 after the first attribute.
    e.setNamespaceDeclarationIndex(xmlnsAt);
    return e;
}

XmlElement bodyElement(QLatin1String ns, const QString &text)
{
    return textElement(QStringLiteral("body"), ns, text);
}

QString toText(const XmlElement &stanza)
{
    // With jabber:client given as the surrounding namespace, the stanza need not declare it again.
    return stanza.toString(QString(ns::client));
}

const XmlElement *findChild(const XmlElement *element, const QString &name,
                            const std::optional<QString> &ns)
{
    if (!element)
        return nullptr;
    for (const XmlElement::Child &c : element->children()) {
        // Without ns a child of any namespace matches. The pointer leads into the parent's own
        // tree, so it must not outlive that tree or be kept across changes to its children.
        if (!c.isText && c.element.name() == name && (!ns || c.element.namespaceUri() == *ns))
            return &c.element;
    }
    return nullptr;
}

std::optional<QString> attr(const XmlElement *element, const QString &name)
{
    // Absent and empty stay distinct: an attribute written with an empty value returns an empty
    // string, not nothing.
    if (!element || !element->hasAttribute(name))
        return std::nullopt;
    return element->attribute(name);
}

std::optional<QString> attr(const XmlElement *element, const char *name)
{
    // The Latin-1 wrapper converts to QString, which selects the overload above instead of calling
    // this one again.
    return attr(element, QLatin1String(name));
}

std::optional<QString> childId(const XmlElement *element, const char *name, QLatin1String ns)
{
    // A missing child becomes null, which attr reads as nothing, so the caller cannot tell a
    // missing child from a missing id.
    return attr(findChild(element, QLatin1String(name), QString(ns)), "id");
}

QString deepText(const XmlElement &element)
{
    QString out;
    appendDeepText(element, out);
    return out;
}

std::optional<QString> body(const XmlElement *element)
{
    const XmlElement *b = findChild(element, QStringLiteral("body"));
    if (!b)
        return std::nullopt;
    // An empty body element gives an empty string, so callers can tell it from no body; statusText
    // below treats both alike.
    return deepText(*b);
}

std::optional<QString> statusText(const XmlElement *element)
{
    const XmlElement *status = findChild(element, QStringLiteral("status"));
    if (!status)
        return std::nullopt;
    // Trimming comes before the empty test, so a status of blanks alone reads as nothing.
    const QString t = deepText(*status).trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

QString bare(const QString &jid)
{
    return xmpp::Jid::normalizedBare(jid);
}

XmlElement parseText(const QString &xml)
{
    xmpp::XmlParseLimits limits;
    // Lifts the cap on attributes for this parse; limits not set here keep their defaults.
    limits.maxAttributes = std::numeric_limits<int>::max();
    limits.tolerant = true;
    QString error;
    std::optional<XmlElement> root = XmlElement::parse(xml, {}, &error, limits);
    // Callers must be ready for the exception: the parser's message becomes its text, and no
    // partial tree is returned.
    if (!root)
        throw StanzaParseError(error.toStdString());
    return std::move(*root);
}

} // namespace stanzas
} // namespace morvex
