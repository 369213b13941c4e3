/*
 * Sends a byte array by HTTPS PUT to a granted slot and turns the result into a download link or a
 * log line. uploadToSlot is the outer step: it awaits putToSlot, which wraps the bytes in a
 * ChunkedUploadDevice that the network stack reads from while the coroutine waits for the reply.
 * Progress therefore follows the reads of the device, not what the server has confirmed. A failure
 * comes back as a PutOutcome, and uploadToSlot alone logs it.
 */
#include "data/network/http_upload.h"

#include <QCoroNetworkReply>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace morvex {

ChunkedUploadDevice::ChunkedUploadDevice(QByteArray bytes, std::function<void(double)> onProgress,
                                         QObject *parent)
    : QIODevice(parent), m_bytes(std::move(bytes)), m_onProgress(std::move(onProgress))
{
    // Without Unbuffered, QIODevice would read ahead into its own buffer, and m_pos and the
    // progress would run ahead of what the reader has taken.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

// The end position itself is allowed. A seek to 70000 after 131072 was reported sets m_reported
// back to 65536, so the chunk ending at 131072 is reported once more.
bool ChunkedUploadDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > m_bytes.size())
        return false;
    QIODevice::seek(pos);
    m_pos = pos;
    // A rewind (the request is sent again) reports its chunks again.
    m_reported = std::min(m_reported, pos - pos % kChunk);
    return true;
}

qint64 ChunkedUploadDevice::readData(char *data, qint64 maxlen)
{
    const qint64 total = m_bytes.size();
    // An empty upload leaves here, so it reports no progress and the division below never meets a
    // zero total.
    if (m_pos >= total)
        return total == 0 ? -1 : 0;
    // A read stops at the chunk's end even when more is asked for: 16384 bytes wanted at position
    // 60000 give 5536.
    const qint64 chunkEnd = std::min(total, (m_pos / kChunk + 1) * kChunk);
    const qint64 n = std::min(maxlen, chunkEnd - m_pos);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_bytes.constData() + m_pos, size_t(n));
    m_pos += n;
    if (m_pos == chunkEnd && chunkEnd > m_reported) {
        m_reported = chunkEnd;
        if (m_onProgress)
            m_onProgress(double(chunkEnd) / double(total));
    }
    return n;
}

QCoro::Task<PutOutcome> putToSlot(QNetworkAccessManager &network, UploadSlot slot, QByteArray bytes,
                                  QString mime, std::function<void(double)> onProgress)
{
    PutOutcome outcome;
    if (!isHttpsUrl(slot.putUrl)) {
        outcome.error = QStringLiteral("put URL is not https");
        co_return outcome;
    }
    QNetworkRequest request(slot.putUrl);
    request.setRawHeader("Content-Type", mime.toUtf8());
    // setRawHeader replaces an earlier value, so a slot header named Content-Type wins over mime.
    for (const auto &[name, value] : slot.headers)
        request.setRawHeader(name, value);
    // The size has to be taken before bytes is moved into the device.
    request.setHeader(QNetworkRequest::ContentLengthHeader, qint64(bytes.size()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // An upload that stalls this long ends as a transport error.
    request.setTransferTimeout(120000);

    auto *device = new ChunkedUploadDevice(std::move(bytes), std::move(onProgress));
    // The reply can be destroyed during the wait, for example together with its manager; the
    // QPointer then turns null and the check after the wait catches it.
    QPointer<QNetworkReply> reply = network.put(request, device);
    // The device must stay readable for the whole request, so it lives and dies with the reply.
    device->setParent(reply);
    QNetworkReply *raw = reply.data();
    co_await raw;
    if (!reply) {
        outcome.error = QStringLiteral("upload aborted");
        co_return outcome;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status counts as an answer, a 403 included; only a reply without one is a transport
    // error.
    if (status.isValid()) {
        outcome.status = status.toInt();
        outcome.ok = *outcome.status == 200 || *outcome.status == 201;
    } else {
        // The error text of the reply names the URL, which grants access to the file.
        outcome.error =
            QStringLiteral("PUT transport error: %1")
                .arg(QString::fromLatin1(
                    QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error())));
    }
    reply->deleteLater();
    co_return outcome;
}

QCoro::Task<std::optional<QString>> uploadToSlot(QNetworkAccessManager &network, UploadSlot slot,
                                                 QByteArray bytes, QString mime,
                                                 std::function<void(double)> onProgress,
                                                 std::shared_ptr<xmpp::Logger> logger)
{
    // Taken first, because slot is moved away in the next statement.
    const QString get = slot.getUrl.toString(QUrl::FullyEncoded);
    const PutOutcome put =
        co_await putToSlot(network, std::move(slot), std::move(bytes), mime, std::move(onProgress));
    if (put.ok)
        co_return get;
    if (logger) {
        if (put.status)
            logger->error(QStringLiteral("[upload] PUT failed: %1").arg(*put.status));
        else
            logger->warning(QStringLiteral("[upload] %1").arg(put.error));
    }
    co_return std::nullopt;
}

} // namespace morvex
