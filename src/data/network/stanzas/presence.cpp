/*
 * Turns a status into a presence element, reads the status marks of a received presence, and
 * builds the stanzas that ask for and grant a subscription. statusPresence() and statusMarks() are
 * two ends of one format and share the two namespace constants, so names and values have to change
 * in both together. Nothing is kept between calls.
 */
#include "data/network/stanzas/presence.h"

#include "data/network/stanzas/message.h"

namespace morvex::stanzas::presence {

namespace {

const QString kStandardNs = QStringLiteral("morvex:standard");
const QString kXStatusNs = QStringLiteral("morvex:xstatus");

// Only an absent or empty string is blank; one made of spaces counts as text and is sent.
bool isBlank(const std::optional<QString> &s)
{
    return !s || s->isEmpty();
}

// The attribute of the first extension element with that name; null when the attribute or the
// element is missing.
std::optional<QString> extensionAttr(const xmpp::Presence &p, const QString &element,
                                     const QString &attribute)
{
    for (const xmpp::XmlElement &e : p.extensions()) {
        if (e.name() != element)
            continue;
        // The first element of that name decides, even when it lacks the attribute. An attribute
        // that is there but empty is returned as an empty string, not as null; statusMarks() needs
        // that difference to notice a cleared status.
        if (!e.hasAttribute(attribute))
            return std::nullopt;
        return e.attribute(attribute);
    }
    return std::nullopt;
}

} // namespace

xmpp::XmlElement statusPresence(const std::optional<QString> &show,
                                const std::optional<QString> &standardId,
                                const std::optional<QString> &statusText, bool birthday,
                                const std::optional<QString> &xstatusDesc,
                                const std::optional<QString> &xstatusId)
{
    xmpp::XmlElement presence(QStringLiteral("presence"), xmpp::kClientNs);
    if (!isBlank(show) && *show != QLatin1String("online"))
        presence.appendChild(textElement(QStringLiteral("show"), xmpp::kClientNs, *show));
    if (!isBlank(statusText))
        presence.appendChild(textElement(QStringLiteral("status"), xmpp::kClientNs, *statusText));
    if (!isBlank(standardId)) {
        xmpp::XmlElement standard(QStringLiteral("standard"), kStandardNs);
        standard.setAttribute(QStringLiteral("show"), *standardId);
        presence.appendChild(std::move(standard));
    }
    xmpp::XmlElement xstatus(QStringLiteral("xstatus"), kXStatusNs);
    // The id is tested for being there, not for being blank: an empty one still sends the mark,
    // without its id attribute, and keeps the clearing branch below from being taken.
    if (xstatusId || birthday || !isBlank(xstatusDesc)) {
        if (!isBlank(xstatusId))
            xstatus.setAttribute(QStringLiteral("id"), *xstatusId);
        if (birthday)
            xstatus.setAttribute(QStringLiteral("birthday"), QStringLiteral("true"));
        if (!isBlank(xstatusDesc))
            xstatus.setAttribute(QStringLiteral("desc"), *xstatusDesc);
        presence.appendChild(std::move(xstatus));
    } else if (!standardId && isBlank(statusText)) {
        // The show value plays no part here: "away" with everything else absent sends both <show/>
        // and the clearing mark.
        xstatus.setAttribute(QStringLiteral("clear"), QStringLiteral("true"));
        presence.appendChild(std::move(xstatus));
    }
    return presence;
}

xmpp::Presence subscribePresence(const QString &to)
{
    xmpp::Presence presence;
    presence.element().setAttribute(QStringLiteral("to"), to);
    presence.setTypeAttribute(QStringLiteral("subscribe"));
    return presence;
}

xmpp::XmlElement subscribedPresence(const QString &to)
{
    xmpp::XmlElement subscribed(QStringLiteral("presence"), xmpp::kClientNs);
    subscribed.setAttribute(QStringLiteral("to"), to);
    subscribed.setAttribute(QStringLiteral("type"), QStringLiteral("subscribed"));
    return subscribed;
}

StatusMarks statusMarks(const xmpp::Presence &p)
{
    const xmpp::XmlElement &el = p.element();
    const xmpp::XmlElement *standardEl = findChild(&el, QStringLiteral("standard"), kStandardNs);
    const xmpp::XmlElement *xstatusEl = findChild(&el, QStringLiteral("xstatus"), kXStatusNs);
    const auto extShow = extensionAttr(p, QStringLiteral("standard"), QStringLiteral("show"));
    // The fallback works attribute by attribute, so id and desc may come from two different
    // elements.
    auto xattr = [&](const QString &name) {
        const auto v = extensionAttr(p, QStringLiteral("xstatus"), name);
        return v ? v : attr(xstatusEl, name);
    };
    StatusMarks marks;
    marks.standardId = extShow ? extShow : attr(standardEl, QStringLiteral("show"));
    marks.xstatusId = xattr(QStringLiteral("id"));
    // Only the exact word "true" counts; "1", "TRUE" or a missing attribute leave the flag false.
    marks.birthday = xattr(QStringLiteral("birthday")) == QStringLiteral("true");
    marks.xstatusDesc = xattr(QStringLiteral("desc"));
    const bool clear = xattr(QStringLiteral("clear")) == QStringLiteral("true");
    // A standard mark in our namespace clears when its show is missing or empty. One found only by
    // name must have an empty show; without the attribute it says nothing.
    marks.clear =
        (standardEl && isBlank(marks.standardId)) || (extShow && extShow->isEmpty()) || clear;
    return marks;
}

} // namespace morvex::stanzas::presence
