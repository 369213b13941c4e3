#pragma once

// Media and voice messages: stored at once with a local file as the attachment, uploaded through
// an HTTP upload slot of the own domain's upload service, then delivered.

#include "data/network/features/xmpp_service_context.h"
#include "domain/chat_records.h"

#include <QByteArray>
#include <QHash>
#include <QPromise>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class XmppMediaUpload {
public:
    struct SendMediaOptions {
        std::optional<QString> body; // caption
        bool deleteLocalAfterUpload = false;
        std::optional<QString> replyToStanzaId;
    };
    // What the upload asks of the delivery.
    struct Delivery {
        // Stores an own message whose attachment is the local file, without delivering it.
        std::function<QCoro::Task<ChatMessage>(
            QString peer, QString caption, QString mime, QString localPath,
            std::optional<QString> replyToStanzaId, std::optional<QSize> imageSize)>
            store;
        std::function<QCoro::Task<void>(QString peer, ChatMessage row)> deliver;
        std::function<QCoro::Task<void>(QString localId)> markFailed;
    };
    static constexpr int kUploadSlotTimeoutSeconds = 8;

    XmppMediaUpload(XmppServiceContext &context, QString dataDir, Delivery delivery);

    QCoro::Task<ChatMessage> sendMedia(QString to, QByteArray bytes, QString fileName,
                                       std::optional<QString> localPath, QString mime,
                                       SendMediaOptions options);
    QCoro::Task<std::optional<ChatMessage>> sendVoiceMessage(QString to, QString path);
    QCoro::Task<std::optional<QString>> uploadFile(QByteArray bytes, QString fileName, QString mime,
                                                   std::function<void(double)> onProgress);
    QCoro::Task<bool> retryUpload(ChatMessage message);
    bool isUploading(const QString &localId) const { return m_uploading.contains(localId); }
    QCoro::Task<std::optional<QString>> uploadService();
    std::optional<qint64> uploadMaxFileSize() const { return m_uploadMaxBytes; }

private:
    // A place in a line of sends: done once the work holding it ends, however it ends.
    using Turn = std::shared_ptr<QPromise<void>>;
    struct Turns {
        Turn before; // the one to wait for (none: go at once)
        Turn mine;
    };
    static Turns takeTurn(Turn &tail);

    QCoro::Task<void> uploadThenDeliver(QString peer, QString localId, QByteArray bytes,
                                        bool deleteLocal, QString fileName, QString previewPath,
                                        QString mime, Turns delivery = {});
    QCoro::Task<std::optional<QString>> discoverUploadService();
    QStringList ownMediaFolders() const;

    XmppServiceContext &m_ctx;
    QString m_dataDir;
    Delivery m_delivery;
    std::optional<QString> m_uploadService;
    std::optional<qint64> m_uploadMaxBytes;
    QSet<QString> m_uploading; // local ids
    QSet<QString> m_storingMedia; // local files of media rows being stored, not yet uploading
    // Files sent together are stored in the order they were handed over, and each peer gets
    // them in that order, while the uploads themselves run side by side.
    Turn m_storeTail;
    QHash<QString, Turn> m_deliverTail; // by peer
};

} // namespace morvex
