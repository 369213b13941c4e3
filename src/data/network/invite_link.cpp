/*
 * Finds the invite token in a piece of text and carries invite links from the desktop host to the
 * program. inviteTokenFromText tries a preauth value, then a link, then the bare token, all held
 * to the same characters and length. InviteLinkBus asks the channel for the start link through
 * initial and gets later ones through the handler that listen installs; it passes the text on
 * unparsed. InviteHostChannel keeps no link that arrives before a handler is set.
 */
#include "data/network/invite_link.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

namespace morvex {

namespace {

const QRegularExpression &tokenPattern()
{
    // Anchored, so the whole text must be a token: 7 characters, or one outside the set, do not
    // match.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{8,128}")));
    return re;
}

const QRegularExpression &preauthPattern()
{
    // Not anchored, so it matches inside longer text; "preauth=abcd1234&x=1" captures abcd1234.
    static const QRegularExpression re(QStringLiteral("preauth=([A-Za-z0-9_-]{8,128})"));
    return re;
}

std::optional<QString> clean(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    if (!tokenPattern().match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> tokenParameter(const QUrl &uri)
{
    const QUrlQuery query(uri);
    if (!query.hasQueryItem(QStringLiteral("token")))
        return std::nullopt;
    // Query values decode "+" as a blank, as in form encoding.
    QString raw = query.queryItemValue(QStringLiteral("token"), QUrl::FullyEncoded);
    // The value is still encoded here, so a written "+" can be told from "%2B": "a+b" becomes "a
    // b", while "a%2Bb" becomes "a+b".
    raw.replace(u'+', QStringLiteral("%20"));
    return QUrl::fromPercentEncoding(raw.toLatin1());
}

std::optional<QString> tokenFromUri(const QUrl &uri, const QStringList &siteHosts)
{
    const QString scheme = uri.scheme().toLower();
    if (scheme == u"morvex" && uri.host().toLower() == u"join")
        return clean(tokenParameter(uri));
    if (scheme != u"https" && scheme != u"http")
        return std::nullopt;
    // The host is lowered but the list is not, so siteHosts must hold lower-case names.
    if (!siteHosts.contains(uri.host().toLower()))
        return std::nullopt;
    const QStringList segments = uri.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    // The path goes before the query: /join/abcd1234?token=zzzz9999 gives abcd1234. A malformed
    // path token gives none, without a look at the query.
    if (segments.size() >= 2 && segments.at(0) == u"join")
        return clean(segments.at(1));
    if (segments.size() == 1 && segments.at(0) == u"join")
        return clean(tokenParameter(uri));
    return std::nullopt;
}

} // namespace

std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare)
{
    static const QStringList hosts = InviteSettings::defaults().siteHosts;
    return inviteTokenFromText(text, allowBare, hosts);
}

std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare,
                                           const QStringList &siteHosts)
{
    QString t = text.trimmed();
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (t.size() > 1 && t.startsWith(u'"') && t.endsWith(u'"'))
        t = t.mid(1, t.size() - 2).trimmed();
    if (t.isEmpty())
        return std::nullopt;

    // Tested before any URL parsing, so it also works in text that is no URL and in links of other
    // hosts.
    const QRegularExpressionMatch preauth = preauthPattern().match(t);
    if (preauth.hasMatch())
        return preauth.captured(1);

    const QUrl uri(t, QUrl::StrictMode);
    if (uri.isValid()) {
        // A link without a usable token falls through. A bare token can parse as a relative URL,
        // but it has no scheme and so reaches the last test.
        if (auto token = tokenFromUri(uri, siteHosts))
            return token;
    }

    if (allowBare && tokenPattern().match(t).hasMatch())
        return t;
    return std::nullopt;
}

QCoro::Task<QVariant> InviteHostChannel::invokeMethod(QString method, QVariant argument)
{
    if (method == u"getInitialLink")
        co_return m_initialLink ? QVariant(*m_initialLink) : QVariant();
    throw std::runtime_error("morvex/invite: no method " + method.toStdString());
}

QVariant InviteHostChannel::callProgram(const QString &method, const QVariant &argument)
{
    if (!m_handler)
        return {};
    return m_handler(method, argument);
}

QCoro::Task<std::optional<QString>> InviteLinkBus::initial()
{
    if (!m_channel)
        co_return std::nullopt;
    try {
        const QVariant answer = co_await m_channel->invokeMethod(QStringLiteral("getInitialLink"));
        // Without a start link the host answers with an empty QVariant, which fails this type
        // test.
        if (answer.typeId() == QMetaType::QString)
            co_return answer.toString();
    } catch (...) {
        // A host without the channel, or any other failure: no link.
    }
    co_return std::nullopt;
}

void InviteLinkBus::listen(std::function<void(const QString &link)> listener)
{
    if (!m_channel)
        return;
    m_channel->setMethodCallHandler(
        [listener = std::move(listener)](const QString &method, const QVariant &argument) {
            if (method == u"onLink" && argument.typeId() == QMetaType::QString && listener)
                listener(argument.toString());
            return QVariant();
        });
}

} // namespace morvex
