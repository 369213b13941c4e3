/*
 * Builds the requests that publish, configure and read a node, and picks the text or the error out
 * of an answer. Each request is put together from the inside out, every finished element being
 * moved into its parent, and iqRequest() makes the IQ around the result. publishIq() and
 * configureIq() send their settings as a data form from submitForm(). On the reading side,
 * childIn() lets itemText() accept answers in an unexpected namespace.
 */
#include "data/network/stanzas/pubsub.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

#include <QList>

#include <utility>

namespace morvex::stanzas::pubsub {

namespace {

const QString kPubsubNs = QStringLiteral("http://jabber.org/protocol/pubsub");
// configureIq() has to use the owner namespace for both <pubsub/> and <configure/>, since node
// configuration belongs to the owner's part of the protocol; publishing and reading use the plain
// one.
const QString kPubsubOwnerNs = QStringLiteral("http://jabber.org/protocol/pubsub#owner");
const QString kPepNs = QStringLiteral("urn:xmpp:pep:0");
const QString kStanzasNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");

// First child by name in the first namespace that has one, else in any namespace.
const xmpp::XmlElement *childIn(const xmpp::XmlElement &parent, const QString &name,
                                std::initializer_list<QString> namespaces)
{
    // The order of the list decides, not the order in the document: with the PEP namespace listed
    // first, a PEP child wins even over a pubsub child standing before it.
    for (const QString &ns : namespaces)
        if (const xmpp::XmlElement *c = findChild(&parent, name, ns))
            return c;
    return findChild(&parent, name);
}

// Makes a filled-in data form. The hidden FORM_TYPE field says which set of options the other
// fields belong to; these follow in the given order, each with one value and no type.
xmpp::XmlElement submitForm(const QString &formType,
                            const QList<std::pair<QString, QString>> &fields)
{
    const QString ns = QStringLiteral("jabber:x:data");
    auto field = [&ns](const QString &var, const QString &value) {
        xmpp::XmlElement f(QStringLiteral("field"), ns);
        f.setAttribute(QStringLiteral("var"), var);
        f.appendChild(textElement(QStringLiteral("value"), ns, value));
        return f;
    };
    xmpp::XmlElement x(QStringLiteral("x"), ns);
    x.setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
    xmpp::XmlElement formTypeField = field(QStringLiteral("FORM_TYPE"), formType);
    formTypeField.setAttribute(QStringLiteral("type"), QStringLiteral("hidden"));
    x.appendChild(std::move(formTypeField));
    for (const auto &[var, value] : fields)
        x.appendChild(field(var, value));
    return x;
}

} // namespace

xmpp::XmlElement publishIq(const QString &id, const QString &to, const QString &node,
                           const QString &element, const QString &text,
                           const std::optional<QString> &accessModel)
{
    xmpp::XmlElement item(QStringLiteral("item"), kPubsubNs);
    // The fixed id makes a later publish replace the item instead of adding a second one.
    item.setAttribute(QStringLiteral("id"), QStringLiteral("current"));
    item.appendChild(textElement(element, QString(ns::openpgp), text));
    xmpp::XmlElement publish(QStringLiteral("publish"), kPubsubNs);
    publish.setAttribute(QStringLiteral("node"), node);
    publish.appendChild(std::move(item));
    xmpp::XmlElement pubsub(QStringLiteral("pubsub"), kPubsubNs);
    pubsub.appendChild(std::move(publish));
    // Only an absent model leaves the options out; an empty string would be sent as the value.
    if (accessModel) {
        xmpp::XmlElement options(QStringLiteral("publish-options"), kPubsubNs);
        options.appendChild(
            submitForm(QStringLiteral("http://jabber.org/protocol/pubsub#publish-options"),
                       {{QStringLiteral("pubsub#access_model"), *accessModel}}));
        pubsub.appendChild(std::move(options));
    }
    return iqRequest(xmpp::Iq::Type::Set, id, to, pubsub);
}

xmpp::XmlElement configureIq(const QString &id, const QString &to, const QString &node,
                             const QString &accessModel)
{
    xmpp::XmlElement configure(QStringLiteral("configure"), kPubsubOwnerNs);
    configure.setAttribute(QStringLiteral("node"), node);
    // The two "1" values differ in kind: persist_items is a boolean, max_items a count. One item
    // is enough because publishIq() always uses the same item id.
    configure.appendChild(
        submitForm(QStringLiteral("http://jabber.org/protocol/pubsub#node_config"),
                   {{QStringLiteral("pubsub#access_model"), accessModel},
                    {QStringLiteral("pubsub#persist_items"), QStringLiteral("1")},
                    {QStringLiteral("pubsub#max_items"), QStringLiteral("1")}}));
    xmpp::XmlElement pubsub(QStringLiteral("pubsub"), kPubsubOwnerNs);
    pubsub.appendChild(std::move(configure));
    return iqRequest(xmpp::Iq::Type::Set, id, to, pubsub);
}

xmpp::XmlElement readIq(const QString &id, const QString &to, const QString &node)
{
    xmpp::XmlElement items(QStringLiteral("items"), kPubsubNs);
    items.setAttribute(QStringLiteral("node"), node);
    xmpp::XmlElement pubsub(QStringLiteral("pubsub"), kPubsubNs);
    pubsub.appendChild(std::move(items));
    return iqRequest(xmpp::Iq::Type::Get, id, to, pubsub);
}

std::optional<QString> itemText(const xmpp::XmlElement &reply, const QString &element)
{
    const xmpp::XmlElement *pubsub = childIn(reply, QStringLiteral("pubsub"), {kPepNs, kPubsubNs});
    if (!pubsub)
        return std::nullopt;
    const xmpp::XmlElement *items = childIn(*pubsub, QStringLiteral("items"), {kPepNs, kPubsubNs});
    if (!items)
        return std::nullopt;
    for (const xmpp::XmlElement &item : items->childElements()) {
        if (item.name() != QLatin1String("item"))
            continue;
        // The OpenPGP namespace is only preferred here, as childIn() falls back to any other. A
        // key element with nothing but blanks does not end the search: the item's whole text is
        // tried next, then the following item. With a blank first item and " abc " in the second,
        // the result is "abc".
        if (const xmpp::XmlElement *key = childIn(item, element, {QString(ns::openpgp)})) {
            const QString text = deepText(*key).trimmed();
            if (!text.isEmpty())
                return text;
        }
        const QString own = deepText(item).trimmed();
        if (!own.isEmpty())
            return own;
    }
    return std::nullopt;
}

// For an <error/> holding <text/> and <item-not-found/>, both in the stanzas namespace, this gives
// "item-not-found". Conditions in other namespaces are passed over. An empty result also comes
// from an error without a known condition, so it does not prove success.
QString errorCondition(const xmpp::XmlElement &iq)
{
    const xmpp::XmlElement *error = findChild(&iq, QStringLiteral("error"));
    if (!error)
        return {};
    for (const xmpp::XmlElement &c : error->childElements())
        if (c.namespaceUri() == kStanzasNs && c.name() != QLatin1String("text"))
            return c.name();
    return {};
}

} // namespace morvex::stanzas::pubsub
