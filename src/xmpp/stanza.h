#pragma once

#include "xmpp/xml_element.h"

#include <QString>

#include <optional>

namespace morvex::xmpp {

inline const QString kClientNs = QStringLiteral("jabber:client");
inline const QString kStanzasNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");
inline const QString kMoodNs = QStringLiteral("http://jabber.org/protocol/mood");

// Common part of message, presence and IQ stanzas: a jabber:client element with to, from, id,
// type and extension elements (children in other namespaces).
class Stanza {
public:
    const XmlElement &element() const { return m_element; }
    XmlElement &element() { return m_element; }

    QString to() const { return m_element.attribute(QStringLiteral("to")); }
    QString from() const { return m_element.attribute(QStringLiteral("from")); }
    QString id() const { return m_element.attribute(QStringLiteral("id")); }
    QString typeAttribute() const { return m_element.attribute(QStringLiteral("type")); }
    QString lang() const;
    void setTo(const QString &v) { setOrRemove(QStringLiteral("to"), v); }
    void setFrom(const QString &v) { setOrRemove(QStringLiteral("from"), v); }
    void setId(const QString &v) { setOrRemove(QStringLiteral("id"), v); }
    void setTypeAttribute(const QString &v) { setOrRemove(QStringLiteral("type"), v); }

    // Child elements outside jabber:client, in document order.
    QList<XmlElement> extensions() const;
    XmlElement extension(const QString &name, const QString &ns) const
    {
        return m_element.firstChild(name, ns);
    }
    void addExtension(const XmlElement &e) { m_element.appendChild(e); }
    // The stanza's <error/> child, null when there is none; errorCondition() is the name of the
    // defined condition inside it.
    XmlElement errorElement() const
    {
        return m_element.firstChild(QStringLiteral("error"), kClientNs);
    }
    QString errorCondition() const;

    QString toXml() const { return m_element.toString(); }

protected:
    explicit Stanza(XmlElement e) : m_element(std::move(e)) { }
    void setOrRemove(const QString &name, const QString &value);
    void setChildText(const QString &name, const QString &text);

    XmlElement m_element;
};

class Message : public Stanza {
public:
    Message() : Stanza(XmlElement(QStringLiteral("message"), kClientNs)) { }
    static std::optional<Message> fromElement(const XmlElement &e);
    static std::optional<Message> fromXml(const QString &xml);

    QString body() const { return m_element.childText(QStringLiteral("body"), kClientNs); }
    void setBody(const QString &body) { setChildText(QStringLiteral("body"), body); }
    QString subject() const { return m_element.childText(QStringLiteral("subject"), kClientNs); }
    void setSubject(const QString &s) { setChildText(QStringLiteral("subject"), s); }
    QString thread() const { return m_element.childText(QStringLiteral("thread"), kClientNs); }
    void setThread(const QString &t) { setChildText(QStringLiteral("thread"), t); }

private:
    explicit Message(XmlElement e) : Stanza(std::move(e)) { }
};

// User mood (XEP-0107): a mood value such as "happy" and an optional text.
struct Mood {
    QString value;
    QString text;
    bool operator==(const Mood &) const = default;
};

class Presence : public Stanza {
public:
    Presence() : Stanza(XmlElement(QStringLiteral("presence"), kClientNs)) { }
    static std::optional<Presence> fromElement(const XmlElement &e);
    static std::optional<Presence> fromXml(const QString &xml);

    // Empty type means available.
    bool isAvailable() const { return typeAttribute().isEmpty(); }
    QString show() const { return m_element.childText(QStringLiteral("show"), kClientNs); }
    void setShow(const QString &s) { setChildText(QStringLiteral("show"), s); }
    QString status() const { return m_element.childText(QStringLiteral("status"), kClientNs); }
    void setStatus(const QString &s) { setChildText(QStringLiteral("status"), s); }
    int priority() const;
    void setPriority(int p) { setChildText(QStringLiteral("priority"), QString::number(p)); }

    std::optional<Mood> mood() const;
    void setMood(const std::optional<Mood> &mood);

private:
    explicit Presence(XmlElement e) : Stanza(std::move(e)) { }
};

class Iq : public Stanza {
public:
    enum class Type { Get, Set, Result, Error };

    Iq(Type type, const QString &id, const XmlElement &payload = {});
    static std::optional<Iq> fromElement(const XmlElement &e);
    static std::optional<Iq> fromXml(const QString &xml);

    Type type() const;
    void setType(Type t);
    // First child element other than <error/>, null when there is none.
    XmlElement payload() const;

    // A result or error reply addressed back to request.
    static Iq resultFor(const Iq &request, const XmlElement &payload = {});
    static Iq errorFor(const Iq &request, const QString &errorType, const QString &condition);

private:
    explicit Iq(XmlElement e) : Stanza(std::move(e)) { }
};

} // namespace morvex::xmpp
