#pragma once

#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <stdexcept>

// The base message and IQ stanzas (RFC 6120/6121) that every extension unit here builds on: text
// escaping, the chat message and IQ shells, and the readers the units share.
// Writing: every value is escaped, and characters XML 1.0 cannot carry are dropped.
// Reading: takes any tree the stream parser let through; a missing element or attribute reads
// as nothing, never as an error. Text parsed here (stanza text, decrypted content) is read
// tolerantly but keeps the parser's depth, name and namespace limits, and raises on markup
// that is not well-formed.
namespace morvex {

// A built stanza that is not well-formed XML (should not happen: every value is escaped).
class StanzaBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text handed to the parser that is not well-formed XML, or decrypted content that is not.
class StanzaParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes the characters that XML 1.0 cannot carry (C0 controls other than tab, LF and CR,
// U+FFFE, U+FFFF and unpaired surrogates); a pasted control character would otherwise make the
// stanza ill-formed and cost us the stream.
QString stripNonXmlChars(const QString &text);
// Element text: "&", "<", ">" (after stripNonXmlChars).
QString escapeXml(const QString &text);
// Attribute values, always written in double quotes: escapeXml plus the double quote.
QString escapeXmlAttr(const QString &text);
// <message to type="chat" id>, empty.
xmpp::XmlElement chatMessageStanza(const QString &to, const QString &id);
// <name xmlns="ns">text</name>; written without a declaration inside a parent of ns.
xmpp::XmlElement textElement(const QString &name, const QString &ns, const QString &text);
// An IQ request around payload; to, when given, is written as it is, even empty.
xmpp::XmlElement iqRequest(xmpp::Iq::Type type, const QString &id, const std::optional<QString> &to,
                           const xmpp::XmlElement &payload);

namespace stanzas {

struct Attr {
    QLatin1String name;
    QString value;
};

// An element in ns with the attributes in order; the xmlns declaration is written before the
// attribute at xmlnsAt, where the text of each element has always had it.
xmpp::XmlElement element(QLatin1String name, QLatin1String ns,
                         std::initializer_list<Attr> attrs = {}, qsizetype xmlnsAt = 0);
// <body> in ns holding text.
xmpp::XmlElement bodyElement(QLatin1String ns, const QString &text);
// A stanza of ours as text: written inside the stream's jabber:client.
QString toText(const xmpp::XmlElement &stanza);

// The first child element called name (in ns when given); null for a null element.
const xmpp::XmlElement *findChild(const xmpp::XmlElement *element, const QString &name,
                                  const std::optional<QString> &ns = std::nullopt);
// The attribute's value; nothing when the element is null or has none.
std::optional<QString> attr(const xmpp::XmlElement *element, const QString &name);
std::optional<QString> attr(const xmpp::XmlElement *element, const char *name);
// The "id" of the first child called name in ns.
std::optional<QString> childId(const xmpp::XmlElement *element, const char *name, QLatin1String ns);
// All descendant text in document order: markup inside a body still reads as its text.
QString deepText(const xmpp::XmlElement &element);
// The text of the first "body" child, markup inside it read as text.
std::optional<QString> body(const xmpp::XmlElement *element);
// The trimmed text of the first "status" child, or nothing when absent or empty.
std::optional<QString> statusText(const xmpp::XmlElement *element);
// The bare form of a JID (prepared when it is a valid JID, else the text before "/").
QString bare(const QString &jid);
// Parses stanza text or decrypted content into one tree; raises StanzaParseError.
xmpp::XmlElement parseText(const QString &xml);

} // namespace stanzas
} // namespace morvex
