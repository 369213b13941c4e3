#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace morvex {

// The web-link pattern of message text (case ignored); closing punctuation stays outside.
const QRegularExpression &kUrlInTextRegex();

// The first http(s) link in text, without closing punctuation (". , ; : ! ? ) \" '") at its end.
std::optional<QString> firstUrlInText(const QString &text);
// True when text, trimmed, is exactly one link and nothing else. url is the link already found
// and must be non-empty.
bool isLinkOnlyText(const QString &text, const QString &url);
// The lower-case host without a leading "www." label; "" for a URI without a host; the input
// itself when it does not parse.
QString hostFromUrl(const QString &url);

} // namespace morvex
