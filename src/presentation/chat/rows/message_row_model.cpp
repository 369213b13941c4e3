/*
 * Turns a chat message into plain values that the row's layout and painter read: flags, texts, a
 * delivery mark, a time text and width metrics. messageRowFactsFor() runs the message predicates,
 * and deriveMessageRowContent() combines its result with the message to decide which parts the row
 * shows and with what text. Quotes and forward panels are built apart from that, from the same
 * message. The functions keep no state of their own, so a changed message or window width means
 * calling them again.
 */
#include "presentation/chat/rows/message_row_model.h"

#include "domain/attachment_predicates.h"
#include "domain/text_bounds.h"
#include "presentation/chat/media/ulvo_media_album_group.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat/rows/message_text_layout.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/theme/ulvo_layout.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace morvex {

// The flags come first because the later ones build on them, then the texts are chosen, and
// clamping comes last. Clamping sooner would make the URL comparison and the caption choice work
// on shortened text.
MessageRowContent deriveMessageRowContent(const ChatMessage &m, const MessageRowFacts &facts,
                                          bool exiting)
{
    MessageRowContent c;
    const QString body = m.body.trimmed();
    c.outgoing = m.isOutgoing;
    c.retracted = m.isRetracted;
    c.voice = facts.voice;
    // An empty attachment URL counts as none, as in the row height estimate.
    c.hasAttachment = m.attachmentUrl && !m.attachmentUrl->isEmpty();
    c.images = facts.images;
    c.hasAlbum = !c.images.isEmpty();
    c.video = c.hasAttachment && facts.video;
    c.nudge = !c.retracted && facts.nudge;
    c.smileyOnly = !c.hasAttachment && !c.nudge && !c.retracted && facts.smileyOnly;
    c.albumOnly = c.hasAlbum && body.isEmpty() && !c.retracted;
    // The special forms exclude each other in order: a retracted message is never a nudge, and
    // neither of them is smiley-only. A message that is none of the three gets the framed bubble.
    c.bubble = !(c.retracted || c.nudge || c.smileyOnly);
    c.outgoingBubble = c.bubble && c.outgoing;
    c.shrinkWrap =
        !(c.hasAlbum || c.video || c.voice || c.hasAttachment || c.nudge) && !c.retracted;
    c.showHeader = !c.retracted && !c.nudge;
    c.senderLabel = facts.senderLabel;
    c.forwarded = m.forwardFromName.has_value();
    // A forward whose author name is present but empty still counts as forwarded for the texts
    // below; it just has no panel.
    c.showForwardPanel = c.forwarded && !c.retracted && !m.forwardFromName->isEmpty();
    c.showActions = !exiting && !c.retracted;
    c.showEditedMark = m.isEdited && !c.forwarded;

    const QString forwardBody = m.forwardBody ? m.forwardBody->trimmed() : QString();
    // The body of a forward is a comment only when there is something else for it to comment on.
    // With body "look" and forwarded text "hi", the comment is "look" and the main text "hi"; with
    // no forwarded text and no media, "look" is itself the main text.
    if (c.forwarded && !body.isEmpty() &&
        (!forwardBody.isEmpty() || c.voice || c.hasAttachment || c.hasAlbum))
        c.forwardComment = body;

    if (!c.forwarded)
        c.mainText = m.body;
    else if (m.forwardBody)
        c.mainText = forwardBody;
    else
        c.mainText = c.forwardComment ? QString() : body;

    // The forwarded text wins as the album's caption. The body serves only while it is not already
    // shown as the comment, so it never appears twice.
    if (!forwardBody.isEmpty())
        c.albumCaption = forwardBody;
    else if ((!c.forwarded || !c.forwardComment) && !body.isEmpty())
        c.albumCaption = body;
    if (c.video && !QStringView(c.mainText).trimmed().isEmpty())
        c.videoCaption = c.mainText.trimmed();

    const QString url = c.hasAttachment ? m.attachmentUrl->trimmed() : QString();
    // A body that merely repeats the attachment's URL is not shown as text. Both sides are
    // trimmed, so surrounding blanks do not defeat the comparison.
    const bool duplicatesUrl = !url.isEmpty() && body == url;
    c.showMainText = !c.nudge && !c.hasAlbum && !c.voice && !c.video && !duplicatesUrl &&
        !QStringView(c.mainText).trimmed().isEmpty();

    // A long text is shown clamped; the whole of it opens in the reader.
    if (auto cut = clampedListText(c.mainText)) {
        // The exchange stores the short text in mainText and hands the whole one to mainTextFull,
        // so a set mainTextFull also tells that the text was clamped.
        c.mainTextFull = std::exchange(c.mainText, *cut);
    }
    if (c.forwardComment) {
        if (auto cut = clampedListText(*c.forwardComment))
            c.forwardCommentFull = std::exchange(*c.forwardComment, *cut);
    }
    // Captions are shortened in place, without a whole text of their own beside them.
    for (std::optional<QString> *caption : {&c.albumCaption, &c.videoCaption}) {
        if (*caption) {
            if (auto cut = clampedListText(**caption))
                *caption = *cut;
        }
    }
    return c;
}

