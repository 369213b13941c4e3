/*
 * Brings the row's child widgets in line with the content already derived for its message.
 * syncChildren() runs the bodies first, then the media block, then the caption, which exists only
 * while there is a media block to lie on. Bodies are kept and given new inputs, while the media
 * block is compared by a key and is left alone, updated in place or replaced. A body or an
 * attachment preview that changes its own content later invalidates the row's layout and reports
 * the new extent.
 */
#include "presentation/chat/rows/message_row_children.h"

#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/rows/inline_smileys.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"

namespace morvex {

// Leaves out children that do not exist. The caption comes after the media block because it lies
// over it.
QList<QWidget *> MessageRowChildren::contentChildren() const
{
    QList<QWidget *> list;
    for (QWidget *w : {static_cast<QWidget *>(commentBody), static_cast<QWidget *>(mainBody), media,
                       static_cast<QWidget *>(caption)}) {
        if (w)
            list.append(w);
    }
    return list;
}

// Returns the body to keep, which may be new or null; the caller must store it, as the pointer
// passed in is dangling once the body was deleted.
UlvoMessageBody *MessageRowChildren::syncBody(UlvoMessageBody *body, bool wanted,
                                              const QString &text,
                                              const std::optional<QString> &fullText)
{
    if (!wanted) {
        delete body;
        return nullptr;
    }
    if (!body) {
        body = new UlvoMessageBody(d.ctx, d.q);
        // Connected only when the body is made, so repeated syncs do not stack up connections.
        QObject::connect(body, &UlvoMessageBody::contentChanged, d.q, [this] {
            d.invalidate();
            d.notifyExtentChanged();
        });
        body->show();
    }
    const UlvoColors &c = UlvoContext::ulvo(d.q);
    UlvoMessageBody::Inputs bi;
    bi.text = text;
    bi.smileySize = d.content.smileyOnly ? 72 : 48;
    bi.style = bodyStyle(c.text);
    bi.outgoing = d.content.outgoing;
    bi.showLinkPreview = !d.content.smileyOnly;
    bi.onBlockResize = d.in.onBlockResize;
    bi.fullText = fullText;
    body->setInputs(std::move(bi));
    return body;
}

// Joins everything that calls for another media block: kind, URLs, direction and pending state. An
// outgoing file u of type image/png gives "file|u|image/png|o|p" while it is pending and
// "file|u|image/png|o|s" after, so the end of an upload counts as a change. An empty key means no
// media.
QString MessageRowChildren::mediaKeyOf() const
{
    const ChatMessage &m = d.message();
    if (d.content.nudge)
        return {};
    if (d.content.hasAlbum)
        return QStringLiteral("album|") + d.content.images.join(u'|') +
            QString::fromLatin1(d.content.outgoing ? "|o" : "|i") +
            QString::fromLatin1(d.isPending() || d.in.burstPending ? "|p" : "|s");
    if (d.content.hasAttachment)
        return QStringLiteral("file|") + *m.attachmentUrl + u'|' +
            m.attachmentMime.value_or(QString()) +
            QString::fromLatin1(d.content.outgoing ? "|o" : "|i") +
            QString::fromLatin1(d.isPending() ? "|p" : "|s");
    return {};
}

void MessageRowChildren::openAttachment()
{
    const ChatMessage &m = d.message();
    if (d.ctx && d.ctx->openAttachmentUrl && m.attachmentUrl)
        d.ctx->openAttachmentUrl(*m.attachmentUrl, m.attachmentMime, m.isOutgoing);
}

void MessageRowChildren::syncMedia()
{
    const QString key = mediaKeyOf();
    if (key == mediaKey)
        return;
    const ChatMessage &m = d.message();
    // Reads attachmentUrl without a check, so it may run only for a non-empty key without an
    // album, which mediaKeyOf() gives only when hasAttachment is set.
    const auto attachmentInputs = [&] {
        UlvoAttachmentPreview::Inputs ai;
        ai.url = *m.attachmentUrl;
        ai.mime = m.attachmentMime;
        ai.onOpen = [this] { openAttachment(); };
        ai.caption = d.content.videoCaption;
        ai.outgoing = d.content.outgoing;
        ai.pending = d.isPending();
        ai.uploadKey = m.localId;
        return ai;
    };
    // A video keeps its bubble (and its still picture) when its upload ends and the local file
    // gives way to the uploaded URL.
    if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(media); preview && !key.isEmpty() &&
        !d.content.hasAlbum && preview->updateInPlace(attachmentInputs())) {
        mediaKey = key;
        return;
    }
    mediaKey = key;
    // An empty key that differs from the old one means the message lost its media, for example by
    // being retracted or replaced.
    if (key.isEmpty()) {
        delete media;
        media = nullptr;
        return;
    }
    if (d.content.hasAlbum) {
        // Only what the media-source rule lets through is drawn; the rest stays an inert chip.
        const QStringList folders = d.ctx ? d.ctx->ownMediaFolders : QStringList();
        QStringList shown;
        for (const QString &url : std::as_const(d.content.images)) {
            if (attachmentKindFor(url, std::nullopt, d.content.outgoing, folders) !=
                AttachmentKind::Inert)
                shown.append(url);
        }
        // With every picture held back, a single chip made from the first URL stands for the whole
        // album.
        if (shown.isEmpty()) {
            delete media;
            media = new UlvoFileAttachmentChip(d.content.images.first(), std::nullopt, {},
                                               d.content.outgoing, d.q);
            media->show();
            return;
        }
        UlvoMediaAlbum::Inputs ai;
        ai.urls = shown;
        ai.outgoing = d.content.outgoing;
        if (m.attachmentWidth)
            ai.imageWidth = double(*m.attachmentWidth);
        if (m.attachmentHeight)
            ai.imageHeight = double(*m.attachmentHeight);
        ai.pending = d.isPending() || d.in.burstPending;
        ai.uploadKey = m.localId;
        // The index counts within the filtered list, so that list is captured and handed on with
        // it; with content.images the index could point at another picture.
        ai.onTap = [this, shown](int index) {
            if (d.in.onOpenMedia)
                d.in.onOpenMedia(shown, index);
        };
        // An own picture whose file turned into its URL stays on screen through the switch.
        if (auto *album = qobject_cast<UlvoMediaAlbum *>(media); album && album->takeInputs(ai))
            return;
        // Reached when there was no album before or it refused the new inputs; ai is still needed
        // here to build the replacement.
        delete media;
        media = new UlvoMediaAlbum(std::move(ai), d.q);
    } else {
        delete media;
        auto *preview = new UlvoAttachmentPreview(attachmentInputs(), d.ctx, d.q);
        QObject::connect(preview, &UlvoAttachmentPreview::contentChanged, d.q, [this] {
            d.invalidate();
            d.notifyExtentChanged();
        });
        media = preview;
    }
    // A child added to a parent that is already visible stays hidden until it is shown.
    media->show();
}

