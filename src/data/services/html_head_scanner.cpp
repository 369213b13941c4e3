#include "data/services/html_head_scanner.h"

namespace morvex {

namespace {

bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isTagNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiLetter(c) || (u >= '0' && u <= '9') || u == '-' || u == ':' || u == '_';
}

// Whether text at `at` starts with the lower-case ASCII word, without regard to case.
bool startsWithAt(QStringView text, qsizetype at, QLatin1StringView word)
{
    if (at < 0 || text.size() - at < word.size())
        return false;
    return text.mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

struct Attribute {
    QStringView name;
    QStringView value;
    bool quoted = false;
};

// Reads one tag's attributes from i (just after its name) up to and including its ">", never
// beyond limit. Returns false when the tag does not end before limit; i is then where reading
// stopped. onAttribute is called for each attribute as it is read.
template<typename F>
bool readAttributes(QStringView html, qsizetype &i, qsizetype limit, F onAttribute)
{
    const qsizetype end = std::min(limit, html.size());
    while (true) {
        while (i < end && (isSpace(html[i]) || html[i] == u'/'))
            ++i;
        if (i >= end)
            return false;
        if (html[i] == u'>') {
            ++i;
            return true;
        }
        const qsizetype nameStart = i;
        while (i < end && !isSpace(html[i]) && html[i] != u'=' && html[i] != u'>' &&
               html[i] != u'/')
            ++i;
        Attribute a;
        a.name = html.mid(nameStart, i - nameStart);
        while (i < end && isSpace(html[i]))
            ++i;
        if (i < end && html[i] == u'=') {
            ++i;
            while (i < end && isSpace(html[i]))
                ++i;
            if (i >= end)
                return false;
            const QChar q = html[i];
            if (q == u'"' || q == u'\'') {
                const qsizetype valueStart = ++i;
                while (i < end && html[i] != q)
                    ++i;
                if (i >= end)
                    return false;
                a.value = html.mid(valueStart, i - valueStart);
                a.quoted = true;
                ++i;
            } else {
                const qsizetype valueStart = i;
                while (i < end && !isSpace(html[i]) && html[i] != u'>')
                    ++i;
                a.value = html.mid(valueStart, i - valueStart);
            }
        }
        if (i == nameStart)
            ++i; // a stray quote or "=": step over it
        onAttribute(a);
    }
}

} // namespace

HtmlHead HtmlHead::scan(QStringView html)
{
    HtmlHead head;
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0)
            break;
        i = lt + 1;
        if (i >= n)
            break;
        if (startsWithAt(html, i, QLatin1StringView("!--"))) {
            const qsizetype end = html.indexOf(u"-->", i + 3);
            if (end < 0)
                break;
            i = end + 3;
            continue;
        }
        const QChar first = html[i];
        if (first == u'!' || first == u'?') {
            const qsizetype end = html.indexOf(u'>', i);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        const bool closing = first == u'/';
        if (closing)
            ++i;
        if (i >= n || !isAsciiLetter(html[i]))
            continue; // a "<" in text
        const qsizetype nameStart = i;
        const qsizetype limit = lt + kMaxTagChars;
        while (i < n && i < limit && isTagNameChar(html[i]))
            ++i;
        const QStringView name = html.mid(nameStart, i - nameStart);
        if (closing) {
            if (name.compare(QLatin1StringView("head"), Qt::CaseInsensitive) == 0)
                break;
            const qsizetype end = html.indexOf(u'>', i);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        const bool isMeta = name.compare(QLatin1StringView("meta"), Qt::CaseInsensitive) == 0;
        Meta meta;
        bool hasContent = false;
        int index = 0;
        int firstKey = -1;
        int contentAt = -1;
        const auto onAttribute = [&](const Attribute &a) {
            ++index;
            if (!isMeta || !a.quoted)
                return;
            if (a.name.compare(QLatin1StringView("property"), Qt::CaseInsensitive) == 0 ||
                a.name.compare(QLatin1StringView("name"), Qt::CaseInsensitive) == 0) {
                if (firstKey < 0)
                    firstKey = index;
                meta.keys.push_back(a.value.toString().toLower());
            } else if (!hasContent &&
                       a.name.compare(QLatin1StringView("content"), Qt::CaseInsensitive) == 0) {
                QStringView v = a.value;
                for (qsizetype k = 0; k < v.size(); ++k) {
                    if (v[k] == u'"' || v[k] == u'\'') {
                        v = v.left(k);
                        break;
                    }
                }
                hasContent = true;
                contentAt = index;
                meta.content = v.toString();
            }
        };
        if (!readAttributes(html, i, limit, onAttribute)) {
            // Longer than any tag worth reading (or cut off): skip it whole.
            const qsizetype end = html.indexOf(u'>', i);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        if (isMeta) {
            if (hasContent && !meta.content.isEmpty() && !meta.keys.empty() &&
                int(head.metas.size()) < kMaxMetaTags) {
                meta.keyFirst = firstKey < contentAt;
                head.metas.push_back(std::move(meta));
            }
            continue;
        }
        if (name.compare(QLatin1StringView("title"), Qt::CaseInsensitive) == 0) {
            const qsizetype textStart = i;
            const qsizetype end = html.indexOf(u'<', i);
            if (end < 0)
                break;
            i = end; // the end tag is read as any other
            if (!head.title && startsWithAt(html, end, QLatin1StringView("</title>"))) {
                const QStringView text = html.mid(textStart, end - textStart).trimmed();
                if (!text.isEmpty())
                    head.title = text.toString();
            }
            continue;
        }
        // Scripts and styles are raw text: nothing in them is a tag.
        for (const QLatin1StringView raw :
             {QLatin1StringView("script"), QLatin1StringView("style")}) {
            if (name.compare(raw, Qt::CaseInsensitive) != 0)
                continue;
            const QString close = QLatin1String("</") + raw;
            const qsizetype end = html.indexOf(close, i, Qt::CaseInsensitive);
            i = end < 0 ? n : end;
        }
    }
    return head;
}

std::optional<QString> HtmlHead::meta(const QString &key) const
{
    const auto hasKey = [&key](const Meta &m) {
        for (const QString &k : m.keys)
            if (key.compare(k, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    for (const bool keyFirst : {true, false})
        for (const Meta &m : metas)
            if (m.keyFirst == keyFirst && hasKey(m))
                return m.content;
    return std::nullopt;
}

} // namespace morvex
