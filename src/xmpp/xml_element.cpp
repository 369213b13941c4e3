#include "xmpp/xml_element.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace morvex::xmpp {

XmlElement::XmlElement() = default;
XmlElement::XmlElement(const QString &name, const QString &namespaceUri)
    : m_name(name), m_namespace(namespaceUri)
{ }
XmlElement::XmlElement(const XmlElement &) = default;
XmlElement::XmlElement(XmlElement &&) noexcept = default;
XmlElement &XmlElement::operator=(const XmlElement &) = default;
XmlElement &XmlElement::operator=(XmlElement &&) noexcept = default;
XmlElement::~XmlElement() = default;

bool XmlElement::operator==(const XmlElement &other) const
{
    return m_name == other.m_name && m_namespace == other.m_namespace &&
        m_attributes == other.m_attributes && m_children == other.m_children;
}

bool XmlElement::hasAttribute(const QString &name) const
{
    for (const Attribute &a : m_attributes)
        if (a.namespaceUri.isEmpty() && a.name == name)
            return true;
    return false;
}

QString XmlElement::attribute(const QString &name, const QString &defaultValue) const
{
    for (const Attribute &a : m_attributes)
        if (a.namespaceUri.isEmpty() && a.name == name)
            return a.value;
    return defaultValue;
}

void XmlElement::setAttribute(const QString &name, const QString &value)
{
    setAttributeNS({}, name, value);
}

void XmlElement::removeAttribute(const QString &name)
{
    m_attributes.removeIf(
        [&](const Attribute &a) { return a.namespaceUri.isEmpty() && a.name == name; });
}

QString XmlElement::attributeNS(const QString &ns, const QString &name) const
{
    for (const Attribute &a : m_attributes)
        if (a.namespaceUri == ns && a.name == name)
            return a.value;
    return {};
}

void XmlElement::setAttributeNS(const QString &ns, const QString &name, const QString &value)
{
    for (Attribute &a : m_attributes) {
        if (a.namespaceUri == ns && a.name == name) {
            a.value = value;
            return;
        }
    }
    m_attributes.append(Attribute {ns, name, value});
}

QList<XmlElement> XmlElement::childElements() const
{
    QList<XmlElement> out;
    for (const Child &c : m_children)
        if (!c.isText)
            out.append(c.element);
    return out;
}

QList<XmlElement> XmlElement::childElements(const QString &name, const QString &ns) const
{
    QList<XmlElement> out;
    for (const Child &c : m_children)
        if (!c.isText && c.element.m_name == name && (ns.isEmpty() || c.element.m_namespace == ns))
            out.append(c.element);
    return out;
}

XmlElement XmlElement::firstChild(const QString &name, const QString &ns) const
{
    for (const Child &c : m_children)
        if (!c.isText && c.element.m_name == name && (ns.isEmpty() || c.element.m_namespace == ns))
            return c.element;
    return {};
}

bool XmlElement::hasChild(const QString &name, const QString &ns) const
{
    for (const Child &c : m_children)
        if (!c.isText && c.element.m_name == name && (ns.isEmpty() || c.element.m_namespace == ns))
            return true;
    return false;
}

QString XmlElement::text() const
{
    QString out;
    for (const Child &c : m_children)
        if (c.isText)
            out += c.text;
    return out;
}

QString XmlElement::childText(const QString &name, const QString &ns) const
{
    return firstChild(name, ns).text();
}

void XmlElement::appendChild(const XmlElement &child)
{
    Child c;
    c.element = child;
    m_children.push_back(std::move(c));
}

void XmlElement::appendChild(XmlElement &&child)
{
    Child c;
    c.element = std::move(child);
    m_children.push_back(std::move(c));
}

void XmlElement::appendText(const QString &text)
{
    if (!m_children.empty() && m_children.back().isText) {
        m_children.back().text += text;
        return;
    }
    Child c;
    c.isText = true;
    c.text = text;
    m_children.push_back(std::move(c));
}

void XmlElement::setText(const QString &text)
{
    m_children.clear();
    appendText(text);
}

int XmlElement::removeChildren(const QString &name, const QString &ns)
{
    const auto before = m_children.size();
    std::erase_if(m_children, [&](const Child &c) {
        return !c.isText && c.element.m_name == name &&
            (ns.isEmpty() || c.element.m_namespace == ns);
    });
    return int(before - m_children.size());
}

