#include "xmpp/stanza.h"

namespace morvex::xmpp {

QString Stanza::lang() const
{
    return m_element.attributeNS(QStringLiteral("http://www.w3.org/XML/1998/namespace"),
                                 QStringLiteral("lang"));
}

QList<XmlElement> Stanza::extensions() const
{
    QList<XmlElement> out;
    for (const XmlElement::Child &c : m_element.children())
        if (!c.isText && c.element.namespaceUri() != kClientNs)
            out.append(c.element);
    return out;
}

QString Stanza::errorCondition() const
{
    const XmlElement err = errorElement();
    for (const XmlElement &c : err.childElements())
        if (c.namespaceUri() == kStanzasNs && c.name() != QLatin1String("text"))
            return c.name();
    return {};
}

void Stanza::setOrRemove(const QString &name, const QString &value)
{
    if (value.isEmpty())
        m_element.removeAttribute(name);
    else
        m_element.setAttribute(name, value);
}

void Stanza::setChildText(const QString &name, const QString &text)
{
    m_element.removeChildren(name, kClientNs);
    if (text.isEmpty())
        return;
    XmlElement child(name, kClientNs);
    child.setText(text);
    m_element.appendChild(child);
}

std::optional<Message> Message::fromElement(const XmlElement &e)
{
    if (!e.is(QStringLiteral("message"), kClientNs))
        return std::nullopt;
    return Message(e);
}

std::optional<Message> Message::fromXml(const QString &xml)
{
    auto e = XmlElement::parse(xml, kClientNs);
    return e ? fromElement(*e) : std::nullopt;
}

std::optional<Presence> Presence::fromElement(const XmlElement &e)
{
    if (!e.is(QStringLiteral("presence"), kClientNs))
        return std::nullopt;
    return Presence(e);
}

std::optional<Presence> Presence::fromXml(const QString &xml)
{
    auto e = XmlElement::parse(xml, kClientNs);
    return e ? fromElement(*e) : std::nullopt;
}

int Presence::priority() const
{
    bool ok = false;
    const int p = m_element.childText(QStringLiteral("priority"), kClientNs).trimmed().toInt(&ok);
    return ok ? std::clamp(p, -128, 127) : 0;
}

std::optional<Mood> Presence::mood() const
{
    const XmlElement m = m_element.firstChild(QStringLiteral("mood"), kMoodNs);
    if (m.isNull())
        return std::nullopt;
    Mood mood;
    for (const XmlElement &c : m.childElements()) {
        if (c.namespaceUri() != kMoodNs)
            continue;
        if (c.name() == QLatin1String("text"))
            mood.text = c.text();
        else if (mood.value.isEmpty())
            mood.value = c.name();
    }
    return mood;
}

void Presence::setMood(const std::optional<Mood> &mood)
{
    m_element.removeChildren(QStringLiteral("mood"), kMoodNs);
    if (!mood)
        return;
    XmlElement m(QStringLiteral("mood"), kMoodNs);
    if (!mood->value.isEmpty())
        m.appendChild(XmlElement(mood->value, kMoodNs));
    if (!mood->text.isEmpty()) {
        XmlElement t(QStringLiteral("text"), kMoodNs);
        t.setText(mood->text);
        m.appendChild(t);
    }
    m_element.appendChild(m);
}

namespace {

QString typeName(Iq::Type t)
{
    switch (t) {
    case Iq::Type::Get:
        return QStringLiteral("get");
    case Iq::Type::Set:
        return QStringLiteral("set");
    case Iq::Type::Result:
        return QStringLiteral("result");
    case Iq::Type::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("get");
}

std::optional<Iq::Type> typeFromName(const QString &s)
{
    if (s == QLatin1String("get"))
        return Iq::Type::Get;
    if (s == QLatin1String("set"))
        return Iq::Type::Set;
    if (s == QLatin1String("result"))
        return Iq::Type::Result;
    if (s == QLatin1String("error"))
        return Iq::Type::Error;
    return std::nullopt;
}

} // namespace

Iq::Iq(Type type, const QString &id, const XmlElement &payload)
    : Stanza(XmlElement(QStringLiteral("iq"), kClientNs))
{
    setType(type);
    setId(id);
    if (!payload.isNull())
        m_element.appendChild(payload);
}

std::optional<Iq> Iq::fromElement(const XmlElement &e)
{
    if (!e.is(QStringLiteral("iq"), kClientNs))
        return std::nullopt;
    if (!typeFromName(e.attribute(QStringLiteral("type"))) ||
        e.attribute(QStringLiteral("id")).isEmpty())
        return std::nullopt;
    return Iq(e);
}

std::optional<Iq> Iq::fromXml(const QString &xml)
{
    auto e = XmlElement::parse(xml, kClientNs);
    return e ? fromElement(*e) : std::nullopt;
}

Iq::Type Iq::type() const
{
    return typeFromName(typeAttribute()).value_or(Type::Get);
}

void Iq::setType(Type t)
{
    m_element.setAttribute(QStringLiteral("type"), typeName(t));
}

XmlElement Iq::payload() const
{
    for (const XmlElement::Child &c : m_element.children())
        if (!c.isText && !c.element.is(QStringLiteral("error"), kClientNs))
            return c.element;
    return {};
}

Iq Iq::resultFor(const Iq &request, const XmlElement &payload)
{
    Iq iq(Type::Result, request.id(), payload);
    iq.setTo(request.from());
    return iq;
}

Iq Iq::errorFor(const Iq &request, const QString &errorType, const QString &condition)
{
    Iq iq(Type::Error, request.id());
    iq.setTo(request.from());
    XmlElement err(QStringLiteral("error"), kClientNs);
    err.setAttribute(QStringLiteral("type"), errorType);
    err.appendChild(XmlElement(condition, kStanzasNs));
    iq.element().appendChild(err);
    return iq;
}

} // namespace morvex::xmpp
