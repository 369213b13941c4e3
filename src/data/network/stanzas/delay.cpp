/*
 * Turns the stamp of a delayed stanza into epoch milliseconds. Both element readers locate the
 * delay child with find and hand its text to parseStamp, where a missing stamp fails the pattern
 * and ends as nothing. offlineStamp first checks who wrote the delay.
 */
#include "data/network/stanzas/delay.h"

#include "data/network/stanzas/message.h"
#include "data/network/stanzas/namespaces.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace morvex::stanzas::delay {

std::optional<qint64> parseStamp(const QString &stamp)
{
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the Z, 9 to 11 the offset's
    // sign, hours and minutes. Group 7 can only follow seconds.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d\d)-(\d\d)[Tt ](\d\d):(\d\d)(?::(\d\d)(?:[.,](\d+))?)?)"
        R"(\s*(?:([Zz])|([+-])(\d\d)(?::?(\d\d))?)?\s*$)"));
    const QRegularExpressionMatch m = re.match(stamp);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // QTime refuses hour 24 and second 60, so a leap second reads as no stamp.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Microseconds from the first six fraction digits; the rest is dropped, never rounded.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    // Padding on the right keeps the place value: a fraction of 5 becomes 500000 and adds 500 ms.
    const qint64 micros = fraction.toLongLong();
    qint64 seconds;
    if (!m.captured(8).isEmpty() || !m.captured(9).isEmpty()) {
        // The clock reading is taken as UTC first; a numeric offset then corrects it below.
        seconds = QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
        if (!m.captured(9).isEmpty()) {
            const int hours = m.captured(10).toInt();
            const int minutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            const qint64 offset = hours * 3600 + minutes * 60;
            // Zones ahead of UTC are subtracted: 12:00+02:00 is 43200 - 7200 = 36000 seconds into
            // the day, 10:00 UTC. A minus sign adds instead.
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

const xmpp::XmlElement *find(const xmpp::XmlElement *element)
{
    return findChild(element, QStringLiteral("delay"), QString(ns::delay));
}

std::optional<qint64> stampOf(const xmpp::XmlElement *element)
{
    const xmpp::XmlElement *d = find(element);
    return d ? parseStamp(attr(d, "stamp").value_or(QString())) : std::nullopt;
}

std::optional<qint64> offlineStamp(const xmpp::XmlElement *stanza, const QString &ownDomain)
{
    const xmpp::XmlElement *d = find(stanza);
    if (!d)
        return std::nullopt;
    const QString from = attr(d, "from").value_or(QString());
    // Only the resource is cut off, so a user's address at the same domain still differs from
    // ownDomain and is refused.
    if (bare(from).compare(ownDomain, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return parseStamp(attr(d, "stamp").value_or(QString()));
}

} // namespace morvex::stanzas::delay
