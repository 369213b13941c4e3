#include "data/network/stanza_parser.h"

#include "data/network/stanza_builder.h"
#include "data/network/stanza_namespaces.h"
#include "domain/jid_helpers.h"
#include "xmpp/jid.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <limits>

namespace morvex {

namespace {

// Decryptions and copies nest; the own account could otherwise make us recurse for long.
constexpr int maxNesting = 6;

QString nsText(QLatin1String ns)
{
    return QString(ns);
}

using xmpp::XmlElement;
using xmpp::XmlParseLimits;

std::optional<QString> attr(const XmlElement *e, const QString &name)
{
    if (!e || !e->hasAttribute(name))
        return std::nullopt;
    return e->attribute(name);
}

std::optional<QString> attr(const XmlElement *e, const char *name)
{
    return attr(e, QLatin1String(name));
}

// All descendant text in document order: markup inside a body still reads as its text.
void appendDeepText(const XmlElement &e, QString &out)
{
    for (const XmlElement::Child &c : e.children()) {
        if (c.isText)
            out += c.text;
        else
            appendDeepText(c.element, out);
    }
}

QString deepText(const XmlElement &e)
{
    QString out;
    appendDeepText(e, out);
    return out;
}

QString escapeText(QStringView s)
{
    QString out = s.toString();
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

QString escapeAttribute(QStringView s)
{
    QString out = escapeText(s);
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    // Kept as written: a raw one would be normalised to a blank when read back.
    out.replace(QLatin1Char('\t'), QLatin1String("&#9;"));
    out.replace(QLatin1Char('\n'), QLatin1String("&#10;"));
    out.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    return out;
}

QStringView localName(QStringView qualified)
{
    const qsizetype colon = qualified.indexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

std::optional<QString> childId(const xmpp::XmlElement *e, const char *name, QLatin1String ns)
{
    return attr(StanzaParser::findChild(e, QLatin1String(name), nsText(ns)), "id");
}

template<typename T> std::optional<T> orElse(std::optional<T> a, std::optional<T> b)
{
    return a ? a : b;
}

std::optional<qint64> parseLong(const std::optional<QString> &s)
{
    if (!s)
        return std::nullopt;
    bool ok = false;
    const qint64 v = s->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<int> parseInt(const std::optional<QString> &s)
{
    if (!s)
        return std::nullopt;
    bool ok = false;
    const int v = s->toInt(&ok, 10);
    return ok ? std::optional<int>(v) : std::nullopt;
}

bool isEmptyText(const std::optional<QString> &s)
{
    return !s || s->isEmpty();
}

void setMedia(XmppEvent &e, const std::optional<MediaRef> &media)
{
    if (!media)
        return;
    e.mediaUrl = media->url;
    e.mediaMime = media->mime;
    e.mediaWidth = media->width;
    e.mediaHeight = media->height;
}

XmppEvent targeted(XmppEventType type, std::optional<QString> peer, std::optional<QString> target)
{
    XmppEvent e {.type = type};
    e.peer = std::move(peer);
    e.stanzaId = std::move(target);
    return e;
}

} // namespace

StanzaParser::StanzaParser(StanzaParserContext context)
    : m_ownBare(bare(context.ownBareJid)), m_ownDomain(context.ownDomain),
      m_decrypt(std::move(context.decrypt))
{
    if (m_ownDomain.isEmpty())
        m_ownDomain = domainOf(m_ownBare);
}

QString StanzaParser::bare(const QString &jid)
{
    return xmpp::Jid::normalizedBare(jid);
}

bool StanzaParser::isOwn(const QString &bareJid) const
{
    return !bareJid.isEmpty() && bareJid.compare(m_ownBare, Qt::CaseInsensitive) == 0;
}

const XmlElement *StanzaParser::findChild(const XmlElement *element, const QString &name,
                                          const std::optional<QString> &ns)
{
    if (!element)
        return nullptr;
    for (const XmlElement::Child &c : element->children()) {
        if (!c.isText && c.element.name() == name && (!ns || c.element.namespaceUri() == *ns))
            return &c.element;
    }
    return nullptr;
}

std::optional<QString> StanzaParser::body(const XmlElement *element)
{
    const XmlElement *b = findChild(element, QStringLiteral("body"));
    if (!b)
        return std::nullopt;
    return deepText(*b);
}

std::optional<QString> StanzaParser::childText(const XmlElement *element)
{
    const XmlElement *status = findChild(element, QStringLiteral("status"));
    if (!status)
        return std::nullopt;
    const QString t = deepText(*status).trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

std::optional<MediaRef> StanzaParser::findMedia(const XmlElement *element)
{
    if (!element)
        return std::nullopt;
    for (const XmlElement::Child &child : element->children()) {
        if (child.isText)
            continue;
        const XmlElement *c = &child.element;
        // Only the element's own declaration counts, never one inherited from the stanza.
        if (c->namespaceUri() != nsText(ns::media) || c->namespaceUri() == element->namespaceUri())
            continue;
        const QString name = c->name();
        if (name != QLatin1String("image") && name != QLatin1String("file"))
            continue;
        const auto url = attr(c, "url");
        if (!url)
            continue;
        return MediaRef {*url, attr(c, "mime"), parseInt(attr(c, "width")),
                         parseInt(attr(c, "height"))};
    }
    return std::nullopt;
}

std::optional<QString> StanzaParser::findChatState(const XmlElement *element)
{
    if (!element)
        return std::nullopt;
    static const QStringList states = {QStringLiteral("composing"), QStringLiteral("paused"),
                                       QStringLiteral("active"), QStringLiteral("inactive"),
                                       QStringLiteral("gone")};
    for (const XmlElement::Child &c : element->children()) {
        if (c.isText || !states.contains(c.element.name()))
            continue;
        const QString uri = c.element.namespaceUri();
        if (uri == nsText(ns::chatStates) || uri == nsText(ns::chatStatesAlt))
            return c.element.name();
    }
    return std::nullopt;
}

std::optional<QString> StanzaParser::replaceId(const xmpp::XmlElement *element)
{
    return childId(element, "replace", ns::correct);
}

std::optional<XmppEvent> StanzaParser::asEditedIfReplace(std::optional<XmppEvent> event,
                                                         const std::optional<QString> &target)
{
    if (!event || isEmptyText(target) || event->type == XmppEventType::edited)
        return event;
    XmppEvent e {.type = XmppEventType::edited};
    e.peer = event->peer;
    e.body = event->body;
    e.originId = event->originId;
    e.messageId = event->messageId;
    e.replyToId = event->replyToId;
    e.mediaUrl = event->mediaUrl;
    e.mediaMime = event->mediaMime;
    e.mediaWidth = event->mediaWidth;
    e.mediaHeight = event->mediaHeight;
    e.archiveId = event->archiveId;
    e.outgoing = event->outgoing;
    e.timestamp = event->timestamp;
    e.fromArchive = event->fromArchive;
    e.receiptRequested = event->receiptRequested;
    e.stanzaId = target;
    e.edited = true;
    return e;
}

std::optional<qint64> StanzaParser::parseStamp(const QString &stamp)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d\d)-(\d\d)[Tt ](\d\d):(\d\d)(?::(\d\d)(?:[.,](\d+))?)?)"
        R"(\s*(?:([Zz])|([+-])(\d\d)(?::?(\d\d))?)?\s*$)"));
    const QRegularExpressionMatch m = re.match(stamp);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Microseconds from the first six fraction digits; the rest is dropped, never rounded.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const qint64 micros = fraction.toLongLong();
    qint64 seconds;
    if (!m.captured(8).isEmpty() || !m.captured(9).isEmpty()) {
        seconds = QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
        if (!m.captured(9).isEmpty()) {
            const int hours = m.captured(10).toInt();
            const int minutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            const qint64 offset = hours * 3600 + minutes * 60;
            seconds -= m.captured(9) == QLatin1String("+") ? offset : -offset;
        }
    } else {
        const QDateTime local(date, time);
        if (!local.isValid())
            return std::nullopt;
        seconds = local.toSecsSinceEpoch();
    }
    // Micros are non-negative, so integer division is the floor.
    return seconds * 1000 + micros / 1000;
}

