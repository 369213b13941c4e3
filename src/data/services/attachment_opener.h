#pragma once

#include "async/task_scope.h"
#include "data/services/remote_media_cache.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace morvex {

// The calling view: snack bars go through it and are dropped once the view is gone.
struct AttachmentViewContext {
    QPointer<QObject> view;
    // durationMs: none for the toolkit's default.
    std::function<void(const QString &text, std::optional<int> durationMs)> showSnackBar;

    bool alive() const { return !view.isNull(); }
    void snack(const QString &text, std::optional<int> durationMs = std::nullopt) const
    {
        if (alive() && showSnackBar)
            showSnackBar(text, durationMs);
    }
};

// What the opener needs from the desktop; tests give a recording fake.
class AttachmentPlatform {
public:
    virtual ~AttachmentPlatform() = default;
    // The default application for an http(s) URL.
    virtual QCoro::Task<void> openUrl(QUrl url) = 0;
    virtual std::optional<QString> downloadsFolder() = 0;
    // The chosen file, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QString folder,
                                                               QString suggestedName) = 0;
};

// QDesktopServices and QStandardPaths; the save dialog comes from the view layer.
class DesktopAttachmentPlatform : public AttachmentPlatform {
public:
    using SaveDialog =
        std::function<std::optional<QString>(const QString &folder, const QString &name)>;
    explicit DesktopAttachmentPlatform(SaveDialog dialog) : m_dialog(std::move(dialog)) { }
    QCoro::Task<void> openUrl(QUrl url) override;
    std::optional<QString> downloadsFolder() override;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString folder,
                                                       QString suggestedName) override;

private:
    SaveDialog m_dialog;
};

// Opening an attachment from a message row, a media preview or a video bubble: pictures,
// videos and audio on the web go to the default application; everything else is made local
// and offered in the save dialog.
class AttachmentOpener {
public:
    // ownFolders: the client's own data and temporary folders, where files of our own
    // outgoing messages live.
    AttachmentOpener(RemoteMediaCache &cache, AttachmentPlatform &platform, QStringList ownFolders);

    // ownOutgoing: whether the message is our own outgoing one. A peer's attachment that is not
    // http(s) opens, reads and copies nothing.
    QCoro::Task<void> openChatAttachmentUrl(AttachmentViewContext context, QString url,
                                            std::optional<QString> mime, bool ownOutgoing);
    QCoro::Task<void> openChatFileAttachment(AttachmentViewContext context, QString url,
                                             std::optional<QString> mime, bool ownOutgoing);

    static bool chatAttachmentPreferLocalOpen(const QString &url,
                                              const std::optional<QString> &mime);
    static QString suggestedSaveName(const QString &localPath, const QString &url);

private:
    QCoro::Task<QString> resolveLocalPath(QString url, std::optional<QString> mime);
    QCoro::Task<void> presentLocalFile(AttachmentViewContext context, QString localPath,
                                       QString url);

    RemoteMediaCache &m_cache;
    AttachmentPlatform &m_platform;
    QStringList m_ownFolders;
    // An opener destroyed while an open waits ends that open at its wait.
    TaskScope m_tasks;
};

} // namespace morvex
