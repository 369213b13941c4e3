#pragma once

// HTTP file upload: the streamed PUT of the bytes in 65,536-byte chunks to a slot the upload
// service granted (the slot's request and reply are in stanzas/http_upload.h).

#include "data/network/stanzas/http_upload.h"
#include "xmpp/logger.h"

#include <QByteArray>
#include <QCoroTask>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace morvex {

// Hands out the bytes in slices that never cross a 65,536-byte boundary and reports the fraction
// sent each time a chunk has been read completely.
class ChunkedUploadDevice : public QIODevice {
    Q_OBJECT
public:
    static constexpr qint64 kChunk = 65536;

    ChunkedUploadDevice(QByteArray bytes, std::function<void(double)> onProgress,
                        QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return m_pos >= m_bytes.size(); }
    qint64 bytesAvailable() const override
    {
        return m_bytes.size() - m_pos + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    std::function<void(double)> m_onProgress;
    qint64 m_pos = 0;
    qint64 m_reported = 0; // end of the last chunk reported
};

struct PutOutcome {
    bool ok = false;
    std::optional<int> status; // the HTTP status when an answer came
    QString error; // transport error text when no status came
};

// PUTs the bytes to the slot's put URL with Content-Type and the slot's headers and a content
// length, streaming them chunk by chunk. Redirects are not followed.
QCoro::Task<PutOutcome> putToSlot(QNetworkAccessManager &network, UploadSlot slot, QByteArray bytes,
                                  QString mime, std::function<void(double)> onProgress);

// putToSlot, then the outcome: the get URL when the server took the file (200 or 201); otherwise
// nothing, with the line "[upload] PUT failed: <status>" as an error, or "[upload] <reason>" as
// a warning when no answer came.
QCoro::Task<std::optional<QString>> uploadToSlot(QNetworkAccessManager &network, UploadSlot slot,
                                                 QByteArray bytes, QString mime,
                                                 std::function<void(double)> onProgress,
                                                 std::shared_ptr<xmpp::Logger> logger);

} // namespace morvex
