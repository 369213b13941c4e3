// Media and voice messages: stored at once, uploaded through an HTTP upload slot, then delivered.
#include "data/network/features/xmpp_media.h"

#include "async/off_thread.h"
#include "data/network/http_upload.h"
#include "data/network/stanzas/disco.h"
#include "data/network/stanzas/http_upload.h"
#include "data/services/image_cache.h"
#include "data/services/media_files.h"
#include "data/services/media_source.h"
#include "data/services/media_upload_progress.h"
#include "data/services/video_thumbnails.h"
#include "domain/attachment_predicates.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <stdexcept>

namespace morvex {

namespace {

// Stores a file as a message row, uploads it in the background and delivers the message once its
// URL is known. sendMedia writes the row and spawns uploadThenDeliver, which gets the URL from
// uploadFile and hands the row on; retryUpload enters at the same point for a row that still names
// a local file. Turns line up the storing of rows and each peer's deliveries, while the uploads
// themselves overlap. m_storingMedia and m_uploading mark work in progress, so that retryUpload
// does not upload a row twice. The transfers share one network manager, found by name among the
// owner's children.
QNetworkAccessManager &uploadNetwork(QObject *owner)
{
    const QString name = QStringLiteral("morvex_upload_network");
    auto *network = owner->findChild<QNetworkAccessManager *>(name, Qt::FindDirectChildrenOnly);
    if (!network) {
        network = new QNetworkAccessManager(owner);
        network->setObjectName(name);
    }
    return *network;
}

// The name a stored local file was sent under: our temporary copies carry a prefix.
QString sentFileName(const QString &path)
{
    // Matches at the start of the name only: morvex_up_17_cat.jpg becomes cat.jpg, while
    // my_morvex_up_17_cat.jpg stays as it is.
    static const QRegularExpression prefix(QStringLiteral("^morvex_up_\\d+_"));
    QString name = QFileInfo(path).fileName();
    name.remove(prefix);
    return name;
}

// The whole file, or nothing when it is missing or cannot be read.
QByteArray readWholeFile(const QString &path)
{
    // An empty file gives the same empty array as a missing one, so callers treat both as nothing
    // to send.
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Compares cleaned absolute paths. With the folder /data/media the root is /data/media/, so
// /data/media2/a.jpg is outside, and so is /data/media/../a.jpg, which is cleaned to /data/a.jpg.
// The folder itself does not count as inside.
bool isInsideFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // cleanPath leaves a trailing slash only on a root folder; a second one there would match no
    // path.
    if (!root.endsWith(u'/'))
        root += u'/';
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(root) && clean.size() > root.size();
}

} // namespace

XmppMediaUpload::XmppMediaUpload(XmppServiceContext &context, QString dataDir, Delivery delivery)
    : m_ctx(context), m_dataDir(std::move(dataDir)), m_delivery(std::move(delivery))
{ }

QStringList XmppMediaUpload::ownMediaFolders() const
{
    return morvex::ownMediaFolders(m_dataDir);
}

namespace {
// Lets the next in line go when the work holding the turn ends, also by an exception or when
// its scope closes; touches nothing but the turn.
struct TurnRelease {
    std::shared_ptr<QPromise<void>> turn;
    // The turn ahead: work that ends early (an upload that failed) lets the next go only once
    // this one has, so that nothing behind it overtakes the ones before it.
    std::shared_ptr<QPromise<void>> before = {};
    ~TurnRelease()
    {
        if (!turn || turn->future().isFinished())
            return;
        if (!before || before->future().isFinished()) {
            turn->finish();
            return;
        }
        // The lambda shares ownership of the turn, which must outlive this object. Say A, B and C
        // go to one peer and B fails while A is still uploading: B's turn finishes only after A's,
        // so C, which waits for B, stays behind A.
        const auto release = [t = turn] {
            if (!t->future().isFinished())
                t->finish();
        };
        // then runs when the turn ahead finishes, onCanceled when its promise was cancelled or
        // destroyed unfinished. Without the second, those behind it would wait for ever.
        before->future().then(release).onCanceled(release);
    }
};
} // namespace

// Appends to a chain: the caller gets the previous tail to wait for and becomes the tail itself.
// The first caller gets an empty before and need not wait.
XmppMediaUpload::Turns XmppMediaUpload::takeTurn(Turn &tail)
{
    Turns t;
    t.before = tail;
    t.mine = std::make_shared<QPromise<void>>();
    t.mine->start();
    tail = t.mine;
    return t;
}

// Returns once the row is stored; upload and delivery go on in a spawned task. A returned message
// therefore says nothing about whether the upload works.
QCoro::Task<ChatMessage> XmppMediaUpload::sendMedia(QString to, QByteArray bytes, QString fileName,
                                                    std::optional<QString> localPath, QString mime,
                                                    SendMediaOptions options)
{
    TaskScope &tasks = m_ctx.tasks;
    const QString peer = m_ctx.normalizeJid(to);
    // Taken before the first wait: the order of the calls is the order of the rows.
    const Turns store = takeTurn(m_storeTail);
    const TurnRelease storeDone {store.mine};
    const bool image = mime.startsWith(QLatin1String("image/"));
    // Decoding the picture and writing the local copy take as long as the file is big.
    struct Prepared {
        std::optional<QSize> size;
        LocalMediaPath local;
    };
    // Runs on another thread, so it captures copies, and ownMediaFolders is called before the
    // hand-over so that the lambda does not use this object.
    auto prepare = [bytes, fileName, localPath, image, folders = ownMediaFolders()] {
        Prepared p;
        if (image)
            p.size = imageSizeFromBytes(bytes);
        p.local = ensureLocalMediaPath(bytes, fileName, localPath, folders);
        return p;
    };
    const Prepared prepared = co_await guarded(tasks, runOffThread(std::move(prepare)));
    const LocalMediaPath &local = prepared.local;
    const QString caption = options.body ? options.body->trimmed() : QString();

    // Files are prepared side by side and only the storing waits: a small file picked second may
    // be ready first but lets the big one before it go ahead.
    if (store.before && !store.before->future().isFinished())
        co_await guarded(tasks, store.before->future());

    // A flush that sees the new row before its upload is registered must not start a second one.
    m_storingMedia.insert(local.path);
    ChatMessage message;
    try {
        message = co_await guarded(tasks,
                                   m_delivery.store(peer, caption, mime, local.path,
                                                    options.replyToStanzaId, prepared.size));
    } catch (const ScopeClosed &) {
        // Once the scope has closed the members are left alone. After any other failure the path
        // must leave the set, or retryUpload would go on refusing it.
        throw;
    } catch (...) {
        m_storingMedia.remove(local.path);
        throw;
    }
    // No wait lies between this and the insert into m_uploading below, so a flush cannot find the
    // row without a mark.
    m_storingMedia.remove(local.path);
    if (image)
        UlvoArmedImageCache::add(local.path);
    MediaUploadProgress::instance().set(message.localId, 0);
    m_uploading.insert(message.localId);
    // The delivery turn is taken while the arguments are built, before the upload can end, so a
    // peer's deliveries follow the order of the stored rows. The local file goes after the upload
    // if the caller asked for that or if it is a copy made here.
    tasks.spawn("[upload] send",
                uploadThenDeliver(peer, message.localId, bytes,
                                  options.deleteLocalAfterUpload || local.copied, fileName,
                                  local.path, mime, takeTurn(m_deliverTail[peer])));
    co_return message;
}

// Uploads first and waits for its turn only afterwards, so a slow file does not hold up the
// uploads behind it. Both callers spawn this, so exceptions are logged here, and a failed upload
// shows as an unset url.
QCoro::Task<void> XmppMediaUpload::uploadThenDeliver(QString peer, QString localId,
                                                     QByteArray bytes, bool deleteLocal,
                                                     QString fileName, QString previewPath,
                                                     QString mime, Turns delivery)
{
    TaskScope &tasks = m_ctx.tasks;
    const TurnRelease deliveryDone {delivery.mine, delivery.before};
    MediaUploadProgress &progress = MediaUploadProgress::instance();
    // The bar goes however this ends: the progress is process-wide, not the service's.
    const std::shared_ptr<void> clearProgress(
        nullptr, [localId](void *) { MediaUploadProgress::instance().clear(localId); });
    progress.set(localId, 0);
    m_uploading.insert(localId);

    std::optional<QString> url;
    try {
        auto onProgress = [localId](double fraction) {
            MediaUploadProgress::instance().set(localId, fraction);
        };
        url = co_await guarded(tasks, uploadFile(bytes, fileName, mime, onProgress));
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[upload] %1").arg(QString::fromUtf8(e.what())));
    }

    try {
        // Read again because the row can change or disappear during a long upload. If it is gone,
        // neither branch runs and nothing is delivered.
        std::optional<ChatMessage> row =
            co_await guarded(tasks, m_ctx.database->getByLocalId(localId));
        if (row && !url) {
            // The row keeps its local file so that the user can retry.
            row->deliveryStatus = 3;
            co_await guarded(tasks, m_ctx.database->upsertMessage(*row));
        } else if (row) {
            // The caches learn the URL before the row does, so that the picture or thumbnail is in
            // place when the row switches from the local path to the URL.
            if (mime.startsWith(QLatin1String("image/")))
                co_await guarded(tasks, MorvexImageCache::seed(*url, bytes, mime));
            else if (mime.startsWith(QLatin1String("video/")))
                co_await guarded(tasks, VideoThumbnailService::alias(previewPath, *url));
            progress.set(localId, 1);
            row->attachmentUrl = *url;
            // The URL is stored before the local file is removed. The other way round, a failed
            // write would leave a row that names a deleted file.
            co_await guarded(tasks, m_ctx.database->upsertMessage(*row));
            if (deleteLocal)
                QFile::remove(previewPath);
            // The upload is over, so the mark goes now and not after the wait below, which can
            // last as long as an earlier upload.
            m_uploading.remove(localId);
            // Uploaded side by side, delivered one after the other: the peer sees the order
            // the files were picked in.
            if (delivery.before && !delivery.before->future().isFinished())
                co_await guarded(tasks, delivery.before->future());
            co_await guarded(tasks, m_delivery.deliver(peer, *row));
        }
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[upload] %1").arg(QString::fromUtf8(e.what())));
    }
    // Covers the ways that skip the removal above: a failed upload, a missing row or an exception.
    // Removing the id twice does no harm.
    m_uploading.remove(localId);
}

// Finds the service, asks it for a slot, then sends the bytes. Each step that fails throws, and
// the one catch turns that into a logged reason and nullopt, so the caller has a single kind of
// failure to handle.
QCoro::Task<std::optional<QString>>
XmppMediaUpload::uploadFile(QByteArray bytes, QString fileName, QString mime,
                            std::function<void(double)> onProgress)
{
    TaskScope &tasks = m_ctx.tasks;
    QString failure;
    try {
        if (!m_ctx.client)
            throw std::runtime_error("no session");
        const std::optional<QString> service = co_await guarded(tasks, uploadService());
        if (!service)
            throw std::runtime_error("no upload service on the server");
        const auto iq = xmpp::Iq::fromElement(
            uploadSlotRequest(m_ctx.newId(), *service, fileName, bytes.size(), mime));
        // The client is tested again because the session can end while the service is being looked
        // up.
        if (!iq || !m_ctx.client)
            throw std::runtime_error("slot request cannot be sent");
        const xmpp::IqOutcome outcome =
            co_await guarded(tasks, m_ctx.client->request(*iq, kUploadSlotTimeoutSeconds));
        if (!outcome.reply) {
            throw std::runtime_error(outcome.kind == xmpp::IqOutcome::Kind::Timeout
                                         ? "slot request timed out"
                                         : "slot request lost with the connection");
        }
        QString why;
        const std::optional<UploadSlot> slot = parseUploadSlot(*outcome.reply, *service, &why);
        if (!slot)
            throw std::runtime_error(why.toStdString());
        std::optional<QString> url =
            co_await guarded(tasks,
                             uploadToSlot(uploadNetwork(m_ctx.owner), *slot, bytes, mime,
                                          std::move(onProgress), m_ctx.logger));
        co_return url;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    m_ctx.logger->warning(QStringLiteral("[upload] %1").arg(failure));
    co_return std::nullopt;
}

// A service once found is kept; a failed search is not, so the next upload searches again.
QCoro::Task<std::optional<QString>> XmppMediaUpload::uploadService()
{
    if (m_uploadService) {
        const QString known = *m_uploadService;
        co_return known;
    }
    co_return co_await guarded(m_ctx.tasks, discoverUploadService());
}

// Asks the items the server lists and, last, the domain itself whether they offer uploads; the
// first that does is taken. If the item query fails, the domain is the only candidate.
QCoro::Task<std::optional<QString>> XmppMediaUpload::discoverUploadService()
{
    TaskScope &tasks = m_ctx.tasks;
    if (!m_ctx.client)
        co_return std::nullopt;
    const QString own = m_ctx.ownBareJid();
    const QString domain = domainOf(own);
    // The request takes its limit in seconds, so a count of 30000, for example, becomes 30.
    const int limit = int(XmppServiceContext::kRawIqTimeout.count() / 1000);

    QStringList candidates;
    if (const auto items = stanzas::disco::itemsQuery(m_ctx.newId(), domain)) {
        const xmpp::IqOutcome outcome =
            co_await guarded(tasks, m_ctx.client->request(*items, limit));
        if (!m_ctx.client)
            co_return std::nullopt;
        if (outcome.isResult() && outcome.reply)
            candidates = stanzas::disco::itemJids(outcome.reply->element());
    }
    candidates.append(domain);

    for (const QString &jid : std::as_const(candidates)) {
        const auto info = stanzas::disco::infoQuery(m_ctx.newId(), jid);
        if (!info || !m_ctx.client)
            continue;
        const xmpp::IqOutcome outcome =
            co_await guarded(tasks, m_ctx.client->request(*info, limit));
        // A candidate that gives no usable answer is skipped and does not end the search.
        if (!outcome.isResult() || !outcome.reply)
            continue;
        const xmpp::XmlElement query = stanzas::disco::infoOf(outcome.reply->element());
        if (!stanzas::disco::hasFeature(query, kHttpUploadNs))
            continue;
        m_uploadService = jid;
        m_uploadMaxBytes = stanzas::upload::maxFileSize(query);
        co_return jid;
    }
    co_return std::nullopt;
}

// A recording that is missing, unreadable or empty gives nullopt and leaves no row. Otherwise it
// goes the way of any other file, and the recording is deleted after the upload.
QCoro::Task<std::optional<ChatMessage>> XmppMediaUpload::sendVoiceMessage(QString to, QString path)
{
    auto read = [path] { return readWholeFile(path); };
    const QByteArray bytes = co_await guarded(m_ctx.tasks, runOffThread(std::move(read)));
    if (bytes.isEmpty())
        co_return std::nullopt;
    SendMediaOptions options;
    options.deleteLocalAfterUpload = true;
    ChatMessage message =
        co_await guarded(m_ctx.tasks,
                         sendMedia(to, bytes, QUrl::fromLocalFile(path).fileName(), path,
                                   QStringLiteral("audio/mp4"), options));
    co_return message;
}

// True means that a new upload was started, not that it worked. Refused are incoming rows, rows
// whose attachment is no longer a local file, and those being stored or uploaded. It passes no
// turns, so the file is delivered once uploaded, without waiting for others.
QCoro::Task<bool> XmppMediaUpload::retryUpload(ChatMessage message)
{
    const QString path = message.attachmentUrl.value_or(QString());
    if (!message.isOutgoing || !isLocalMediaPath(path) || m_uploading.contains(message.localId) ||
        m_storingMedia.contains(path))
        co_return false;
    // Only files inside our own folders are read. A path elsewhere leaves the bytes empty and
    // takes the same branch as a missing file.
    bool own = false;
    for (const QString &folder : ownMediaFolders())
        own = own || isInsideFolder(path, folder);
    TaskScope &tasks = m_ctx.tasks;
    // Marked as ours at once, so that a second retry of the same row started meanwhile stops.
    m_uploading.insert(message.localId);
    auto read = [path] { return readWholeFile(path); };
    const QByteArray bytes =
        own ? co_await guarded(tasks, runOffThread(std::move(read))) : QByteArray();
    if (bytes.isEmpty()) {
        m_uploading.remove(message.localId);
        // The file is gone: the row cannot be sent, so it shows as failed rather than queued.
        co_await guarded(tasks, m_delivery.markFailed(message.localId));
        co_return false;
    }

    std::optional<ChatMessage> row =
        co_await guarded(tasks, m_ctx.database->getByLocalId(message.localId));
    // message is the caller's copy; while the file was read, the row can have been deleted or have
    // got another attachment path.
    if (!row || row->attachmentUrl != message.attachmentUrl) {
        m_uploading.remove(message.localId);
        co_return false;
    }
    row->deliveryStatus = 0;
    co_await guarded(tasks, m_ctx.database->upsertMessage(*row));
    const QFileInfo info(path);
    // Decides whether the file is deleted after the upload. A morvex_up_17_cat.jpg in the
    // temporary folder or a voice_5.m4a counts as our copy; a cat.jpg in a media folder does not
    // and is kept.
    const bool ourCopy = (info.fileName().startsWith(QLatin1String("morvex_up_")) &&
                          isInsideFolder(path, QDir::tempPath())) ||
        (info.fileName().startsWith(QLatin1String("voice_")) &&
         info.fileName().endsWith(QLatin1String(".m4a")));
    const QString mime =
        message.attachmentMime.value_or(QStringLiteral("application/octet-stream"));
    // From here uploadThenDeliver clears the mark in m_uploading. The file goes out without the
    // prefix of the temporary copy, as cat.jpg in the example above.
    tasks.spawn("[upload] retry",
                uploadThenDeliver(m_ctx.normalizeJid(row->chatJid), row->localId, bytes, ourCopy,
                                  sentFileName(path), path, mime));
    co_return true;
}

} // namespace morvex