std::optional<QString> MessageRowChildren::mediaCaption() const
{
    if (d.content.hasAlbum)
        return d.content.albumCaption;
    if (d.content.video)
        return d.content.videoCaption;
    return std::nullopt;
}

void MessageRowChildren::syncChildren()
{
    commentBody =
        syncBody(commentBody, d.content.forwardComment.has_value(),
                 d.content.forwardComment.value_or(QString()), d.content.forwardCommentFull);
    mainBody =
        syncBody(mainBody, d.content.showMainText, d.content.mainText, d.content.mainTextFull);
    // Must come before the caption, which is kept or dropped by whether media is set.
    syncMedia();
    const std::optional<QString> cap = mediaCaption();
    const QColor textColor = UlvoContext::ulvo(d.q).text;
    // Dropping it here lets the block below make a new one in the current colour.
    if (caption && captionColor != textColor) {
        // The caption's colour is part of its laid-out text: a new theme lays it out anew.
        delete caption;
        caption = nullptr;
    }
    if (cap && media) {
        if (!caption) {
            caption = new InlineSmileys(*cap, 48, bodyStyle(textColor), d.q);
            captionColor = textColor;
            caption->show();
        }
        // Also runs for a caption that was kept, whose text may have changed.
        caption->setText(*cap);
        // Drawn over the media block's strip, also when that block was made after it.
        caption->raise();
    } else if (caption) {
        delete caption;
        caption = nullptr;
    }
    d.syncStrip();
}

} // namespace morvex
