#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace morvex::xmpp {

struct XmlParseLimits {
    int maxDepth = 64;
    int maxAttributes = 256;
    // Element and attribute names, in UTF-16 units.
    int maxNameLength = 1024;
    // Namespace declarations in scope at any element (each name is looked up among them).
    int maxNamespaceDeclarations = 128;
    // Attribute pairs checked for duplicates, summed over the elements (n attributes: n(n-1)/2).
    qint64 maxAttributePairs = qint64(1) << 18;
    // For markup that travels inside a stanza (decrypted content) rather than on the stream:
    // comments and processing instructions are skipped, and a prefix nobody declared reads as
    // no namespace (an attribute with one keeps its written name).
    bool tolerant = false;
};

// Why parse() gave nothing. The limits are checked by a first pass over the text, before the
// reader builds anything: past a limit that pass still reads the rest of the document (in linear
// time, without recursion), so that a document over a limit whose tags are in order can be told
// from a broken one.
enum class XmlParseFault { None, Malformed, TooDeep, TooManyAttributes, OverLimit };

// A well-formed document that one of the limits refused (not a broken one).
inline bool isOverLimit(XmlParseFault fault)
{
    return fault == XmlParseFault::TooDeep || fault == XmlParseFault::TooManyAttributes ||
        fault == XmlParseFault::OverLimit;
}

// A small XML element tree with resolved namespaces and value semantics. Used for stanzas and
// stream-level elements; parsing never expands DTD entities.
class XmlElement {
public:
    struct Attribute {
        QString namespaceUri; // empty for ordinary attributes
        QString name; // local name
        QString value;
        bool operator==(const Attribute &) const = default;
    };
    struct Child;

    XmlElement();
    explicit XmlElement(const QString &name, const QString &namespaceUri = {});
    XmlElement(const XmlElement &);
    XmlElement(XmlElement &&) noexcept;
    XmlElement &operator=(const XmlElement &);
    XmlElement &operator=(XmlElement &&) noexcept;
    ~XmlElement();

    bool isNull() const { return m_name.isEmpty(); }
    QString name() const { return m_name; }
    QString namespaceUri() const { return m_namespace; }
    void setName(const QString &name) { m_name = name; }
    void setNamespaceUri(const QString &ns) { m_namespace = ns; }
    // Where the xmlns declaration is written among the attributes (0: before all of them), for
    // callers whose text is pinned; nothing but the text form depends on it.
    void setNamespaceDeclarationIndex(qsizetype index) { m_nsDeclarationIndex = index; }
    bool is(const QString &name, const QString &ns) const
    {
        return m_name == name && m_namespace == ns;
    }

    // Unqualified attributes.
    bool hasAttribute(const QString &name) const;
    QString attribute(const QString &name, const QString &defaultValue = {}) const;
    void setAttribute(const QString &name, const QString &value);
    void removeAttribute(const QString &name);
    // Namespaced attributes (xml:lang is ("http://www.w3.org/XML/1998/namespace", "lang")).
    QString attributeNS(const QString &ns, const QString &name) const;
    void setAttributeNS(const QString &ns, const QString &name, const QString &value);
    const QList<Attribute> &attributes() const { return m_attributes; }

    const std::vector<Child> &children() const { return m_children; }
    QList<XmlElement> childElements() const;
    // Direct child elements by local name; an empty ns matches any namespace.
    QList<XmlElement> childElements(const QString &name, const QString &ns = {}) const;
    // First direct child element by local name (and namespace unless empty); null if none.
    XmlElement firstChild(const QString &name, const QString &ns = {}) const;
    bool hasChild(const QString &name, const QString &ns = {}) const;
    // Text of the direct text children, concatenated.
    QString text() const;
    // Text of the first matching child element, or an empty string.
    QString childText(const QString &name, const QString &ns = {}) const;

    void appendChild(const XmlElement &child);
    void appendChild(XmlElement &&child);
    void appendText(const QString &text);
    // Replaces all children by one text node.
    void setText(const QString &text);
    // Removes direct child elements by local name (and namespace unless empty); returns the count.
    int removeChildren(const QString &name, const QString &ns = {});
    void clearChildren();

    // Serialises with namespace declarations where they change from the parent (inheritedNs).
    // Characters that XML 1.0 cannot carry are dropped. Text escapes "&", "<" and ">";
    // attribute values, in double quotes, also the double quote and tab, LF and CR (so that
    // they read back unnormalised). An element without children is written self-closed.
    QString toString(const QString &inheritedNs = {}) const;
    // The same, appended to out.
    void writeTo(QString &out, const QString &inheritedNs = {}) const;

    // Parses one complete document. Unprefixed elements without a namespace get defaultNs.
    // Rejects DTDs, entity declarations, undeclared entities and, unless limits.tolerant,
    // processing instructions, comments and undeclared prefixes. Returns nullopt (with *error and
    // *fault set) on any fault; rootTag then gets the root element's name, namespace and attributes
    // when the document got that far.
    static std::optional<XmlElement> parse(QStringView xml, const QString &defaultNs = {},
                                           QString *error = nullptr,
                                           XmlParseLimits limits = XmlParseLimits(),
                                           XmlParseFault *fault = nullptr,
                                           XmlElement *rootTag = nullptr);

    bool operator==(const XmlElement &other) const;

private:
    QString m_name;
    QString m_namespace;
    QList<Attribute> m_attributes;
    std::vector<Child> m_children;
    qsizetype m_nsDeclarationIndex = 0;
};

struct XmlElement::Child {
    bool isText = false;
    QString text;
    XmlElement element;
    bool operator==(const Child &) const = default;
};

// Removes characters that XML 1.0 cannot carry (control characters, lone surrogates, U+FFFE/F).
QString stripInvalidXmlChars(const QString &text);
// Appends text as element content: stripInvalidXmlChars, then "&", "<" and ">" escaped.
void appendEscapedText(QString &out, QStringView text);

} // namespace morvex::xmpp
