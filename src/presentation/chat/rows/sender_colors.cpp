#include "presentation/chat/rows/sender_colors.h"

#include "domain/jid_helpers.h"
#include "presentation/i18n/app_localizations.h"

#include <QHash>
#include <QLocale>

namespace morvex {

namespace {

enum class MemberTone { Blue, Teal, Orange, AccentSoft };

const QHash<QString, MemberTone> &sampleMembers()
{
    static const QHash<QString, MemberTone> table = {
        {QStringLiteral("alice"), MemberTone::Blue},
        {QStringLiteral("bob"), MemberTone::Blue},
        {QStringLiteral("carol"), MemberTone::Teal},
        {QStringLiteral("dave"), MemberTone::Teal},
        {QStringLiteral("erin"), MemberTone::Teal},
        {QStringLiteral("frank"), MemberTone::Orange},
        {QStringLiteral("grace"), MemberTone::AccentSoft},
        {QStringLiteral("heidi"), MemberTone::AccentSoft},
        {QStringLiteral("ivan"), MemberTone::AccentSoft},
    };
    return table;
}

QColor toneColor(MemberTone tone, const UlvoColors &c)
{
    switch (tone) {
    case MemberTone::Blue:
        return c.memberBlue;
    case MemberTone::Teal:
        return c.memberTeal;
    case MemberTone::Orange:
        return c.memberOrange;
    case MemberTone::AccentSoft:
        return c.accentSoft;
    }
    return c.memberBlue;
}

QDate localDate(qint64 timestampMs)
{
    return QDateTime::fromMSecsSinceEpoch(timestampMs).toLocalTime().date();
}

} // namespace

QColor incomingSenderNameColor(bool isGroup, const ChatMessage &message, const UlvoColors &c)
{
    if (message.isOutgoing)
        return c.senderName;
    if (isGroup)
        return memberColorForSender(message.fromJid, c);
    return c.heading;
}

QColor memberColorForSender(const QString &jid, const UlvoColors &c)
{
    const QString name = localpart(jid).toLower();
    const auto it = sampleMembers().constFind(name);
    if (it != sampleMembers().cend())
        return toneColor(*it, c);
    quint64 h = 0;
    for (const QChar unit : name)
        h = (h * 31 + unit.unicode()) & 0x7FFFFFFF;
    switch (h % 3) {
    case 0:
        return c.memberBlue;
    case 1:
        return c.memberTeal;
    default:
        return c.memberOrange;
    }
}

QString dayKey(qint64 timestampMs)
{
    const QDate d = localDate(timestampMs);
    return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day());
}

QString dayLabel(qint64 timestampMs, const AppLocalizations &texts, const QDateTime &now)
{
    const QDate d = localDate(timestampMs);
    const QDate today = now.toLocalTime().date();
    const qint64 days = d.daysTo(today);
    if (days == 0)
        return texts.dayToday();
    if (days == 1)
        return texts.dayYesterday();
    const QLocale locale(texts.localeName());
    const QString pattern =
        d.year() == today.year() ? QStringLiteral("d MMMM") : QStringLiteral("d MMMM yyyy");
    return locale.toString(d, pattern);
}

} // namespace morvex