XmlElement StanzaParser::parseText(const QString &xml)
{
    XmlParseLimits limits;
    limits.maxAttributes = std::numeric_limits<int>::max();
    limits.tolerant = true;
    QString error;
    std::optional<XmlElement> root = XmlElement::parse(xml, {}, &error, limits);
    if (!root)
        throw StanzaParseError(error.toStdString());
    return std::move(*root);
}

// Copies the markup as written (prefixes included) in one pass; the elements right inside the
// payload repeat the prefix declarations of their ancestors so that they read the same alone.
QString StanzaParser::extractPayloadXml(const QString &text)
{
    struct Open {
        QString name;
        QXmlStreamAttributes attributes;
    };
    QXmlStreamReader r(text);
    r.setNamespaceProcessing(false);
    std::vector<Open> open;
    std::optional<size_t> payloadDepth; // open.size() inside the first payload
    bool payloadDone = false;
    bool tagOpen = false; // "<name attrs" written, its ">" or "/>" not yet
    bool haveRoot = false;
    QString out;
    auto writeAttribute = [&out](QStringView name, QStringView value) {
        out += QLatin1Char(' ');
        out += name;
        out += QLatin1String("=\"");
        out += escapeAttribute(value);
        out += QLatin1Char('"');
    };
    auto closeTag = [&] {
        if (tagOpen)
            out += QLatin1Char('>');
        tagOpen = false;
    };
    const XmlParseLimits limits;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::DTD:
            throw StanzaParseError("DTD not allowed");
        case QXmlStreamReader::StartElement: {
            if (int(open.size()) >= limits.maxDepth)
                throw StanzaParseError("XML nested too deeply");
            if (open.empty() && haveRoot)
                throw StanzaParseError("more than one root element");
            haveRoot = true;
            const QString name = r.qualifiedName().toString();
            const QXmlStreamAttributes attributes = r.attributes();
            if (payloadDepth && !payloadDone && open.size() >= *payloadDepth) {
                closeTag();
                out += QLatin1Char('<') + name;
                for (const QXmlStreamAttribute &a : attributes)
                    writeAttribute(a.qualifiedName(), a.value());
                if (open.size() == *payloadDepth) {
                    QStringList declared;
                    for (const QXmlStreamAttribute &a : attributes)
                        declared << a.qualifiedName().toString();
                    for (auto it = open.rbegin(); it != open.rend(); ++it) {
                        for (const QXmlStreamAttribute &a : it->attributes) {
                            const QString q = a.qualifiedName().toString();
                            if (!q.startsWith(QLatin1String("xmlns:")) || declared.contains(q))
                                continue;
                            declared << q;
                            writeAttribute(q, a.value());
                        }
                    }
                }
                tagOpen = true;
            }
            open.push_back({name, attributes});
            if (!payloadDepth && localName(name) == QLatin1String("payload"))
                payloadDepth = open.size();
            break;
        }
        case QXmlStreamReader::EndElement:
            if (open.empty())
                break;
            if (payloadDepth && !payloadDone) {
                if (open.size() == *payloadDepth) {
                    payloadDone = true;
                } else if (open.size() > *payloadDepth) {
                    if (tagOpen)
                        out += QLatin1String("/>");
                    else
                        out += QLatin1String("</") + open.back().name + QLatin1Char('>');
                    tagOpen = false;
                }
            }
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (payloadDepth && !payloadDone && open.size() > *payloadDepth) {
                closeTag();
                out += escapeText(r.text());
            }
            break;
        default:
            break;
        }
    }
    if (r.hasError())
        throw StanzaParseError(r.errorString().toStdString());
    if (!haveRoot)
        throw StanzaParseError("no root element");
    return payloadDepth ? out : text;
}

