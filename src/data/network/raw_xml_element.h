#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace morvex {

class RawXmlParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A small XML tree read without namespace processing: "xmlns" declarations stay ordinary
// attributes, so a lookup can tell an element's own namespace from an inherited one, and text
// is kept exactly (blank-only text included).
class RawXmlElement {
public:
    struct Attribute {
        QString name; // qualified, as written
        QString value;
    };

    // Nesting deeper than this is refused; no stanza we read comes close.
    static constexpr int maxDepth = 64;

    // One root element; DTDs are refused. Raises RawXmlParseError.
    static std::unique_ptr<RawXmlElement> parse(const QString &xml);

    const QString &qualifiedName() const { return m_name; }
    QString localName() const;
    QString prefix() const;
    const RawXmlElement *parent() const { return m_parent; }

    const std::vector<Attribute> &attributes() const { return m_attributes; }
    bool hasAttribute(const QString &name) const;
    std::optional<QString> attribute(const QString &name) const;

    // The own "xmlns" attribute, else the nearest declaration of the default namespace (or of the
    // element's prefix) on its ancestors; empty when none.
    std::optional<QString> namespaceUri() const;

    std::vector<const RawXmlElement *> childElements() const;
    // First direct child with that local name and, when ns is given, that namespace.
    const RawXmlElement *firstChild(const QString &localName,
                                    const std::optional<QString> &ns = std::nullopt) const;

    // All descendant text, in document order.
    QString text() const;

    // The element as XML text. With inScopePrefixes, prefix declarations made by ancestors are
    // repeated on the element so that it reads the same out of context.
    QString toXml(bool inScopePrefixes = false) const;

private:
    struct Node {
        QString text;
        std::unique_ptr<RawXmlElement> element;
    };
    void write(QString &out, const std::vector<Attribute> *extra) const;

    QString m_name;
    std::vector<Attribute> m_attributes;
    std::vector<Node> m_children;
    RawXmlElement *m_parent = nullptr;
};

} // namespace morvex
