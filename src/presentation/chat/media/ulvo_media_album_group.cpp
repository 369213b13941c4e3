#include "presentation/chat/media/ulvo_media_album_group.h"

#include "data/services/media_source.h"
#include "presentation/chat_bloc/message_predicates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <algorithm>

namespace morvex {

QStringList imageUrlsFromMessage(const ChatMessage &message)
{
    if (!message.attachmentUrl || message.attachmentUrl->isEmpty())
        return {};
    const QString &url = *message.attachmentUrl;
    const bool album = message.attachmentMime == kAlbumMime ||
        (url.startsWith(QLatin1Char('[')) && url.endsWith(QLatin1Char(']')));
    if (album) {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(url.toUtf8(), &err);
        if (err.error == QJsonParseError::NoError && doc.isArray()) {
            QStringList out;
            for (const QJsonValue &v : doc.array()) {
                if (v.isNull() || v.isUndefined())
                    continue;
                QString s;
                if (v.isString())
                    s = v.toString();
                else if (v.isDouble())
                    s = QString::number(v.toDouble());
                else if (v.isBool())
                    s = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
                else if (v.isArray())
                    s = QString::fromUtf8(
                        QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
                else
                    s = QString::fromUtf8(
                        QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
                if (!s.isEmpty())
                    out.append(s);
            }
            return out;
        }
    }
    if (isImageAttachment(url, message.attachmentMime))
        return {url};
    return {};
}

namespace {

// Only a picture that can be shown joins an album: a peer's picture at anything but a web URL is
// inert, and each such message keeps its own row and chip. Own pictures are judged by their row.
bool showableInAlbum(const ChatMessage &message, const QString &url)
{
    return message.isOutgoing || classifyMediaSource(url, false, {}) != MediaSourceKind::Inert;
}

} // namespace

bool isImageBurstPart(const ChatMessage &message)
{
    if (message.isRetracted)
        return false;
    if (message.replyToLocalId && !message.replyToLocalId->isEmpty())
        return false;
    const QStringList urls = imageUrlsFromMessage(message);
    return urls.size() == 1 && showableInAlbum(message, urls.first());
}

bool imageBurstAdjacent(const ChatMessage &newer, const ChatMessage &older)
{
    if (!messageSameGroup(older, newer))
        return false;
    if (!isImageBurstPart(newer) || !isImageBurstPart(older))
        return false;
    if (!older.body.trimmed().isEmpty())
        return false;
    const qint64 gap = newer.timestamp - older.timestamp;
    return gap >= 0 && gap <= 60'000;
}

QList<ChatRowItem> collapseImageAlbums(const QList<std::shared_ptr<const ChatMessage>> &messages)
{
    return collapseImageAlbums(messages, nullptr);
}

void collapseImageAlbums(const QList<std::shared_ptr<const ChatMessage>> &messages,
                         QList<int> *rowOfMessage,
                         const std::function<void(ChatRowItem &&)> &addRow)
{
    if (rowOfMessage) {
        rowOfMessage->clear();
        rowOfMessage->reserve(messages.size());
    }
    int rows = 0; // rows handed out so far
    const qsizetype n = messages.size();
    qsizetype i = 0;
    while (i < n) {
        const auto &m = messages[i];
        if (!m || !m->attachmentUrl || m->attachmentUrl->isEmpty()) {
            // The common case: no attachment, no images, nothing to fold.
            if (rowOfMessage)
                rowOfMessage->append(rows);
            addRow(ChatRowItem {m, {}});
            ++rows;
            ++i;
            continue;
        }
        const QStringList urls = imageUrlsFromMessage(*m);
        const bool burstPart = urls.size() == 1 && !m->isRetracted &&
            !(m->replyToLocalId && !m->replyToLocalId->isEmpty()) &&
            showableInAlbum(*m, urls.first());
        if (burstPart) {
            // Extend the run towards older messages; each neighbour's images are read once.
            QStringList burst {urls.first()};
            qsizetype j = i;
            while (j + 1 < n) {
                const auto &older = messages[j + 1];
                if (!older || !older->attachmentUrl || older->attachmentUrl->isEmpty() ||
                    older->isRetracted ||
                    (older->replyToLocalId && !older->replyToLocalId->isEmpty()) ||
                    !messageSameGroup(*older, *messages[j]) || !older->body.trimmed().isEmpty())
                    break;
                const qint64 gap = messages[j]->timestamp - older->timestamp;
                if (gap < 0 || gap > 60'000)
                    break;
                const QStringList olderUrls = imageUrlsFromMessage(*older);
                if (olderUrls.size() != 1 || !showableInAlbum(*older, olderUrls.first()))
                    break;
                burst.append(olderUrls.first());
                ++j;
            }
            if (j > i) {
                std::reverse(burst.begin(), burst.end());
                if (rowOfMessage) {
                    for (qsizetype k = i; k <= j; ++k)
                        rowOfMessage->append(rows);
                }
                bool pending = false;
                for (qsizetype k = i + 1; k <= j; ++k)
                    pending =
                        pending || (messages[k]->isOutgoing && messages[k]->deliveryStatus == 0);
                addRow(ChatRowItem {m, burst, pending});
                ++rows;
                i = j + 1; // the older members are absorbed
                continue;
            }
        }
        if (rowOfMessage)
            rowOfMessage->append(rows);
        addRow(ChatRowItem {m, urls});
        ++rows;
        ++i;
    }
}

QList<ChatRowItem> collapseImageAlbums(const QList<std::shared_ptr<const ChatMessage>> &messages,
                                       QList<int> *rowOfMessage)
{
    QList<ChatRowItem> rows;
    rows.reserve(messages.size());
    collapseImageAlbums(messages, rowOfMessage,
                        [&rows](ChatRowItem &&row) { rows.append(std::move(row)); });
    return rows;
}

int unreadDividerRowIndex(const QList<ChatRowItem> &rows, qint64 n)
{
    if (n <= 0)
        return -1;
    qint64 seen = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto &m = rows[i].message;
        if (m && !m->isOutgoing && ++seen == n)
            return int(i);
    }
    return -1;
}

} // namespace morvex