std::optional<QString> StanzaParser::serverStanzaId(const xmpp::XmlElement *stanza,
                                                    Scope scope) const
{
    if (!scope.trustStanzaId || !stanza)
        return std::nullopt;
    // Only our own server's id counts, and it is the last one: the server adds its own after
    // whatever the sender wrote, a forged one "by" us included.
    std::optional<QString> id;
    for (const XmlElement::Child &child : stanza->children()) {
        const XmlElement *c = &child.element;
        if (child.isText || c->name() != QLatin1String("stanza-id") ||
            c->namespaceUri() != nsText(ns::sid))
            continue;
        if (isOwn(bare(attr(c, "by").value_or(QString()))))
            id = attr(c, "id");
    }
    return id;
}

std::optional<qint64> StanzaParser::offlineDelay(const xmpp::XmlElement *stanza, Scope scope) const
{
    if (!scope.live || scope.depth > 0)
        return std::nullopt;
    const xmpp::XmlElement *delay = findChild(stanza, QStringLiteral("delay"), nsText(ns::delay));
    if (!delay)
        return std::nullopt;
    // Only the own server's offline store is believed; a sender can write any stamp.
    const QString from = attr(delay, "from").value_or(QString());
    if (bare(from).compare(m_ownDomain, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return parseStamp(attr(delay, "stamp").value_or(QString()));
}

QCoro::Task<std::optional<XmppEvent>> StanzaParser::fromMessage(XmlElement stanza) const
{
    co_return co_await parse(&stanza, Scope {});
}

QCoro::Task<std::optional<XmppEvent>> StanzaParser::fromMessage(QString stanzaXml) const
{
    const XmlElement root = parseText(stanzaXml);
    co_return co_await parse(&root, Scope {});
}

QCoro::Task<std::optional<XmppEvent>> StanzaParser::parse(const xmpp::XmlElement *stanza,
                                                          Scope scope) const
{
    if (scope.depth > maxNesting)
        co_return std::nullopt;
    const QString from = bare(attr(stanza, "from").value_or(QString()));
    const std::optional<QString> to = stanza->hasAttribute(QStringLiteral("to"))
        ? std::optional<QString>(bare(*attr(stanza, "to")))
        : std::nullopt;
    const std::optional<QString> ownId = attr(stanza, "id");
    const bool fromOwnAccount = from.isEmpty() || isOwn(from);

    // 1. Archive results: only from the own account.
    if (const xmpp::XmlElement *result =
            findChild(stanza, QStringLiteral("result"), nsText(ns::mam))) {
        if (!fromOwnAccount)
            co_return std::nullopt;
        auto event = co_await archived(result, scope);
        if (event) {
            event->fromArchive = true;
            if (!event->archiveId)
                event->archiveId = attr(result, "id");
            event->archiveQueryId = attr(result, "queryid");
        }
        co_return event;
    }

    // 2. Carbons: only from the own account.
    const xmpp::XmlElement *received =
        findChild(stanza, QStringLiteral("received"), nsText(ns::carbons));
    const xmpp::XmlElement *sent = findChild(stanza, QStringLiteral("sent"), nsText(ns::carbons));
    if (received || sent) {
        if (!fromOwnAccount)
            co_return std::nullopt;
        co_return co_await carbon(received ? received : sent, !received, scope);
    }

    // 3. Encrypted.
    if (findChild(stanza, QStringLiteral("openpgp"), nsText(ns::openpgp))) {
        auto event = co_await encrypted(stanza, scope);
        co_return asEditedIfReplace(std::move(event), replaceId(stanza));
    }

    // 4. Forwarded.
    if (const xmpp::XmlElement *fwd =
            findChild(stanza, QStringLiteral("forwarded"), nsText(ns::forward))) {
        if (const xmpp::XmlElement *inner = findChild(fwd, QStringLiteral("message")))
            co_return forwarded(stanza, inner, scope);
    }

    const auto originOrOwn = [&] { return orElse(childId(stanza, "origin-id", ns::sid), ownId); };

    // 5. Correction.
    if (const auto target = replaceId(stanza);
        findChild(stanza, QStringLiteral("replace"), nsText(ns::correct))) {
        XmppEvent e = targeted(XmppEventType::edited, from, target);
        e.body = body(stanza);
        e.originId = e.messageId = originOrOwn();
        e.edited = true;
        co_return e;
    }

    // 6. Retraction: the target is repeated in the origin-id.
    if (findChild(stanza, QStringLiteral("retract"), nsText(ns::retract)))
        co_return targeted(XmppEventType::retracted, from, originOrOwn());

    // 7. Conversation deletion notice.
    if (const xmpp::XmlElement *deleted = findChild(stanza, QStringLiteral("conversation-deleted"),
                                                    nsText(ns::conversationDelete))) {
        XmppEvent e {.type = XmppEventType::conversationDeleted};
        e.peer = orElse(attr(deleted, "conversation-id"), std::optional<QString>(from));
        e.originId = from;
        e.deletedAt = parseLong(attr(deleted, "deleted-at"));
        e.revision = parseLong(attr(deleted, "revision"));
        // Held by our server while we were away: when it reached the server, not when we got it.
        e.timestamp = offlineDelay(stanza, scope);
        co_return e;
    }

    // 8. Text or media.
    if (!isEmptyText(body(stanza)) || findMedia(stanza))
        co_return ordinary(stanza, scope);

    const xmpp::XmlElement *displayed =
        findChild(stanza, QStringLiteral("displayed"), nsText(ns::chatMarkers));
    const xmpp::XmlElement *receipt =
        findChild(stanza, QStringLiteral("received"), nsText(ns::receipts));

    // 9. Chat state, unless a marker or receipt rides along.
    if (const auto state = findChatState(stanza); state && !displayed && !receipt) {
        XmppEvent e {.type = XmppEventType::chatState};
        e.peer = from;
        e.body = state;
        co_return e;
    }
    // 10., 11. A displayed marker wins over a receipt.
    if (displayed)
        co_return targeted(XmppEventType::displayed, from, attr(displayed, "id"));
    if (receipt)
        co_return targeted(XmppEventType::delivered, from, attr(receipt, "id"));
    co_return std::nullopt;
}

std::optional<XmppEvent> StanzaParser::ordinary(const xmpp::XmlElement *stanza, Scope scope) const
{
    const QString from = bare(attr(stanza, "from").value_or(QString()));
    const std::optional<QString> ownId = attr(stanza, "id");
    XmppEvent e {.type = XmppEventType::message};
    e.outgoing = isOwn(from);
    e.peer = e.outgoing ? bare(attr(stanza, "to").value_or(QString())) : from;
    e.body = body(stanza);
    e.stanzaId = orElse(serverStanzaId(stanza, scope), ownId);
    e.originId = e.messageId = orElse(childId(stanza, "origin-id", ns::sid), ownId);
    e.replyToId = childId(stanza, "reply", ns::reply);
    setMedia(e, findMedia(stanza));
    e.receiptRequested = findChild(stanza, QStringLiteral("request"), nsText(ns::receipts));
    e.timestamp = offlineDelay(stanza, scope);
    return e;
}

std::optional<XmppEvent> StanzaParser::forwarded(const xmpp::XmlElement *stanza,
                                                 const xmpp::XmlElement *inner, Scope scope) const
{
    const QString comment = body(stanza).value_or(QString()).trimmed();
    const std::optional<QString> innerBody = body(inner);
    const std::optional<MediaRef> media = findMedia(inner);
    const bool innerEmpty = innerBody.value_or(QString()).trimmed().isEmpty();
    if (innerEmpty && !media && comment.isEmpty())
        return std::nullopt;

    const QString from = bare(attr(stanza, "from").value_or(QString()));
    const std::optional<QString> ownId = attr(stanza, "id");
    XmppEvent e {.type = XmppEventType::message};
    e.outgoing = isOwn(from);
    // Always the forwarder's conversation; the inner sender only names the source.
    e.peer = e.outgoing ? bare(attr(stanza, "to").value_or(QString())) : from;
    const QString source = bare(attr(inner, "from").value_or(QString()));
    if (!source.isEmpty())
        e.forwardFromName = e.forwardFromChat = localpart(source);
    e.body = comment.isEmpty() ? innerBody.value_or(QString()) : comment;
    if (!comment.isEmpty() && !innerEmpty)
        e.forwardBody = innerBody;
    // The forward's own ids: the inner ones belong to the original and would merge into it.
    e.stanzaId = orElse(serverStanzaId(stanza, scope), ownId);
    e.originId = e.messageId = orElse(childId(stanza, "origin-id", ns::sid), ownId);
    e.replyToId = childId(inner, "reply", ns::reply);
    setMedia(e, media);
    e.timestamp = offlineDelay(stanza, scope);
    return e;
}

QCoro::Task<std::optional<XmppEvent>> StanzaParser::encrypted(const xmpp::XmlElement *stanza,
                                                              Scope scope) const
{
    const xmpp::XmlElement *openpgp =
        findChild(stanza, QStringLiteral("openpgp"), nsText(ns::openpgp));
    const QString cipher = deepText(*openpgp).trimmed();
    if (cipher.isEmpty() || !m_decrypt)
        co_return std::nullopt;
    const auto fromAttr = attr(stanza, "from");
    const auto toAttr = attr(stanza, "to");
    const QString sender =
        !fromAttr.value_or(QString()).isEmpty() ? bare(*fromAttr) : toAttr.value_or(QString());
    const std::optional<QString> plain = co_await m_decrypt(cipher, sender);
    if (!plain)
        co_return std::nullopt;
    const QString payload = extractPayloadXml(*plain);
    const std::optional<QString> id =
        orElse(childId(stanza, "origin-id", ns::sid), attr(stanza, "id"));

    // The payload's children go into a stanza of their own; the addresses and ids are the
    // outer stanza's.
    XmlElement content = parseText(QLatin1String("<x>") + payload + QLatin1String("</x>"));
    std::optional<QString> target = replaceId(&content);
    XmlElement rebuilt(QStringLiteral("message"));
    rebuilt.setAttribute(QStringLiteral("type"), QStringLiteral("chat"));
    if (toAttr)
        rebuilt.setAttribute(QStringLiteral("to"), *toAttr);
    if (fromAttr)
        rebuilt.setAttribute(QStringLiteral("from"), *fromAttr);
    if (id) {
        rebuilt.setAttribute(QStringLiteral("id"), *id);
        XmlElement origin(QStringLiteral("origin-id"), nsText(ns::sid));
        origin.setAttribute(QStringLiteral("id"), *id);
        rebuilt.appendChild(std::move(origin));
    }
    for (const XmlElement::Child &c : content.children()) {
        if (c.isText)
            rebuilt.appendText(c.text);
        else
            rebuilt.appendChild(c.element);
    }

    Scope inner = scope;
    ++inner.depth;
    inner.trustStanzaId = false;
    auto event = co_await parse(&rebuilt, inner);
    if (isEmptyText(target))
        target = replaceId(stanza);
    event = asEditedIfReplace(std::move(event), target);
    if (event && event->type == XmppEventType::message && !event->timestamp)
        event->timestamp = offlineDelay(stanza, scope);
    co_return event;
}

QCoro::Task<std::optional<XmppEvent>> StanzaParser::carbon(const xmpp::XmlElement *carbonElement,
                                                           bool sent, Scope scope) const
{
    const xmpp::XmlElement *fwd =
        findChild(carbonElement, QStringLiteral("forwarded"), nsText(ns::forward));
    const xmpp::XmlElement *m = findChild(fwd, QStringLiteral("message"));
    if (!m)
        co_return std::nullopt;
    const QString peer = bare(attr(m, sent ? "to" : "from").value_or(QString()));
    const std::optional<QString> mId = attr(m, "id");
    Scope inner = scope;
    ++inner.depth;
    inner.live = false;

    if (findChild(m, QStringLiteral("openpgp"), nsText(ns::openpgp))) {
        auto event = co_await parse(m, inner);
        if (event) {
            event->outgoing = sent;
            event->peer = peer;
        }
        co_return event;
    }

    auto make = [&](XmppEventType type, std::optional<QString> target) {
        XmppEvent e = targeted(type, peer, std::move(target));
        e.outgoing = sent;
        return e;
    };
    if (const xmpp::XmlElement *r = findChild(m, QStringLiteral("retracted"), nsText(ns::retract)))
        co_return make(XmppEventType::retracted, orElse(attr(r, "id"), mId));
    if (const xmpp::XmlElement *r = findChild(m, QStringLiteral("retract"), nsText(ns::retract)))
        co_return make(XmppEventType::retracted,
                       orElse(orElse(childId(m, "origin-id", ns::sid), attr(r, "id")), mId));
    if (const xmpp::XmlElement *d =
            findChild(m, QStringLiteral("displayed"), nsText(ns::chatMarkers)))
        co_return make(XmppEventType::displayed, orElse(attr(d, "id"), mId));
    if (const xmpp::XmlElement *r = findChild(m, QStringLiteral("received"), nsText(ns::receipts)))
        co_return make(XmppEventType::delivered, orElse(attr(r, "id"), mId));

    const std::optional<QString> mBody = body(m);
    const bool hasContent = !isEmptyText(mBody) || findMedia(m);
    if (!hasContent) {
        if (const auto state = findChatState(m)) {
            XmppEvent e = make(XmppEventType::chatState, std::nullopt);
            e.body = state;
            co_return e;
        }
    }
    if (findChild(m, QStringLiteral("replace"), nsText(ns::correct))) {
        XmppEvent e = make(XmppEventType::edited, replaceId(m));
        e.body = mBody;
        e.originId = e.messageId = orElse(childId(m, "origin-id", ns::sid), mId);
        e.edited = true;
        co_return e;
    }
    if (!hasContent)
        co_return std::nullopt;
    std::optional<XmppEvent> e = ordinary(m, inner);
    e->peer = peer;
    e->outgoing = sent;
    e->timestamp.reset();
    co_return e;
}

QCoro::Task<std::optional<XmppEvent>> StanzaParser::archived(const xmpp::XmlElement *result,
                                                             Scope scope) const
{
    const xmpp::XmlElement *fwd =
        findChild(result, QStringLiteral("forwarded"), nsText(ns::forward));
    const xmpp::XmlElement *m = findChild(fwd, QStringLiteral("message"));
    if (!m)
        co_return std::nullopt;
    const xmpp::XmlElement *delay = findChild(fwd, QStringLiteral("delay"), nsText(ns::delay));
    const std::optional<qint64> stamp =
        delay ? parseStamp(attr(delay, "stamp").value_or(QString())) : std::nullopt;
    Scope inner = scope;
    ++inner.depth;
    inner.live = false;

    // The archive's own id for the result is the server's id of the message: what the copy
    // inside says may have been written by its sender.
    const std::optional<QString> resultId = attr(result, "id");
    if (findChild(m, QStringLiteral("openpgp"), nsText(ns::openpgp))) {
        auto event = co_await parse(m, inner);
        if (event) {
            if (!event->archiveId)
                event->archiveId = resultId;
            if (event->type == XmppEventType::message && !isEmptyText(resultId))
                event->stanzaId = resultId;
            event->timestamp = stamp;
        }
        co_return event;
    }

    const bool mine = isOwn(bare(attr(m, "from").value_or(QString())));
    const QString peer = bare(attr(m, mine ? "to" : "from").value_or(QString()));
    const std::optional<QString> mId = attr(m, "id");
    const std::optional<QString> stanzaId = orElse(serverStanzaId(m, inner), mId);
    const std::optional<QString> originId = orElse(childId(m, "origin-id", ns::sid), mId);

    auto make = [&](XmppEventType type, std::optional<QString> target) {
        XmppEvent e = targeted(type, peer, std::move(target));
        e.outgoing = mine;
        e.timestamp = stamp;
        return e;
    };
    if (const xmpp::XmlElement *r = findChild(m, QStringLiteral("retracted"), nsText(ns::retract)))
        co_return make(XmppEventType::retracted, orElse(attr(r, "id"), stanzaId));
    if (const xmpp::XmlElement *r = findChild(m, QStringLiteral("retract"), nsText(ns::retract)))
        co_return make(XmppEventType::retracted,
                       orElse(childId(m, "origin-id", ns::sid), attr(r, "id")));
    if (findChild(m, QStringLiteral("replace"), nsText(ns::correct))) {
        XmppEvent e = make(XmppEventType::edited, replaceId(m));
        e.body = body(m);
        e.originId = e.messageId = originId;
        e.edited = true;
        co_return e;
    }
    if (const xmpp::XmlElement *d =
            findChild(m, QStringLiteral("displayed"), nsText(ns::chatMarkers)))
        co_return make(XmppEventType::displayed, orElse(attr(d, "id"), stanzaId));
    if (const xmpp::XmlElement *r = findChild(m, QStringLiteral("received"), nsText(ns::receipts)))
        co_return make(XmppEventType::delivered, orElse(attr(r, "id"), stanzaId));

    const std::optional<QString> mBody = body(m);
    const std::optional<MediaRef> media = findMedia(m);
    if (isEmptyText(mBody) && !media)
        co_return std::nullopt;
    XmppEvent e = make(XmppEventType::message, isEmptyText(resultId) ? stanzaId : resultId);
    e.body = mBody;
    e.originId = e.messageId = originId;
    e.replyToId = childId(m, "reply", ns::reply);
    setMedia(e, media);
    e.archiveId = resultId;
    e.receiptRequested = findChild(m, QStringLiteral("request"), nsText(ns::receipts));
    co_return e;
}

} // namespace morvex
