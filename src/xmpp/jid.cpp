/*
 * Turns address text into prepared parts and joins them again into bare and full forms.
 * Jid::parse() cuts the text at its separators and gives each piece to the prepare function for
 * its part, which normalises first and checks the result afterwards; one refused piece refuses the
 * whole address. The static helpers go through parse(), and withResource() through the same
 * resource check, so the parts stored here are already normalised and can be compared as they
 * stand.
 */
#include "xmpp/jid.h"

#include <QList>

namespace morvex::xmpp {

namespace {

// Applies to each part by itself, in UTF-8 bytes after normalisation: 600 Cyrillic letters take
// 1200 bytes and are refused.
constexpr qsizetype kMaxPartBytes = 1023;

bool hasControlOrSpace(const QString &s)
{
    for (const QChar c : s)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.isNonCharacter() ||
            c.category() == QChar::Other_Surrogate)
            return true;
    return false;
}

// NFKC, then case folding when fold: printable ASCII (what addresses almost always are) comes out
// as it went in but for its letters' case, so it skips both. Sets utf8Size.
QString normalizedPart(const QString &raw, bool fold, qsizetype *utf8Size)
{
    bool ascii = true;
    bool upper = false;
    for (const QChar c : raw) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        upper = upper || (u >= 'A' && u <= 'Z');
    }
    // An ASCII character is one byte in UTF-8, so the length serves as the byte count without
    // encoding.
    if (ascii) {
        *utf8Size = raw.size();
        return fold && upper ? raw.toLower() : raw;
    }
    QString s = raw.normalized(QString::NormalizationForm_KC);
    if (fold)
        s = s.toCaseFolded();
    *utf8Size = s.toUtf8().size();
    return s;
}

std::optional<QString> prepareLocal(const QString &raw)
{
    qsizetype bytes = 0;
    const QString s = normalizedPart(raw, true, &bytes);
    if (s.isEmpty() || bytes > kMaxPartBytes || hasControlOrSpace(s))
        return std::nullopt;
    // Looked for after NFKC, which can produce these characters: a fullwidth U+FF20 has become "@"
    // by now and is refused.
    static const QString forbidden = QStringLiteral("\"&'/:<>@");
    for (const QChar c : s)
        if (forbidden.contains(c))
            return std::nullopt;
    return s;
}

std::optional<QString> prepareDomain(const QString &raw)
{
    qsizetype bytes = 0;
    QString s = normalizedPart(raw, true, &bytes);
    // One trailing dot goes before the checks, so "example.org." and "example.org" give the same
    // domain. The dot was one byte, hence the count drops by one.
    if (s.endsWith(QLatin1Char('.'))) {
        s.chop(1);
        --bytes;
    }
    if (s.isEmpty() || bytes > kMaxPartBytes || hasControlOrSpace(s))
        return std::nullopt;
    if (s.startsWith(QLatin1Char('['))) {
        // IPv6 literal.
        if (!s.endsWith(QLatin1Char(']')) || s.size() < 3)
            return std::nullopt;
        for (const QChar c : QStringView(s).mid(1, s.size() - 2))
            if (!(c.isDigit() || (c.toLatin1() >= 'a' && c.toLatin1() <= 'f') ||
                  c == QLatin1Char(':') || c == QLatin1Char('.')))
                return std::nullopt;
        return s;
    }
    static const QString forbidden = QStringLiteral("\"&'/:<>@[]\\");
    for (const QChar c : s)
        if (forbidden.contains(c))
            return std::nullopt;
    // split() keeps empty pieces, so "a..b" and ".a" are refused here.
    for (const QStringView label : QStringView(s).split(QLatin1Char('.')))
        if (label.isEmpty() || label.size() > 63)
            return std::nullopt;
    return s;
}

// Unlike the other two parts, a resource keeps its case and may contain spaces, "/" and "@".
std::optional<QString> prepareResource(const QString &raw)
{
    qsizetype bytes = 0;
    const QString s = normalizedPart(raw, false, &bytes);
    if (s.isEmpty() || bytes > kMaxPartBytes)
        return std::nullopt;
    for (const QChar c : s)
        if (c.category() == QChar::Other_Control || c.isNonCharacter() ||
            c.category() == QChar::Other_Surrogate)
            return std::nullopt;
    return s;
}

} // namespace

std::optional<Jid> Jid::parse(const QString &text)
{
    QString rest = text;
    Jid jid;
    // The resource is cut off at the first "/" before "@" is looked for, since it may hold both:
    // "a@b/c@d/e" gives local "a", domain "b" and resource "c@d/e".
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        auto res = prepareResource(rest.mid(slash + 1));
        if (!res)
            return std::nullopt;
        jid.m_resource = *res;
        rest.truncate(slash);
    }
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        auto local = prepareLocal(rest.left(at));
        if (!local)
            return std::nullopt;
        jid.m_local = *local;
        rest = rest.mid(at + 1);
    }
    auto domain = prepareDomain(rest);
    if (!domain)
        return std::nullopt;
    jid.m_domain = *domain;
    return jid;
}

QString Jid::bareOf(const QString &text)
{
    const auto jid = parse(text);
    return jid ? jid->bare() : QString();
}

QString Jid::normalizedBare(const QString &text)
{
    if (text.isEmpty())
        return text;
    if (const QString prepared = bareOf(text); !prepared.isEmpty())
        return prepared;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.left(slash);
}

QString Jid::bare() const
{
    if (m_local.isEmpty())
        return m_domain;
    return m_local + QLatin1Char('@') + m_domain;
}

QString Jid::full() const
{
    // No "/" is written without a resource, because parse() refuses an empty one.
    if (m_resource.isEmpty())
        return bare();
    return bare() + QLatin1Char('/') + m_resource;
}

Jid Jid::bareJid() const
{
    Jid j = *this;
    j.m_resource.clear();
    return j;
}

Jid Jid::withResource(const QString &resource) const
{
    auto res = prepareResource(resource);
    // An empty resource is refused too; bareJid() is the way to drop one.
    if (!res || isNull())
        return {};
    Jid j = *this;
    j.m_resource = *res;
    return j;
}

} // namespace morvex::xmpp