// The line limit is checked first and the character limit only when it did not cut. lines starts
// at 1, so the 16th line break raises it to 17 and the cut falls on that break, leaving 16 lines.
// A text of exactly 1200 characters within the line limit gives none.
std::optional<QString> clampedListText(const QString &text)
{
    qsizetype cut = -1;
    int lines = 1;
    const qsizetype scan = std::min(text.size(), kClampedChars);
    for (qsizetype i = 0; i < scan; ++i) {
        if (text[i] == QLatin1Char('\n') && ++lines > kClampedLines) {
            cut = i;
            break;
        }
    }
    const bool byLines = cut >= 0;
    if (!byLines) {
        if (text.size() <= kClampedChars)
            return std::nullopt;
        // Room for the ellipsis: a clamped text is short enough to be shown whole.
        cut = kClampedChars - 1;
    }
    QString head = boundedText(text, cut);
    // Only the last 40 characters of the head are searched, so a long unbroken word is cut in the
    // middle rather than losing much text. A cut by lines already ends at a line break and needs
    // no search.
    if (!byLines) {
        // End at a word when one ends near the cut.
        for (qsizetype i = head.size() - 1; i > 0 && i >= head.size() - 40; --i) {
            if (head[i].isSpace()) {
                head.truncate(i);
                break;
            }
        }
    }
    // The ellipsis attaches to the last visible character. A head of nothing but white space
    // shrinks to the ellipsis alone.
    while (!head.isEmpty() && head.back().isSpace())
        head.chop(1);
    return head + QStringLiteral("\u2026");
}

DeliveryMark deliveryMarkFor(const ChatMessage &m)
{
    if (!m.isOutgoing)
        return DeliveryMark::None;
    // Status 3 must be tested before the range below, which would otherwise take it for a double
    // check.
    if (m.deliveryStatus == 3)
        return DeliveryMark::Retry;
    if (m.deliveryStatus >= 2)
        return DeliveryMark::DoubleCheck;
    return DeliveryMark::Check;
}

// Both fields are padded to two digits, so five past nine gives "09:05" whatever the locale.
QString formatMessageTime(qint64 timestampMs)
{
    const QTime t = QDateTime::fromMSecsSinceEpoch(timestampMs).toLocalTime().time();
    return QStringLiteral("%1:%2")
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QMarginsF MessageRowMetrics::insets(bool groupStart, bool grouped) const
{
    return UlvoLayout::msgRowInsets(groupStart, grouped, width);
}

qreal MessageRowMetrics::targetWidth(qreal available, bool outgoing) const
{
    qreal target;
    if (phonePanels)
        target = bubbleLimit(outgoing);
    else
        target = outgoing ? 0.82 * available : available;
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. With
    // 500 available, an outgoing desktop row gets 410, and a phone limit of 520 is cut to 500.
    return std::clamp(target, 0.0, std::max<qreal>(0, available));
}

MessageRowMetrics MessageRowMetrics::of(const ScreenMetrics &screen)
{
    MessageRowMetrics m;
    m.width = screen.width;
    m.phonePanels = UlvoLayout::phoneChatInsetPanels(screen);
    m.groupStartMargin = UlvoLayout::msgRowGroupStartMargin(screen.width);
    m.hoverReserve = UlvoLayout::msgHoverReserve(screen.width);
    // Without phone panels the limits keep the defaults from the struct, and targetWidth() does
    // not read the bubble limits at all.
    if (m.phonePanels) {
        m.bubbleLimitOwn = UlvoLayout::phoneMsgBubbleMaxWidth(screen, true);
        m.bubbleLimitPeer = UlvoLayout::phoneMsgBubbleMaxWidth(screen, false);
        m.mediaLimit = UlvoLayout::phoneMediaMaxWidth(screen);
    }
    return m;
}

QMarginsF bubblePadding(const MessageRowContent &c, bool grouped)
{
    if (c.bubble) {
        if (c.hasAlbum)
            return QMarginsF(4, 4, 4, 4);
        return QMarginsF(10, grouped ? 4 : 6, 10, 8);
    }
    if (c.smileyOnly)
        return QMarginsF(4, 2, 4, 2);
    // Nudges and retracted messages have no padding here.
    return {};
}

qreal stripDyForOpen(bool isNewest, bool rowLaidOut, qreal rowTopInWindow, qreal listBottom)
{
    if (!isNewest)
        return 4;
    if (!rowLaidOut)
        return -24;
    // With the row's top at 700 and the list's bottom at 740, the strip would end at 756, 24 below
    // the allowed 732. The offset becomes 4 - 24 = -20, which puts its bottom at exactly 732.
    const qreal overflow = rowTopInWindow + 4 + 52 - (listBottom - 8);
    return overflow > 0 ? 4 - overflow : 4;
}

} // namespace morvex

