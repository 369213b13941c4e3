/*
 * Turns one incoming XMPP message into at most one XmppEvent, or nothing when it holds nothing to
 * report. parse tries the kinds in a fixed order, wrappers first: archive results, carbons and
 * encrypted messages are unwrapped by their own methods, which may call parse again on what is
 * inside. A Scope travels down with each step and records the nesting depth, whether the stanza
 * arrived live and whether its server-assigned id may be believed. On the way back the wrapper's
 * methods overwrite the peer, direction, ids or time that the inner stanza could not know.
 */
#include "data/network/stanza_parser.h"

#include "data/network/stanzas/archive.h"
#include "data/network/stanzas/carbons.h"
#include "data/network/stanzas/chat_markers.h"
#include "data/network/stanzas/chat_states.h"
#include "data/network/stanzas/conversation_delete.h"
#include "data/network/stanzas/correction.h"
#include "data/network/stanzas/delay.h"
#include "data/network/stanzas/forwarding.h"
#include "data/network/stanzas/media.h"
#include "data/network/stanzas/openpgp.h"
#include "data/network/stanzas/receipts.h"
#include "data/network/stanzas/reply.h"
#include "data/network/stanzas/retraction.h"
#include "data/network/stanzas/stanza_ids.h"
#include "domain/jid_helpers.h"