void XmlElement::clearChildren()
{
    m_children.clear();
}

QString stripInvalidXmlChars(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate()) {
            if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                out.append(c);
                out.append(text.at(i + 1));
                ++i;
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        if (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD)
            continue;
        if (u == 0xFFFE || u == 0xFFFF)
            continue;
        out.append(c);
    }
    return out;
}

namespace {

const QString kXmlNs = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// The declarations made on one open element, for reading without the reader's own namespace
// processing (which refuses undeclared prefixes).
struct NsScope {
    QString defaultNs; // in force here, inherited or declared
    QList<std::pair<QString, QString>> prefixes; // declared here
};

std::optional<QString> resolvePrefix(const std::vector<NsScope> &open, const NsScope &own,
                                     const QString &prefix)
{
    if (prefix == QLatin1String("xml"))
        return kXmlNs;
    for (const auto &[p, uri] : own.prefixes)
        if (p == prefix)
            return uri;
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        for (const auto &[p, uri] : it->prefixes)
            if (p == prefix)
                return uri;
    return std::nullopt;
}

bool isXmlSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r';
}

// What the first pass found: the first limit the document passes, and whether its tags are in
// order (names matched, quotes closed, one root), which is all that tells an over-limit stanza
// from a broken frame.
struct LimitScan {
    XmlParseFault over = XmlParseFault::None;
    QString why;
    bool inOrder = false;
    // The root's start tag as written, and whether it is itself over a limit.
    QStringView rootTag;
    bool rootOver = false;
    QStringView rootName;
    bool rootPrefixed = false;
    QStringView rootDefaultNs;
    bool rootHasDefaultNs = false;
    QStringView rootPrefixNs;
};

