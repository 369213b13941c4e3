#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"

#include <algorithm>

namespace morvex {

QString bareJid(const QString &jid)
{
    const qsizetype slash = jid.indexOf(QLatin1Char('/'));
    return slash < 0 ? jid : jid.left(slash);
}

QString localpart(const QString &jid)
{
    if (jid.isEmpty())
        return QStringLiteral("");
    const QString bare = bareJid(jid);
    const qsizetype at = bare.indexOf(QLatin1Char('@'));
    return at < 0 ? bare : bare.left(at);
}

QString domainOf(const QString &bareJid)
{
    return bareJid.mid(bareJid.lastIndexOf(QLatin1Char('@')) + 1);
}

QString displayLabel(const std::optional<QString> &name, const QString &jid)
{
    if (name) {
        const QString trimmed = name->trimmed();
        if (!trimmed.isEmpty() && !trimmed.contains(QLatin1Char('@')))
            return trimmed;
        if (trimmed.contains(QLatin1Char('@')))
            return localpart(trimmed);
    }
    return localpart(jid);
}

bool isGroupChatJid(const QString &jid)
{
    const QString lower = jid.toLower();
    return lower.contains(QLatin1String("@conference.")) ||
        lower.contains(QLatin1String("@muc.")) || lower.startsWith(QLatin1String("conference."));
}

int compareRosterSessions(const ChatSession &a, const ChatSession &b)
{
    if (a.isOnline != b.isOnline)
        return a.isOnline ? -1 : 1;
    if (a.lastActivityAt == b.lastActivityAt)
        return 0;
    return a.lastActivityAt > b.lastActivityAt ? -1 : 1;
}

namespace {

const ChatSession &record(const ChatSession &s)
{
    return s;
}

const ChatSession &record(const std::shared_ptr<const ChatSession> &s)
{
    return *s;
}

template<typename T>
QList<T> sortRoster(const QList<T> &sessions, const std::optional<QString> &ownJid)
{
    if (sessions.isEmpty())
        return sessions;
    std::optional<T> own;
    QList<T> rest;
    rest.reserve(sessions.size());
    for (const T &s : sessions) {
        if (ownJid && record(s).remoteJid == *ownJid) {
            if (!own)
                own = s;
            continue;
        }
        rest.append(s);
    }
    if (rest.size() <= 1 && !own)
        return sessions;
    std::stable_sort(rest.begin(), rest.end(), [](const T &a, const T &b) {
        return compareRosterSessions(record(a), record(b)) < 0;
    });
    if (own)
        rest.prepend(*own);
    return rest;
}

} // namespace

QList<ChatSession> sortRosterSessions(const QList<ChatSession> &sessions,
                                      const std::optional<QString> &ownJid)
{
    return sortRoster(sessions, ownJid);
}

QList<std::shared_ptr<const ChatSession>>
sortRosterSessions(const QList<std::shared_ptr<const ChatSession>> &sessions,
                   const std::optional<QString> &ownJid)
{
    return sortRoster(sessions, ownJid);
}

QString rosterPreviewForMessage(const ChatMessage &message)
{
    const QString body = message.body.trimmed();
    // The list shows a line of it; the message keeps its whole text.
    if (!body.isEmpty())
        return boundedText(body, kRosterPreviewMax);
    if (!message.attachmentUrl || message.attachmentUrl->isEmpty())
        return QStringLiteral("");
    const std::optional<QString> &mime = message.attachmentMime;
    if (mime && mime->startsWith(QLatin1String("audio/")))
        return QStringLiteral("Voice message");
    if (mime && mime->startsWith(QLatin1String("image/")))
        return QStringLiteral("Photo");
    if (mime && mime->startsWith(QLatin1String("video/")))
        return QStringLiteral("Video");
    return QStringLiteral("Attachment");
}

} // namespace morvex