namespace morvex {

namespace {

// Decryptions and copies nest; the own account could otherwise make us recurse for long.
constexpr int maxNesting = 6;

using xmpp::XmlElement;

// Only a missing value falls through to b; an empty string in a is present and wins.
template<typename T> std::optional<T> orElse(std::optional<T> a, std::optional<T> b)
{
    return a ? a : b;
}

// Absent and empty are treated alike, unlike in orElse.
bool isEmptyText(const std::optional<QString> &s)
{
    return !s || s->isEmpty();
}

// Without media the event's fields are left as they were.
void setMedia(XmppEvent &e, const std::optional<MediaRef> &media)
{
    if (!media)
        return;
    e.mediaUrl = media->url;
    e.mediaMime = media->mime;
    e.mediaWidth = media->width;
    e.mediaHeight = media->height;
}

// Base for events about another message: stanzaId here names the message acted on, not the stanza
// that carried the action.
XmppEvent targeted(XmppEventType type, std::optional<QString> peer, std::optional<QString> target)
{
    XmppEvent e {.type = type};
    e.peer = std::move(peer);
    e.stanzaId = std::move(target);
    return e;
}

// A message that also names a corrected message becomes the edit of that message.
std::optional<XmppEvent> asEditedIfReplace(std::optional<XmppEvent> event,
                                           const std::optional<QString> &target)
{
    // An event that is already an edit is returned untouched, so the target it found itself is not
    // replaced by an outer one.
    if (!event || isEmptyText(target) || event->type == XmppEventType::edited)
        return event;
    // Built afresh with selected fields: forward details are not carried over to the edit, while
    // ids, media, direction and time are.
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
    // Replaces the event's own stanza id: for an edit this field names the message to change,
    // while originId and messageId still name the correction.
    e.stanzaId = target;
    e.edited = true;
    return e;
}

} // namespace

// The own address is reduced to its bare form once, because every later comparison is against bare
// addresses.
StanzaParser::StanzaParser(StanzaParserContext context)
    : m_ownBare(bare(context.ownBareJid)), m_ownDomain(context.ownDomain),
      m_decrypt(std::move(context.decrypt))
{
    if (m_ownDomain.isEmpty())
        m_ownDomain = domainOf(m_ownBare);
}

QString StanzaParser::bare(const QString &jid)
{
    return stanzas::bare(jid);
}

// An empty address is not the own one here. parse handles a missing sender separately.
bool StanzaParser::isOwn(const QString &bareJid) const
{
    return !bareJid.isEmpty() && bareJid.compare(m_ownBare, Qt::CaseInsensitive) == 0;
}

// The scope decides whether the id may be read at all: inside decrypted content it was written by
// the sender and not by the server.
std::optional<QString> StanzaParser::serverStanzaId(const xmpp::XmlElement *stanza,
                                                    Scope scope) const
{
    if (!scope.trustStanzaId)
        return std::nullopt;
    return stanzas::ids::serverId(stanza, m_ownBare);
}

// Gives a time only for the outermost stanza received live. In carbons, archive results and
// decrypted content a delay element is ignored, since the wrapper is what tells the time.
std::optional<qint64> StanzaParser::offlineDelay(const xmpp::XmlElement *stanza, Scope scope) const
{
    if (!scope.live || scope.depth > 0)
        return std::nullopt;
    return stanzas::delay::offlineStamp(stanza, m_ownDomain);
}

// The stanza is taken by value and lives in the coroutine frame, so the pointer handed to parse
// stays valid across suspensions in decryption.
QCoro::Task<std::optional<XmppEvent>> StanzaParser::fromMessage(XmlElement stanza) const
{
    co_return co_await parse(&stanza, Scope {});
}

QCoro::Task<std::optional<XmppEvent>> StanzaParser::fromMessage(QString stanzaXml) const
{
    const XmlElement root = stanzas::parseText(stanzaXml);
    co_return co_await parse(&root, Scope {});
}

// The order of the checks is part of the result, as one stanza can match several: a correction
// also has a body, and would be reported as a new message if text were tested first.
QCoro::Task<std::optional<XmppEvent>> StanzaParser::parse(const xmpp::XmlElement *stanza,
                                                          Scope scope) const
{
    // Depths 0 to 6 are parsed and depth 7 gives no event. Each unwrapping adds one, so an
    // encrypted message in an archive result reaches depth 2.
    if (scope.depth > maxNesting)
        co_return std::nullopt;
    const QString from = bare(stanzas::attr(stanza, "from").value_or(QString()));
    const std::optional<QString> ownId = stanzas::attr(stanza, "id");
    // In XMPP a stanza without a sender comes from the user's own account, so it passes the same
    // test as one that names it.
    const bool fromOwnAccount = from.isEmpty() || isOwn(from);

    // 1. Archive results: only from the own account.
    if (const auto result = stanzas::archive::find(stanza)) {
        // Anyone can write a result element into a message; taking it only from the own account
        // keeps others from adding to the history.
        if (!fromOwnAccount)
            co_return std::nullopt;
        auto event = co_await archived(result->message, result->id, result->stamp, scope);
        if (event) {
            event->fromArchive = true;
            // Fills the id in for kinds that archived leaves without one, such as retractions and
            // receipts.
            if (!event->archiveId)
                event->archiveId = result->id;
            event->archiveQueryId = result->queryId;
        }
        co_return event;
    }

    // 2. Carbons: only from the own account.
    if (const auto copy = stanzas::carbons::find(stanza)) {
        // A carbon sets both peer and direction of the event, so one from another sender could put
        // words in the user's mouth.
        if (!fromOwnAccount)
            co_return std::nullopt;
        co_return co_await carbon(copy->element, copy->sent, scope);
    }

    // 3. Encrypted.
    if (stanzas::openpgp::find(stanza)) {
        auto event = co_await encrypted(stanza, scope);
        co_return asEditedIfReplace(std::move(event), stanzas::correction::targetId(stanza));
    }

    // 4. Forwarded.
    if (const xmpp::XmlElement *inner = stanzas::forwarding::message(stanza))
        co_return forwarded(stanza, inner, scope);

    // The sender's origin-id comes before the id attribute, which is used only when no origin-id
    // is present.
    const auto originOrOwn = [&] { return orElse(stanzas::ids::originId(stanza), ownId); };

    // 5. Correction.
    if (stanzas::correction::find(stanza)) {
        XmppEvent e = targeted(XmppEventType::edited, from, stanzas::correction::targetId(stanza));
        e.body = stanzas::body(stanza);
        e.originId = e.messageId = originOrOwn();
        e.edited = true;
        co_return e;
    }

    // 6. Retraction: the target is repeated in the origin-id.
    if (stanzas::retraction::retract(stanza))
        co_return targeted(XmppEventType::retracted, from, originOrOwn());

    // 7. Conversation deletion notice.
    if (const auto deleted = stanzas::conversationDelete::notice(stanza)) {
        XmppEvent e {.type = XmppEventType::conversationDeleted};
        // The notice may name the conversation; otherwise the sender's own is meant. originId
        // always keeps who sent it.
        e.peer = orElse(deleted->conversationId, std::optional<QString>(from));
        e.originId = from;
        e.deletedAt = deleted->deletedAt;
        e.revision = deleted->revision;
        // Held by our server while we were away: when it reached the server, not when we got it.
        e.timestamp = offlineDelay(stanza, scope);
        co_return e;
    }

    // 8. Text or media.
    if (!isEmptyText(stanzas::body(stanza)) || stanzas::media::find(stanza))
        co_return ordinary(stanza, scope);

    // Reached only when there is neither text nor media, so a marker or receipt attached to real
    // content does not turn that message into a status event.
    const xmpp::XmlElement *displayed = stanzas::markers::displayed(stanza);
    const xmpp::XmlElement *receipt = stanzas::receipts::received(stanza);

    // 9. Chat state, unless a marker or receipt rides along.
    if (const auto state = stanzas::chatStates::find(stanza); state && !displayed && !receipt) {
        XmppEvent e {.type = XmppEventType::chatState};
        e.peer = from;
        // The state's name travels in the body field; consumers tell it from text by the event
        // type.
        e.body = state;
        co_return e;
    }
    // 10., 11. A displayed marker wins over a receipt.
    if (displayed)
        co_return targeted(XmppEventType::displayed, from, stanzas::attr(displayed, "id"));
    if (receipt)
        co_return targeted(XmppEventType::delivered, from, stanzas::attr(receipt, "id"));
    co_return std::nullopt;
}

// Builds a message event from the stanza's own elements. Also used by carbon, which then sets
// peer, direction and time itself.
std::optional<XmppEvent> StanzaParser::ordinary(const xmpp::XmlElement *stanza, Scope scope) const
{
    const QString from = bare(stanzas::attr(stanza, "from").value_or(QString()));
    const std::optional<QString> ownId = stanzas::attr(stanza, "id");
    XmppEvent e {.type = XmppEventType::message};
    e.outgoing = isOwn(from);
    // The peer is the other side of the conversation: the addressee for a message of our own, else
    // the sender.
    e.peer = e.outgoing ? bare(stanzas::attr(stanza, "to").value_or(QString())) : from;
    e.body = stanzas::body(stanza);
    // With a server id "s1" and an id attribute "m1", stanzaId becomes "s1" while originId,
    // lacking an origin-id, becomes "m1". Without a believed server id both are "m1".
    e.stanzaId = orElse(serverStanzaId(stanza, scope), ownId);
    e.originId = e.messageId = orElse(stanzas::ids::originId(stanza), ownId);
    e.replyToId = stanzas::reply::targetId(stanza);
    setMedia(e, stanzas::media::find(stanza));
    e.receiptRequested = stanzas::receipts::requested(stanza);
    e.timestamp = offlineDelay(stanza, scope);
    return e;
}

// Reads two messages at once: the outer one gives conversation, ids and time, the inner one the
// source, media and original text.
std::optional<XmppEvent> StanzaParser::forwarded(const xmpp::XmlElement *stanza,
                                                 const xmpp::XmlElement *inner, Scope scope) const
{
    const QString comment = stanzas::body(stanza).value_or(QString()).trimmed();
    const std::optional<QString> innerBody = stanzas::body(inner);
    const std::optional<MediaRef> media = stanzas::media::find(inner);
    const bool innerEmpty = innerBody.value_or(QString()).trimmed().isEmpty();
    // A forward with no text, no media and no comment would show as an empty message, so it gives
    // no event.
    if (innerEmpty && !media && comment.isEmpty())
        return std::nullopt;

    const QString from = bare(stanzas::attr(stanza, "from").value_or(QString()));
    const std::optional<QString> ownId = stanzas::attr(stanza, "id");
    XmppEvent e {.type = XmppEventType::message};
    e.outgoing = isOwn(from);
    // Always the forwarder's conversation; the inner sender only names the source.
    e.peer = e.outgoing ? bare(stanzas::attr(stanza, "to").value_or(QString())) : from;
    const QString source = bare(stanzas::attr(inner, "from").value_or(QString()));
    if (!source.isEmpty())
        e.forwardFromName = e.forwardFromChat = localpart(source);
    // The comment takes the body when there is one. With comment "look" and inner text "hello",
    // body is "look" and forwardBody "hello"; without a comment, body is "hello" and forwardBody
    // stays unset.
    e.body = comment.isEmpty() ? innerBody.value_or(QString()) : comment;
    if (!comment.isEmpty() && !innerEmpty)
        e.forwardBody = innerBody;
    // The forward's own ids: the inner ones belong to the original and would merge into it.
    e.stanzaId = orElse(serverStanzaId(stanza, scope), ownId);
    e.originId = e.messageId = orElse(stanzas::ids::originId(stanza), ownId);
    e.replyToId = stanzas::reply::targetId(inner);
    setMedia(e, media);
    e.timestamp = offlineDelay(stanza, scope);
    return e;
}

// Decrypts, then parses the result as a stanza in its own right, so edits, retractions and
// forwards inside a payload are recognised by the same rules as clear ones.
QCoro::Task<std::optional<XmppEvent>> StanzaParser::encrypted(const xmpp::XmlElement *stanza,
                                                              Scope scope) const
{
    const QString cipher = stanzas::openpgp::cipherText(stanza);
    // Without ciphertext or a decryption callback the message is dropped, and so is one for which
    // the callback returns nothing.
    if (cipher.isEmpty() || !m_decrypt)
        co_return std::nullopt;
    const auto fromAttr = stanzas::attr(stanza, "from");
    const QString sender = !fromAttr.value_or(QString()).isEmpty()
        ? bare(*fromAttr)
        : stanzas::attr(stanza, "to").value_or(QString());
    const std::optional<QString> plain = co_await m_decrypt(cipher, sender);
    if (!plain)
        co_return std::nullopt;
    // The payload's children go into a stanza of their own; the addresses and ids are the
    // outer stanza's.
    const XmlElement rebuilt = stanzas::openpgp::decryptedStanza(stanza, *plain);
    std::optional<QString> target = stanzas::correction::targetId(&rebuilt);

    // A copy, because the outer scope is needed again below to read the outer stanza's delay.
    Scope inner = scope;
    ++inner.depth;
    inner.trustStanzaId = false;
    auto event = co_await parse(&rebuilt, inner);
    // The target inside the encrypted payload has priority; the one on the readable shell is used
    // only when the payload names none.
    if (isEmptyText(target))
        target = stanzas::correction::targetId(stanza);
    event = asEditedIfReplace(std::move(event), target);
    // The inner parse runs at a depth where offlineDelay gives nothing, so the time is taken from
    // the outer stanza. Only plain messages get it here, not edits.
    if (event && event->type == XmppEventType::message && !event->timestamp)
        event->timestamp = offlineDelay(stanza, scope);
    co_return event;
}

// Handles a copy of a message another of the account's devices sent or received. The carbon's
// direction, not the addresses inside, decides outgoing.
QCoro::Task<std::optional<XmppEvent>> StanzaParser::carbon(const xmpp::XmlElement *carbonElement,
                                                           bool sent, Scope scope) const
{
    const xmpp::XmlElement *m = stanzas::forwarding::message(carbonElement);
    if (!m)
        co_return std::nullopt;
    const QString peer = bare(stanzas::attr(m, sent ? "to" : "from").value_or(QString()));
    const std::optional<QString> mId = stanzas::attr(m, "id");
    Scope inner = scope;
    ++inner.depth;
    // The copy's delay element is not used as an offline time.
    inner.live = false;

    if (stanzas::openpgp::find(m)) {
        auto event = co_await parse(m, inner);
        if (event) {
            // Parsing saw only the copied stanza, so its idea of peer and direction is replaced by
            // the carbon's.
            event->outgoing = sent;
            event->peer = peer;
        }
        co_return event;
    }

    // Every event made from a clear carbon goes through here, except ordinary messages, to get the
    // same peer and direction.
    auto make = [&](XmppEventType type, std::optional<QString> target) {
        XmppEvent e = targeted(type, peer, std::move(target));
        e.outgoing = sent;
        return e;
    };
    if (const xmpp::XmlElement *r = stanzas::retraction::retracted(m))
        co_return make(XmppEventType::retracted, orElse(stanzas::attr(r, "id"), mId));
    // Tries the origin-id, then the id on the retract element, then the stanza's id. The origin-id
    // comes first because our own retractions repeat the target there.
    if (const xmpp::XmlElement *r = stanzas::retraction::retract(m))
        co_return make(XmppEventType::retracted,
                       orElse(orElse(stanzas::ids::originId(m), stanzas::attr(r, "id")), mId));
    if (const xmpp::XmlElement *d = stanzas::markers::displayed(m))
        co_return make(XmppEventType::displayed, orElse(stanzas::attr(d, "id"), mId));
    if (const xmpp::XmlElement *r = stanzas::receipts::received(m))
        co_return make(XmppEventType::delivered, orElse(stanzas::attr(r, "id"), mId));

    const std::optional<QString> mBody = stanzas::body(m);
    const bool hasContent = !isEmptyText(mBody) || stanzas::media::find(m);
    // Clients often attach a chat state to a message with text, so the state is reported only when
    // there is no content; otherwise it would hide the message.
    if (!hasContent) {
        if (const auto state = stanzas::chatStates::find(m)) {
            XmppEvent e = make(XmppEventType::chatState, std::nullopt);
            e.body = state;
            co_return e;
        }
    }
    // Tested before the content check, so a correction without a body still gives an edit event.
    if (stanzas::correction::find(m)) {
        XmppEvent e = make(XmppEventType::edited, stanzas::correction::targetId(m));
        e.body = mBody;
        e.originId = e.messageId = orElse(stanzas::ids::originId(m), mId);
        e.edited = true;
        co_return e;
    }
    if (!hasContent)
        co_return std::nullopt;
    // ordinary returns a value for any stanza, which is why e is used without a check. Its scope
    // still carries trustStanzaId, so a server id in the copy can be used.
    std::optional<XmppEvent> e = ordinary(m, inner);
    e->peer = peer;
    e->outgoing = sent;
    e->timestamp.reset();
    co_return e;
}

// Builds the event for one stored message. The wrapper supplies the id and time, and parse adds
// the query id afterwards.
QCoro::Task<std::optional<XmppEvent>> StanzaParser::archived(const xmpp::XmlElement *m,
                                                             std::optional<QString> resultId,
                                                             std::optional<qint64> stamp,
                                                             Scope scope) const
{
    // A result without a message inside gives nothing.
    if (!m)
        co_return std::nullopt;
    Scope inner = scope;
    ++inner.depth;
    inner.live = false;

    // The archive's own id for the result is the server's id of the message: what the copy
    // inside says may have been written by its sender.
    if (stanzas::openpgp::find(m)) {
        auto event = co_await parse(m, inner);
        if (event) {
            if (!event->archiveId)
                event->archiveId = resultId;
            // Restricted to plain messages: for an edit or retraction stanzaId names the target,
            // and the result's id would redirect it to the wrong message.
            if (event->type == XmppEventType::message && !isEmptyText(resultId))
                event->stanzaId = resultId;
            // The archive's stamp replaces whatever the inner parse found, even when the result
            // carries no stamp.
            event->timestamp = stamp;
        }
        co_return event;
    }

    // The result itself comes from the own account either way, so direction is worked out from the
    // stored message's sender.
    const bool mine = isOwn(bare(stanzas::attr(m, "from").value_or(QString())));
    const QString peer = bare(stanzas::attr(m, mine ? "to" : "from").value_or(QString()));
    const std::optional<QString> mId = stanzas::attr(m, "id");
    const std::optional<QString> stanzaId = orElse(serverStanzaId(m, inner), mId);
    const std::optional<QString> originId = orElse(stanzas::ids::originId(m), mId);

    auto make = [&](XmppEventType type, std::optional<QString> target) {
        XmppEvent e = targeted(type, peer, std::move(target));
        e.outgoing = mine;
        e.timestamp = stamp;
        return e;
    };
    if (const xmpp::XmlElement *r = stanzas::retraction::retracted(m))
        co_return make(XmppEventType::retracted, orElse(stanzas::attr(r, "id"), stanzaId));
    if (const xmpp::XmlElement *r = stanzas::retraction::retract(m))
        co_return make(XmppEventType::retracted,
                       orElse(stanzas::ids::originId(m), stanzas::attr(r, "id")));
    // Tested before the body is read as text, or each stored correction would appear as a second
    // message.
    if (stanzas::correction::find(m)) {
        XmppEvent e = make(XmppEventType::edited, stanzas::correction::targetId(m));
        e.body = stanzas::body(m);
        e.originId = e.messageId = originId;
        e.edited = true;
        co_return e;
    }
    if (const xmpp::XmlElement *d = stanzas::markers::displayed(m))
        co_return make(XmppEventType::displayed, orElse(stanzas::attr(d, "id"), stanzaId));
    if (const xmpp::XmlElement *r = stanzas::receipts::received(m))
        co_return make(XmppEventType::delivered, orElse(stanzas::attr(r, "id"), stanzaId));

    const std::optional<QString> mBody = stanzas::body(m);
    const std::optional<MediaRef> media = stanzas::media::find(m);
    // A stored stanza with only a chat state ends here: it described a passing moment and gives no
    // event.
    if (isEmptyText(mBody) && !media)
        co_return std::nullopt;
    // The result id is preferred for stanzaId. With result id "a7" and stanza id "m1", stanzaId
    // and archiveId are "a7" and originId is "m1" when no origin-id is present; with an empty
    // result id, stanzaId falls back to the message's own.
    XmppEvent e = make(XmppEventType::message, isEmptyText(resultId) ? stanzaId : resultId);
    e.body = mBody;
    e.originId = e.messageId = originId;
    e.replyToId = stanzas::reply::targetId(m);
    setMedia(e, media);
    e.archiveId = resultId;
    e.receiptRequested = stanzas::receipts::requested(m);
    co_return e;
}

} // namespace morvex
