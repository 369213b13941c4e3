/*
 * Builds the XML text of a command request and reads the answer from a parsed tree. submitForm
 * makes the form, commandIq wraps that markup in the request, and the session id of a running
 * command is passed in by the caller, as nothing is kept here between calls. On the way back,
 * iqErrorText takes the whole IQ reply, while commandStatus, fieldValues and notesText take the
 * command element inside it.
 */
#include "data/network/stanzas/adhoc.h"

#include "data/network/stanzas/message.h"

namespace morvex::stanzas::adhoc {

QString escapeText(const QString &text)
{
    QString s = xmpp::stripInvalidXmlChars(text);
    // The ampersand must go first: "<" becomes "&lt;", and replacing "&" after that would turn it
    // into "&amp;lt;".
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return s;
}

QString escapeAttr(const QString &text)
{
    QString s = escapeText(text);
    s.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    // The builders here quote with "'", but escaping both kinds lets the result stand in either.
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return s;
}

QString submitForm(const QString &formType, const Fields &fields, const MultiFields &multiFields)
{
    QString x = QStringLiteral("<x xmlns='jabber:x:data' type='submit'>");
    x += QStringLiteral("<field var='FORM_TYPE'><value>") + escapeText(formType) +
        QStringLiteral("</value></field>");
    for (const auto &[name, value] : fields) {
        x += QStringLiteral("<field var='") + escapeAttr(name) + QStringLiteral("'><value>") +
            escapeText(value) + QStringLiteral("</value></field>");
    }
    for (const auto &[name, values] : multiFields) {
        x += QStringLiteral("<field var='") + escapeAttr(name) + QStringLiteral("'>");
        // One <value> per entry inside a single field; an empty list still writes the field, with
        // no value in it.
        for (const QString &v : values)
            x += QStringLiteral("<value>") + escapeText(v) + QStringLiteral("</value>");
        x += QStringLiteral("</field>");
    }
    x += QStringLiteral("</x>");
    return x;
}

QString commandIq(const QString &id, const QString &to, const QString &from, const QString &node,
                  const QString &action, const QString &sessionId, const QString &form)
{
    QString xml = QStringLiteral("<iq type='set' id='") + escapeAttr(id) +
        QStringLiteral("' to='") + escapeAttr(to) + QStringLiteral("' from='") + escapeAttr(from) +
        QStringLiteral("'><command xmlns='http://jabber.org/protocol/commands' node='") +
        escapeAttr(node) + QStringLiteral("' action='") + escapeAttr(action) + QStringLiteral("'");
    if (!sessionId.isEmpty())
        xml += QStringLiteral(" sessionid='") + escapeAttr(sessionId) + QStringLiteral("'");
    // The form goes in as finished markup, since escaping it here would turn its tags into text.
    // Its values must therefore be escaped already, as submitForm does.
    xml += QStringLiteral(">") + form + QStringLiteral("</command></iq>");
    return xml;
}

std::optional<QString> commandStatus(const xmpp::XmlElement &command)
{
    const QString attr = command.attribute(QStringLiteral("status"));
    if (!attr.isEmpty())
        return attr;
    for (const xmpp::XmlElement &child : command.childElements()) {
        // Compares the local name only, so a <status/> in another namespace counts too.
        if (child.name() != u"status")
            continue;
        const QString text = deepText(child).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

std::optional<QString> iqErrorText(const xmpp::XmlElement &reply)
{
    const xmpp::XmlElement error = reply.firstChild(QStringLiteral("error"));
    if (error.isNull())
        return std::nullopt;
    const xmpp::XmlElement text = error.firstChild(QStringLiteral("text"));
    if (!text.isNull()) {
        const QString t = deepText(text);
        if (!t.isEmpty())
            return t;
    }
    // Reached when <text/> is missing or empty; an error with type='cancel' and no text gives
    // "cancel".
    if (error.hasAttribute(QStringLiteral("type")))
        return error.attribute(QStringLiteral("type"));
    return std::nullopt;
}

QStringList fieldValues(const xmpp::XmlElement &command, const QString &name)
{
    QStringList out;
    const xmpp::XmlElement form = command.firstChild(QStringLiteral("x"), kDataFormsNs);
    if (form.isNull())
        return out;
    // Does not stop at the first match: two fields of the same name holding "a" and "b" give both,
    // in document order.
    for (const xmpp::XmlElement &field : form.childElements(QStringLiteral("field"))) {
        if (field.attribute(QStringLiteral("var")) != name)
            continue;
        for (const xmpp::XmlElement &value : field.childElements(QStringLiteral("value"))) {
            const QString v = deepText(value).trimmed();
            if (!v.isEmpty())
                out << v;
        }
    }
    return out;
}

QString notesText(const xmpp::XmlElement &command)
{
    QStringList texts;
    for (const xmpp::XmlElement &note : command.childElements(QStringLiteral("note")))
        texts << deepText(note);
    return texts.join(QLatin1Char('\n')).trimmed();
}

} // namespace morvex::stanzas::adhoc