// --- Row facts, quotes and forward panels -------------------------------------------------------

namespace morvex {

namespace {

// Whether the lone token of a smiley-only body can be drawn; until its picture is at hand the
// message stays a text in a bubble.
bool loneSmileyHasPicture(const QString &body)
{
    const QRegularExpressionMatch match = kSmileyTokenRegex().match(body.trimmed());
    if (!match.hasMatch())
        return false;
    const std::optional<SmileyRef> ref = resolveSmileyToken(match.captured(1));
    return ref && smileyHasPicture(*ref);
}

// A single picture or the entries of an album message.
QStringList imagesOf(const ChatMessage &m)
{
    return imageUrlsFromMessage(m);
}

} // namespace

MessageRowFacts messageRowFactsFor(const ChatMessage &m, const QStringList &albumUrls,
                                   const QString &chatTitle, bool isGroup)
{
    MessageRowFacts f;
    f.voice = isVoiceMessage(m);
    f.video = isVideoAttachment(m.attachmentUrl, m.attachmentMime);
    f.nudge = !m.isRetracted && isNudgeBody(m.body);
    f.smileyOnly = isSmileyOnlyBody(m.body) && loneSmileyHasPicture(m.body);
    // The album collected for the row takes precedence; the message's own images count only when
    // that list is empty.
    f.images = albumUrls.isEmpty() ? imagesOf(m) : albumUrls;
    f.senderLabel = inertBidiText(incomingSenderLabel(chatTitle, isGroup, m));
    return f;
}

std::optional<ReplyQuote> replyQuoteFor(const ChatMessage &m, const MessageIdIndex *index,
                                        const QString &chatTitle, bool isGroup)
{
    if (!index)
        return std::nullopt;
    // The stanza id is preferred and the local id is used only when the first is missing or empty.
    // A stanza id that is not in the index gives no quote; the local id is not tried then.
    QString ref;
    if (m.replyToStanzaId && !m.replyToStanzaId->isEmpty())
        ref = *m.replyToStanzaId;
    else if (m.replyToLocalId && !m.replyToLocalId->isEmpty())
        ref = *m.replyToLocalId;
    if (ref.isEmpty())
        return std::nullopt;
    const auto quoted = index->find(ref);
    if (!quoted || quoted->isRetracted)
        return std::nullopt;
    // The quote shows one line of the body: a long body is not measured whole.
    return ReplyQuote {inertBidiText(incomingSenderLabel(chatTitle, isGroup, *quoted)),
                       inertBidiText(boundedText(quoted->body, kQuoteBodyMax))};
}

// Retraction is not checked here, so a retracted forward still yields a panel.
// MessageRowContent::showForwardPanel is the flag that also rules out retracted messages.
std::optional<ForwardPanel> forwardPanelFor(const ChatMessage &m, bool isGroup)
{
    if (!m.forwardFromName || m.forwardFromName->isEmpty())
        return std::nullopt;
    ForwardPanel p;
    p.author = inertBidiText(*m.forwardFromName);
    if (shouldShowForwardFromChat(m.forwardFromChat, *m.forwardFromName, isGroup))
        p.sourceChat = inertBidiText(*m.forwardFromChat);
    return p;
}

} // namespace morvex