// Linear in the text: every search only moves forward, and the reader (whose attribute and
// namespace checks are not linear) is asked only to read what passed. Past something out of
// order the pass goes on from the next character, so that a limit further on is still seen.
LimitScan scanLimits(QStringView xml, const XmlParseLimits &limits)
{
    LimitScan scan;
    bool broken = false;
    const auto overLimit = [&scan](XmlParseFault kind, const char *why) {
        if (scan.over == XmlParseFault::None) {
            scan.over = kind;
            scan.why = QString::fromLatin1(why);
        }
    };
    struct Open {
        QStringView name;
        int declarations;
    };
    std::vector<Open> open;
    int inScope = 0;
    qint64 pairs = 0;
    bool rootSeen = false;
    bool rootClosed = false;
    const qsizetype n = xml.size();
    qsizetype i = 0;
    const auto name = [&](qsizetype &at) {
        const qsizetype start = at;
        while (at < n && !isXmlSpace(xml[at]) && xml[at] != u'>' && xml[at] != u'/' &&
               xml[at] != u'=' && xml[at] != u'<' && xml[at] != u'"' && xml[at] != u'\'')
            ++at;
        return xml.mid(start, at - start);
    };
    const auto skipSpace = [&](qsizetype &at) {
        while (at < n && isXmlSpace(xml[at]))
            ++at;
    };
    while (i < n) {
        const qsizetype lt = xml.indexOf(u'<', i);
        const qsizetype textEnd = lt < 0 ? n : lt;
        if (open.empty())
            for (qsizetype k = i; k < textEnd && !broken; ++k)
                broken = !isXmlSpace(xml[k]); // text outside the root
        if (lt < 0)
            break;
        i = lt + 1;
        const QStringView rest = xml.mid(i);
        if (rest.startsWith(u"!--") || rest.startsWith(u"![CDATA[") || rest.startsWith(u"?")) {
            const bool cdata = rest.startsWith(u"![CDATA[");
            const QStringView close = rest.startsWith(u"!--") ? u"-->" : cdata ? u"]]>" : u"?>";
            const qsizetype end = xml.indexOf(close, i + 1);
            if (end < 0 || (cdata && open.empty())) {
                broken = true;
                if (end < 0)
                    break;
            }
            i = end + close.size();
            continue;
        }
        if (rest.startsWith(u"!")) {
            broken = true;
            continue;
        }
        if (rest.startsWith(u"/")) {
            ++i;
            const QStringView closing = name(i);
            skipSpace(i);
            if (i >= n || xml[i] != u'>' || open.empty() || open.back().name != closing)
                broken = true;
            else
                ++i;
            if (!open.empty()) {
                inScope -= open.back().declarations;
                open.pop_back();
                rootClosed = open.empty();
            }
            continue;
        }
        if (rootClosed)
            broken = true; // a second root
        const QStringView element = name(i);
        if (element.isEmpty()) {
            broken = true;
            continue;
        }
        bool over = false;
        const auto tagOver = [&](XmlParseFault kind, const char *why) {
            overLimit(kind, why);
            over = true;
        };
        if (element.size() > limits.maxNameLength)
            tagOver(XmlParseFault::OverLimit, "name too long");
        if (int(open.size()) >= limits.maxDepth)
            tagOver(XmlParseFault::TooDeep, "element nesting too deep");
        const qsizetype colon = element.indexOf(u':');
        const QStringView prefix = colon < 0 ? QStringView() : element.left(colon);
        qint64 count = 0;
        int declarations = 0;
        bool selfClosed = false;
        bool ended = false;
        while (i < n) {
            skipSpace(i);
            if (i >= n)
                break;
            if (xml[i] == u'>') {
                ++i;
                ended = true;
                break;
            }
            if (xml[i] == u'/') {
                if (i + 1 < n && xml[i + 1] == u'>') {
                    i += 2;
                    ended = selfClosed = true;
                }
                break;
            }
            const QStringView attribute = name(i);
            if (attribute.isEmpty())
                break;
            skipSpace(i);
            if (i >= n || xml[i] != u'=')
                break;
            ++i;
            skipSpace(i);
            if (i >= n || (xml[i] != u'"' && xml[i] != u'\''))
                break;
            const QChar quote = xml[i];
            const qsizetype valueStart = ++i;
            while (i < n && xml[i] != quote && xml[i] != u'<')
                ++i;
            if (i >= n || xml[i] == u'<')
                break;
            const QStringView value = xml.mid(valueStart, i - valueStart);
            ++i;
            if (attribute.size() > limits.maxNameLength)
                tagOver(XmlParseFault::OverLimit, "name too long");
            if (attribute == u"xmlns" || attribute.startsWith(u"xmlns:")) {
                ++declarations;
                if (!rootSeen && attribute == u"xmlns") {
                    scan.rootDefaultNs = value;
                    scan.rootHasDefaultNs = true;
                } else if (!rootSeen && !prefix.isEmpty() && attribute.mid(6) == prefix) {
                    scan.rootPrefixNs = value;
                }
            }
            ++count;
            pairs += count - 1;
            if (count == qint64(limits.maxAttributes) + 1)
                tagOver(XmlParseFault::TooManyAttributes, "too many attributes");
        }
        if (pairs > limits.maxAttributePairs)
            tagOver(XmlParseFault::TooManyAttributes, "too many attributes");
        if (inScope + declarations > limits.maxNamespaceDeclarations)
            tagOver(XmlParseFault::OverLimit, "too many namespace declarations");
        if (!rootSeen) {
            rootSeen = true;
            scan.rootTag = xml.mid(lt, i - lt);
            scan.rootOver = over;
            scan.rootPrefixed = colon >= 0;
            scan.rootName = colon < 0 ? element : element.mid(colon + 1);
        }
        if (!ended) {
            broken = true;
            continue;
        }
        if (selfClosed) {
            rootClosed = rootClosed || open.empty();
        } else {
            open.push_back({element, declarations});
            inScope += declarations;
        }
    }
    scan.inOrder = !broken && rootClosed && open.empty();
    return scan;
}

// One pass over the text: what XML 1.0 cannot carry is dropped, markup characters escaped.
void appendEscaped(QString &out, QStringView text, bool attribute)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            continue;
        case u'<':
            out += QLatin1String("&lt;");
            continue;
        case u'>':
            out += QLatin1String("&gt;");
            continue;
        case u'"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            continue;
        // A reader turns literal whitespace in an attribute value into spaces.
        case u'\t':
        case u'\n':
        case u'\r':
            if (attribute)
                out += QLatin1String("&#") + QString::number(c.unicode()) + QLatin1Char(';');
            else
                out += c;
            continue;
        default:
            break;
        }
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0xFFFE || u == 0xFFFF)
            continue;
        if (c.isHighSurrogate()) {
            if (i + 1 < n && text[i + 1].isLowSurrogate()) {
                out += c;
                out += text[++i];
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        out += c;
    }
}

