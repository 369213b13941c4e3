#include "domain/url_helpers.h"

#include <QRegularExpression>
#include <QUrl>

namespace morvex {

const QRegularExpression &kUrlInTextRegex()
{
    // At least two characters after "://"; \\s covers the Unicode spaces (no-break space too).
    static const QRegularExpression re(QStringLiteral("https?://[^\\s<]+[^\\s<.,;:!?)\"']"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

std::optional<QString> firstUrlInText(const QString &text)
{
    const QRegularExpressionMatch m = kUrlInTextRegex().match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

bool isLinkOnlyText(const QString &text, const QString &url)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || url.isEmpty())
        return false;
    auto it = kUrlInTextRegex().globalMatch(trimmed);
    if (!it.hasNext())
        return false;
    const QString first = it.next().captured(0);
    if (it.hasNext())
        return false;
    QString rest = trimmed;
    rest.remove(rest.indexOf(first), first.size());
    return rest.trimmed().isEmpty();
}

QString hostFromUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return url;
    QString host = parsed.host();
    if (host.startsWith(u"www."))
        host.remove(0, 4);
    return host;
}

} // namespace morvex
