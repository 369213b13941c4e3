#include "presentation/chat/rows/message_text_tokens.h"

#include "domain/url_helpers.h"

namespace morvex {

namespace {

void appendText(QList<BodyToken> &out, const QString &text)
{
    if (text.isEmpty())
        return;
    if (!out.isEmpty() && out.last().kind == BodyToken::Kind::Text) {
        out.last().text += text;
        return;
    }
    out.append({BodyToken::Kind::Text, text, {}});
}

void appendToken(QList<BodyToken> &out, const QString &whole, const QString &inner)
{
    if (const auto ref = resolveSmileyToken(inner))
        out.append({BodyToken::Kind::Smiley, whole, *ref});
    else
        appendText(out, whole);
}

// A stretch without links: plain runs and smiley tokens.
void smileySpans(QList<BodyToken> &out, const QString &text, qsizetype from, qsizetype to)
{
    qsizetype pos = from;
    auto it = kSmileyTokenRegex().globalMatch(text.mid(from, to - from));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = from + m.capturedStart(0);
        appendText(out, text.mid(pos, start - pos));
        appendToken(out, m.captured(0), m.captured(1));
        pos = from + m.capturedEnd(0);
    }
    appendText(out, text.mid(pos, to - pos));
}

} // namespace

const QRegularExpression &combinedBodyRegex()
{
    static const QRegularExpression re(QLatin1Char('(') + kUrlInTextRegex().pattern() +
                                           QStringLiteral(")|(") + kSmileyTokenRegex().pattern() +
                                           QLatin1Char(')'),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QList<BodyToken> tokenizeMessageText(const QString &text)
{
    QList<BodyToken> out;
    qsizetype pos = 0;
    auto it = combinedBodyRegex().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        smileySpans(out, text, pos, m.capturedStart(0));
        if (m.capturedStart(1) >= 0)
            out.append({BodyToken::Kind::Link, m.captured(1), {}});
        else
            appendToken(out, m.captured(2), m.captured(3));
        pos = m.capturedEnd(0);
    }
    smileySpans(out, text, pos, text.size());
    return out;
}

QList<BodyToken> tokenizeSmileyText(const QString &text)
{
    QList<BodyToken> out;
    smileySpans(out, text, 0, text.size());
    return out;
}

} // namespace morvex
