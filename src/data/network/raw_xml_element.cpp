/*
 * Reads XML text into a tree of elements and text runs and writes it back with names and prefixes
 * as they were. parse builds the tree in one pass; each element is owned by its parent's child
 * list, while m_parent is a plain pointer upward, so pointers into the tree are good only while
 * the root lives. Namespaces are not resolved during reading: namespaceUri finds them on request
 * by walking up those pointers. toXml gathers prefix declarations along the same path before write
 * produces the text.
 */
#include "data/network/raw_xml_element.h"

#include <QXmlStreamReader>

namespace morvex {

namespace {

QString escapeText(const QString &s)
{
    QString out = s;
    // The ampersand goes first; otherwise "<" would become "&lt;" and then "&amp;lt;".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

QString escapeAttribute(const QString &s)
{
    // Called before the replacements below, so that the ampersands they add are not escaped again.
    QString out = escapeText(s);
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    // Keep these as written: a raw one would be normalised to a blank when read back.
    out.replace(QLatin1Char('\t'), QLatin1String("&#9;"));
    out.replace(QLatin1Char('\n'), QLatin1String("&#10;"));
    out.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    return out;
}

} // namespace

std::unique_ptr<RawXmlElement> RawXmlElement::parse(const QString &xml)
{
    QXmlStreamReader reader(xml);
    // With namespace processing on, the reader would take the xmlns declarations out of the
    // attributes and reject undeclared prefixes.
    reader.setNamespaceProcessing(false);
    std::unique_ptr<RawXmlElement> root;
    RawXmlElement *current = nullptr;
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            throw RawXmlParseError("DTD not allowed");
        case QXmlStreamReader::StartElement: {
            // The root counts as 1, so 64 levels pass and the 65th throws. This also bounds the
            // recursion in text and write.
            if (++depth > maxDepth)
                throw RawXmlParseError("XML nested too deeply");
            auto element = std::make_unique<RawXmlElement>();
            element->m_name = reader.qualifiedName().toString();
            const QXmlStreamAttributes attrs = reader.attributes();
            element->m_attributes.reserve(attrs.size());
            for (const QXmlStreamAttribute &a : attrs)
                element->m_attributes.push_back(
                    {a.qualifiedName().toString(), a.value().toString()});
            // Kept because element is moved into its owner below, while current still has to point
            // at it.
            RawXmlElement *raw = element.get();
            if (current) {
                element->m_parent = current;
                current->m_children.push_back({QString(), std::move(element)});
            } else {
                if (root)
                    throw RawXmlParseError("more than one root element");
                root = std::move(element);
            }
            current = raw;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            // After the root's end tag current is null again, and text outside the root is
            // dropped.
            current = current ? current->m_parent : nullptr;
            break;
        case QXmlStreamReader::Characters:
            if (current) {
                // A node without an element is a text run. The reader may deliver one run in
                // pieces, so a piece is joined to a text node directly before it; "a<!--x-->b"
                // ends up as the single node "ab".
                if (!current->m_children.empty() && !current->m_children.back().element)
                    current->m_children.back().text += reader.text();
                else
                    current->m_children.push_back({reader.text().toString(), nullptr});
            }
            break;
        default:
            break;
        }
    }
    // Malformed input merely ends the loop, so the error shows only here. The throw frees the
    // partly built tree.
    if (reader.hasError())
        throw RawXmlParseError(reader.errorString().toStdString());
    if (!root)
        throw RawXmlParseError("no root element");
    return root;
}

QString RawXmlElement::localName() const
{
    const qsizetype colon = m_name.indexOf(QLatin1Char(':'));
    return colon < 0 ? m_name : m_name.mid(colon + 1);
}

QString RawXmlElement::prefix() const
{
    const qsizetype colon = m_name.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : m_name.left(colon);
}

bool RawXmlElement::hasAttribute(const QString &name) const
{
    return attribute(name).has_value();
}

std::optional<QString> RawXmlElement::attribute(const QString &name) const
{
    for (const Attribute &a : m_attributes) {
        if (a.name == name)
            return a.value;
    }
    return std::nullopt;
}

std::optional<QString> RawXmlElement::namespaceUri() const
{
    if (auto own = attribute(QStringLiteral("xmlns")))
        return own;
    const QString p = prefix();
    const QString declaration = p.isEmpty() ? QStringLiteral("xmlns") : QLatin1String("xmlns:") + p;
    // The walk starts at the element itself and the nearest declaration wins. For
    // "stream:features" it looks for "xmlns:stream".
    for (const RawXmlElement *e = this; e; e = e->m_parent) {
        if (auto value = e->attribute(declaration))
            return value;
    }
    return std::nullopt;
}

std::vector<const RawXmlElement *> RawXmlElement::childElements() const
{
    std::vector<const RawXmlElement *> out;
    for (const Node &n : m_children) {
        if (n.element)
            out.push_back(n.element.get());
    }
    return out;
}

const RawXmlElement *RawXmlElement::firstChild(const QString &localName,
                                               const std::optional<QString> &ns) const
{
    for (const Node &n : m_children) {
        if (!n.element || n.element->localName() != localName)
            continue;
        // Both sides are optionals: when ns is given, a child without any namespace does not
        // match.
        if (!ns || n.element->namespaceUri() == ns)
            return n.element.get();
    }
    return nullptr;
}

QString RawXmlElement::text() const
{
    QString out;
    for (const Node &n : m_children)
        out += n.element ? n.element->text() : n.text;
    return out;
}

void RawXmlElement::write(QString &out, const std::vector<Attribute> *extra) const
{
    out += QLatin1Char('<') + m_name;
    auto writeAttr = [&out](const Attribute &a) {
        out += QLatin1Char(' ') + a.name + QLatin1String("=\"") + escapeAttribute(a.value) +
            QLatin1Char('"');
    };
    for (const Attribute &a : m_attributes)
        writeAttr(a);
    if (extra) {
        for (const Attribute &a : *extra)
            writeAttr(a);
    }
    // An element without children is written in the short form, even if it was read as "<a></a>".
    if (m_children.empty()) {
        out += QLatin1String("/>");
        return;
    }
    out += QLatin1Char('>');
    for (const Node &n : m_children) {
        // Descendants get no extra attributes, as they inherit the declarations from the element
        // written first.
        if (n.element)
            n.element->write(out, nullptr);
        else
            out += escapeText(n.text);
    }
    out += QLatin1String("</") + m_name + QLatin1Char('>');
}

QString RawXmlElement::toXml(bool inScopePrefixes) const
{
    QString out;
    if (!inScopePrefixes) {
        write(out, nullptr);
        return out;
    }
    std::vector<Attribute> extra;
    // Checks the element's own attributes and those gathered so far. As the walk goes upward, an
    // inner declaration hides an outer one: with xmlns:p="1" on the grandparent and xmlns:p="2" on
    // the parent, only "2" is copied, and no attribute is written twice.
    auto declared = [&](const QString &name) {
        if (hasAttribute(name))
            return true;
        for (const Attribute &a : extra) {
            if (a.name == name)
                return true;
        }
        return false;
    };
    for (const RawXmlElement *e = m_parent; e; e = e->m_parent) {
        for (const Attribute &a : e->m_attributes) {
            if (a.name.startsWith(QLatin1String("xmlns:")) && !declared(a.name))
                extra.push_back(a);
        }
    }
    write(out, &extra);
    return out;
}

} // namespace morvex