void appendAttribute(QString &out, QStringView name, QStringView value)
{
    out += QLatin1Char(' ');
    out += name;
    out += QLatin1String("=\"");
    appendEscaped(out, value, true);
    out += QLatin1Char('"');
}

} // namespace

void appendEscapedText(QString &out, QStringView text)
{
    appendEscaped(out, text, false);
}

void XmlElement::writeTo(QString &out, const QString &inheritedNs) const
{
    if (isNull())
        return;
    out += QLatin1Char('<');
    out += m_name;
    const bool declare = m_namespace != inheritedNs;
    const qsizetype declareAt = std::clamp<qsizetype>(m_nsDeclarationIndex, 0, m_attributes.size());
    int prefixes = 0;
    for (qsizetype i = 0; i <= m_attributes.size(); ++i) {
        if (declare && i == declareAt)
            appendAttribute(out, u"xmlns", m_namespace);
        if (i == m_attributes.size())
            break;
        const Attribute &a = m_attributes[i];
        if (a.namespaceUri.isEmpty()) {
            appendAttribute(out, a.name, a.value);
        } else if (a.namespaceUri == kXmlNs) {
            appendAttribute(out, QString(QLatin1String("xml:") + a.name), a.value);
        } else {
            const QString prefix = QStringLiteral("a%1").arg(prefixes++);
            appendAttribute(out, QString(QLatin1String("xmlns:") + prefix), a.namespaceUri);
            appendAttribute(out, QString(prefix + QLatin1Char(':') + a.name), a.value);
        }
    }
    if (m_children.empty()) {
        out += QLatin1String("/>");
        return;
    }
    out += QLatin1Char('>');
    for (const Child &c : m_children) {
        if (c.isText)
            appendEscaped(out, c.text, false);
        else
            c.element.writeTo(out, m_namespace);
    }
    out += QLatin1String("</");
    out += m_name;
    out += QLatin1Char('>');
}

QString XmlElement::toString(const QString &inheritedNs) const
{
    QString out;
    writeTo(out, inheritedNs);
    return out;
}

