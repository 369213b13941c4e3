/*
 * Builds the request for one archive page and reads what comes back. queryIq assembles a filter
 * form and a paging set under one query element; find then picks the archived message out of each
 * result stanza, and fin reads the closing reply. To walk the archive, a caller passes an id from
 * one page as the cursor of the next query, the last id going forwards or the first going
 * backwards.
 */
#include "data/network/stanzas/archive.h"

#include "data/network/stanzas/delay.h"
#include "data/network/stanzas/forwarding.h"
#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

namespace morvex::stanzas::archive {

namespace {

constexpr QLatin1String kRsmNs {"http://jabber.org/protocol/rsm"};
constexpr QLatin1String kArchiveFormNs {"jabber:x:data"};

// A submitted form field; nothing for an empty value.
void appendArchiveFormField(xmpp::XmlElement &form, const char *name,
                            const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return;
    // The field and its value take the form's namespace; without it they would not belong to the
    // data form.
    xmpp::XmlElement field(QStringLiteral("field"), form.namespaceUri());
    field.setAttribute(QStringLiteral("var"), QLatin1String(name));
    field.appendChild(textElement(QStringLiteral("value"), form.namespaceUri(), *value));
    form.appendChild(std::move(field));
}

} // namespace

xmpp::XmlElement queryIq(const QString &iqId, const Query &query)
{
    const QString mam(ns::mam);
    const QString data(kArchiveFormNs);
    xmpp::XmlElement form(QStringLiteral("x"), data);
    form.setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
    xmpp::XmlElement formType(QStringLiteral("field"), data);
    formType.setAttribute(QStringLiteral("var"), QStringLiteral("FORM_TYPE"));
    formType.setAttribute(QStringLiteral("type"), QStringLiteral("hidden"));
    // FORM_TYPE carries the archive namespace, which tells the server how to read the other
    // fields.
    formType.appendChild(textElement(QStringLiteral("value"), data, mam));
    form.appendChild(std::move(formType));
    appendArchiveFormField(form, "start", query.start);
    appendArchiveFormField(form, "end", query.end);
    appendArchiveFormField(form, "with", query.with);

    const QString rsm(kRsmNs);
    xmpp::XmlElement set(QStringLiteral("set"), rsm);
    set.appendChild(textElement(QStringLiteral("max"), rsm, QString::number(query.max)));
    // An empty cursor means different things by direction. Backwards it still writes an empty
    // <before/>, which asks for the last page; forwards no element is written, which asks for the
    // first. With max 20, backwards and cursor "a1", the set holds
    // <max>20</max><before>a1</before>.
    if (query.backwards)
        set.appendChild(textElement(QStringLiteral("before"), rsm, query.cursor));
    else if (!query.cursor.isEmpty())
        set.appendChild(textElement(QStringLiteral("after"), rsm, query.cursor));

    xmpp::XmlElement element(QStringLiteral("query"), mam);
    element.setAttribute(QStringLiteral("queryid"), query.queryId);
    element.appendChild(std::move(form));
    element.appendChild(std::move(set));
    element.appendChild(xmpp::XmlElement(QStringLiteral("flip-page"), mam));
    return iqRequest(xmpp::Iq::Type::Set, iqId, std::nullopt, element);
}

std::optional<Result> find(const xmpp::XmlElement *stanza)
{
    const xmpp::XmlElement *result = findChild(stanza, QStringLiteral("result"), QString(ns::mam));
    if (!result)
        return std::nullopt;
    const xmpp::XmlElement *forwarded = forwarding::find(result);
    // The message pointer is borrowed, so the stanza must outlive the Result. The stamp is read
    // from the forwarding wrapper, not from the message inside it.
    return Result {attr(result, "id"), attr(result, "queryid"), forwarding::message(result),
                   delay::stampOf(forwarded)};
}

std::optional<Fin> fin(const xmpp::XmlElement *reply)
{
    const xmpp::XmlElement *element = findChild(reply, QStringLiteral("fin"), QString(ns::mam));
    if (!element)
        return std::nullopt;
    Fin out;
    out.complete = element->attribute(QStringLiteral("complete")) == QLatin1String("true");
    // Without a <set/> both ids stay empty, and there is no cursor to continue from.
    if (const xmpp::XmlElement *set = findChild(element, QStringLiteral("set"), QString(kRsmNs))) {
        out.first = set->childText(QStringLiteral("first")).trimmed();
        out.last = set->childText(QStringLiteral("last")).trimmed();
    }
    return out;
}

} // namespace morvex::stanzas::archive
