#pragma once

#include "xmpp/xml_element.h"

#include <QString>

// OpenPGP for XMPP (XEP-0373) instant messaging (XEP-0374), with the explicit encryption marker
// (XEP-0380) and our own sender-copy marker (a message encrypted only to ourselves because the
// peer's key is missing).
// Writing: <signcrypt> with the recipient, the time and the payload; the cipher text goes into
// <openpgp/>.
// Reading: the decrypted text is markup from the sender. It is read as one tree with no DTD and
// at most the parser's depth; only the children of its first <payload/> count, and they are
// rebuilt into a message stanza carrying the outer stanza's addresses and ids.
namespace morvex::stanzas::openpgp {

xmpp::XmlElement payloadElement();
xmpp::XmlElement signcrypt(const QString &to, xmpp::XmlElement payload, qint64 stampSeconds);
xmpp::XmlElement cipherElement(const QString &cipherText);
xmpp::XmlElement encryptionElement();
xmpp::XmlElement senderCopyElement();

// The <openpgp/> child, or null.
const xmpp::XmlElement *find(const xmpp::XmlElement *stanza);
// The trimmed cipher text of the stanza's <openpgp/> (empty without one).
QString cipherText(const xmpp::XmlElement *stanza);
// The children of the first "payload" element of the decrypted text, else the text itself.
// Raises StanzaParseError.
QString extractPayloadXml(const QString &text);
// The decrypted payload as a chat message: type, to and from of the outer stanza, its
// origin-id (else id) as id and origin-id, then the payload's children. Raises StanzaParseError.
xmpp::XmlElement decryptedStanza(const xmpp::XmlElement *outer, const QString &plaintext);

} // namespace morvex::stanzas::openpgp