std::optional<XmlElement> XmlElement::parse(QStringView xml, const QString &defaultNs,
                                            QString *error, XmlParseLimits limits,
                                            XmlParseFault *fault, XmlElement *rootTag)
{
    auto failWith = [&](XmlParseFault kind, const QString &why) -> std::optional<XmlElement> {
        if (error)
            *error = why;
        if (fault)
            *fault = kind;
        return std::nullopt;
    };
    auto fail = [&](const QString &why) { return failWith(XmlParseFault::Malformed, why); };
    if (fault)
        *fault = XmlParseFault::None;
    // No DTDs at all: entity declarations are the way to expansion bombs.
    if (xml.contains(u"<!DOCTYPE") || xml.contains(u"<!ENTITY"))
        return fail(QStringLiteral("document type declarations are not allowed"));

    const LimitScan scan = scanLimits(xml, limits);
    if (scan.over != XmlParseFault::None) {
        if (!scan.inOrder)
            return fail(QStringLiteral("malformed document"));
        if (rootTag) {
            if (!scan.rootOver) {
                // The root's own start tag passed: read it alone, closed at once.
                QString tag = scan.rootTag.toString();
                if (!tag.endsWith(QLatin1String("/>")))
                    tag.insert(tag.size() - 1, QLatin1Char('/'));
                if (const auto e = parse(tag, defaultNs, nullptr, limits))
                    *rootTag = *e;
            } else {
                QString ns;
                if (!scan.rootPrefixed)
                    ns = scan.rootHasDefaultNs ? scan.rootDefaultNs.toString() : defaultNs;
                else
                    ns = scan.rootPrefixNs.toString();
                *rootTag = XmlElement(scan.rootName.toString(), ns);
            }
        }
        return failWith(scan.over, scan.why);
    }

    QXmlStreamReader r(xml.toString());
    r.setNamespaceProcessing(!limits.tolerant);
    std::vector<XmlElement> stack;
    std::vector<NsScope> scopes; // tolerant reading only, one per element on the stack
    std::optional<XmlElement> root;
    bool started = false;
    // Past a limit nothing more is built while the reader checks the rest.
    XmlParseFault over = XmlParseFault::None;
    QString overWhy;
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType t = r.readNext();
        switch (t) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::NoToken:
            break;
        case QXmlStreamReader::Invalid:
            return fail(r.errorString());
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("entities are not allowed"));
        case QXmlStreamReader::ProcessingInstruction:
            if (limits.tolerant)
                break;
            return fail(QStringLiteral("processing instructions are not allowed"));
        case QXmlStreamReader::Comment:
            if (limits.tolerant)
                break;
            return fail(QStringLiteral("comments are not allowed"));
        case QXmlStreamReader::StartElement: {
            if (root)
                return fail(QStringLiteral("more than one root element"));
            if (over != XmlParseFault::None)
                break; // the reader still checks that it is closed in order
            const QXmlStreamAttributes attrs = r.attributes();
            const bool tooMany = attrs.size() > limits.maxAttributes;
            XmlElement e;
            NsScope scope;
            if (!limits.tolerant) {
                QString ns = r.namespaceUri().toString();
                if (ns.isEmpty() && r.prefix().isEmpty())
                    ns = defaultNs;
                e = XmlElement(r.name().toString(), ns);
                if (!tooMany)
                    for (const QXmlStreamAttribute &a : attrs)
                        e.m_attributes.append(Attribute {a.namespaceUri().toString(),
                                                         a.name().toString(),
                                                         a.value().toString()});
            } else {
                if (!scopes.empty())
                    scope.defaultNs = scopes.back().defaultNs;
                for (const QXmlStreamAttribute &a : attrs) {
                    const QStringView q = a.qualifiedName();
                    if (q == u"xmlns")
                        scope.defaultNs = a.value().toString();
                    else if (q.startsWith(u"xmlns:"))
                        scope.prefixes.append({q.mid(6).toString(), a.value().toString()});
                }
                const QString qname = r.qualifiedName().toString();
                const qsizetype colon = qname.indexOf(QLatin1Char(':'));
                QString ns = scope.defaultNs;
                if (colon >= 0)
                    ns = resolvePrefix(scopes, scope, qname.left(colon)).value_or(QString());
                else if (ns.isEmpty())
                    ns = defaultNs;
                e = XmlElement(colon < 0 ? qname : qname.mid(colon + 1), ns);
                if (!tooMany) {
                    for (const QXmlStreamAttribute &a : attrs) {
                        const QString q = a.qualifiedName().toString();
                        if (q == QLatin1String("xmlns") || q.startsWith(QLatin1String("xmlns:")))
                            continue;
                        const qsizetype c = q.indexOf(QLatin1Char(':'));
                        const std::optional<QString> uri =
                            c < 0 ? std::nullopt : resolvePrefix(scopes, scope, q.left(c));
                        if (uri)
                            e.m_attributes.append(
                                Attribute {*uri, q.mid(c + 1), a.value().toString()});
                        else
                            e.m_attributes.append(Attribute {{}, q, a.value().toString()});
                    }
                }
            }
            if (!started) {
                started = true;
                if (rootTag)
                    *rootTag = e;
            }
            if (tooMany || int(stack.size()) >= limits.maxDepth) {
                over = tooMany ? XmlParseFault::TooManyAttributes : XmlParseFault::TooDeep;
                overWhy = tooMany ? QStringLiteral("too many attributes")
                                  : QStringLiteral("element nesting too deep");
                stack.clear();
                scopes.clear();
                break;
            }
            stack.push_back(std::move(e));
            if (limits.tolerant)
                scopes.push_back(std::move(scope));
            break;
        }
        case QXmlStreamReader::EndElement: {
            if (over != XmlParseFault::None)
                break;
            if (stack.empty())
                return fail(QStringLiteral("unbalanced end tag"));
            XmlElement done = std::move(stack.back());
            stack.pop_back();
            if (limits.tolerant)
                scopes.pop_back();
            if (stack.empty())
                root = std::move(done);
            else
                stack.back().appendChild(std::move(done));
            break;
        }
        case QXmlStreamReader::Characters:
            if (over != XmlParseFault::None)
                break;
            if (!stack.empty())
                stack.back().appendText(r.text().toString());
            else if (!r.isWhitespace())
                return fail(QStringLiteral("text outside the root element"));
            break;
        }
    }
    if (r.hasError())
        return fail(r.errorString());
    if (over != XmlParseFault::None)
        return failWith(over, overWhy);
    if (!root || !stack.empty())
        return fail(QStringLiteral("incomplete document"));
    return root;
}

} // namespace morvex::xmpp
