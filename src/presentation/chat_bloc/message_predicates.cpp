/*
 * Classifies message bodies and attachments, decides whether neighbouring messages form one group,
 * and derives the labels for senders, chats and avatars. The functions work from their arguments
 * and change none of them, so they can be called in any order. Grouping builds on the voice
 * message test, and the nudge preview test builds on the nudge body test.
 */
#include "presentation/chat_bloc/message_predicates.h"

#include "domain/jid_helpers.h"
#include "domain/smiley_catalog.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QTextBoundaryFinder>

namespace morvex {

bool isNudgeBody(const QString &body)
{
    // A view: a long body is not copied to be compared with a short word.
    return QStringView(body).trimmed().compare(u"*nudge*", Qt::CaseInsensitive) == 0;
}

bool isNudgePreview(const QString &preview)
{
    if (preview.isEmpty())
        return false;
    // "*Nudge*" and " nudge " both pass, while "nudge me" fails, because the whole trimmed text is
    // compared.
    return isNudgeBody(preview) || preview.trimmed().compare(u"nudge", Qt::CaseInsensitive) == 0;
}

bool isVoiceMessage(const ChatMessage &message)
{
    return message.attachmentMime && message.attachmentMime->startsWith(u"audio/");
}

bool isSmileyOnlyBody(const QString &body)
{
    const QStringView t = QStringView(body).trimmed();
    // Only a token, colon to colon, can be a lone smiley: any other text is not searched.
    if (t.size() < 3 || !t.startsWith(u':') || !t.endsWith(u':'))
        return false;
    const QRegularExpressionMatch m = kSmileyTokenRegex().match(t);
    // The search may find a token that covers just part of the text, such as the first of two in a
    // row. The match has to reach both ends of the text to count.
    if (!m.hasMatch() || m.capturedStart() != 0 || m.capturedEnd() != t.size())
        return false;
    // Classic by index or name, or the maker's set; the pixel smileys do not count.
    const auto ref = resolveSmileyToken(m.captured(1));
    return ref && ref->set != SmileyRef::Set::Pixel;
}

bool messageBreaksGroup(const ChatMessage &a, const ChatMessage &b)
{
    if (a.isRetracted || b.isRetracted)
        return true;
    const auto isReply = [](const ChatMessage &m) {
        return m.replyToStanzaId.has_value() || m.replyToLocalId.has_value();
    };
    if (isReply(a) || isReply(b))
        return true;
    if (isVoiceMessage(a) || isVoiceMessage(b))
        return true;
    if (a.isOutgoing != b.isOutgoing)
        return true;
    // Both messages have the same direction here. Two outgoing ones stay together whatever their
    // fromJid holds; incoming ones need the same sender.
    return !a.isOutgoing && a.fromJid != b.fromJid;
}

bool messageSameGroup(const ChatMessage &a, const ChatMessage &b)
{
    return !messageBreaksGroup(a, b);
}

QString incomingSenderLabel(const QString &chatTitle, bool isGroup, const ChatMessage &message)
{
    if (message.isOutgoing)
        return QStringLiteral("you");
    if (isGroup)
        return displayLabel(std::nullopt, message.fromJid);
    return chatTitle;
}

std::optional<QString> forwardFromChatLabel(const QString &senderLabel, bool isGroup,
                                            const QString &chatTitle)
{
    if (!isGroup)
        return std::nullopt;
    if (senderLabel.trimmed().toLower() == chatTitle.trimmed().toLower())
        return std::nullopt;
    return chatTitle;
}

bool shouldShowForwardFromChat(const std::optional<QString> &sourceChat, const QString &author,
                               bool isGroup)
{
    if (!isGroup || !sourceChat)
        return false;
    // A source of blanks counts as no source, so no empty chat name is shown.
    const QString source = sourceChat->trimmed();
    return !source.isEmpty() && source.toLower() != author.trimmed().toLower();
}

QString displayNameFor(const ChatState &state, const std::optional<QString> &jid)
{
    if (!jid)
        return QString();
    if (state.ownJid && *state.ownJid == *jid)
        return QStringLiteral("Saved messages");
    // The JIDs are compared exactly, so the caller has to pass the form that the sessions store.
    for (const SessionPtr &s : state.sessions) {
        if (s->remoteJid == *jid)
            return displayLabel(s->displayName, s->remoteJid);
    }
    return localpart(*jid);
}

QString initialOf(const QString &name)
{
    const QString t = name.trimmed();
    if (t.isEmpty())
        return QStringLiteral("?");
    // Cutting at a grapheme boundary keeps a base letter with its combining marks, or a surrogate
    // pair, in one piece; taking one QChar could split it.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, t);
    const qsizetype end = graphemes.toNextBoundary();
    return t.left(end > 0 ? end : 1).toUpper();
}

} // namespace morvex
