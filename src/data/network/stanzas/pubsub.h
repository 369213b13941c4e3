#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

// Personal eventing (XEP-0163) over publish-subscribe (XEP-0060), as the OpenPGP key nodes
// (XEP-0373) use it: one item "current" a node, holding the key text in the OpenPGP namespace.
// Writing: publish (with an access model as publish-options when given), the owner's node
// configuration (access model, persistent, one item), and the read of a node's items.
// Reading: the <pubsub/> and <items/> of a reply in the PEP or pubsub namespace, else in any;
// the first <item/> with text: the trimmed text of its key element, else all its own text. The
// error condition is the child of <error/> in the stanzas namespace other than <text/>.
namespace morvex::stanzas::pubsub {

xmpp::XmlElement publishIq(const QString &id, const QString &to, const QString &node,
                           const QString &element, const QString &text,
                           const std::optional<QString> &accessModel = {});
xmpp::XmlElement configureIq(const QString &id, const QString &to, const QString &node,
                             const QString &accessModel);
xmpp::XmlElement readIq(const QString &id, const QString &to, const QString &node);

// The text of the node's item; nothing when the reply holds none with text.
std::optional<QString> itemText(const xmpp::XmlElement &reply, const QString &element);
// The IQ's error condition, or empty.
QString errorCondition(const xmpp::XmlElement &iq);

} // namespace morvex::stanzas::pubsub
