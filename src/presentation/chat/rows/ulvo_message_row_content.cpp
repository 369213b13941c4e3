#include "presentation/chat/rows/ulvo_message_row_impl.h"

#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/i18n/app_localizations.h"

namespace morvex {

// The row's content: what it shows of its message, and the child widgets that show it (the
// bodies, the media block and its caption).

Scheduler &UlvoMessageRow::Impl::scheduler() const
{
    return ctx && ctx->scheduler ? *ctx->scheduler : Scheduler::system();
}

const ChatMessage &UlvoMessageRow::Impl::message() const
{
    static const ChatMessage empty;
    return in.message ? *in.message : empty;
}

void UlvoMessageRow::Impl::derive()
{
    const ChatMessage &m = message();
    const MessageRowFacts facts = messageRowFactsFor(m, in.albumUrls, in.chatTitle, in.isGroup);
    content = deriveMessageRowContent(m, facts, in.exiting);
    quote = content.retracted ? std::nullopt
                              : replyQuoteFor(m, in.messageIndex.get(), in.chatTitle, in.isGroup);
    forward = content.showForwardPanel ? forwardPanelFor(m, in.isGroup) : std::nullopt;
}

QString UlvoMessageRow::Impl::headerSender() const
{
    return content.outgoing ? AppLocalizations::of(q).rowSenderYou() : content.senderLabel;
}

QString UlvoMessageRow::Impl::avatarInitial() const
{
    return content.outgoing ? in.ownInitial : initialFor(content.senderLabel);
}

UlvoMessageBody *UlvoMessageRow::Impl::syncBody(UlvoMessageBody *body, bool wanted,
                                                const QString &text,
                                                const std::optional<QString> &fullText)
{
    if (!wanted) {
        delete body;
        return nullptr;
    }
    if (!body) {
        body = new UlvoMessageBody(ctx, q);
        QObject::connect(body, &UlvoMessageBody::contentChanged, q, [this] {
            invalidate();
            emit q->extentChanged();
        });
        body->show();
    }
    const UlvoColors &c = UlvoContext::ulvo(q);
    UlvoMessageBody::Inputs bi;
    bi.text = text;
    bi.smileySize = content.smileyOnly ? 72 : 48;
    bi.style = bodyStyle(c.text);
    bi.outgoing = content.outgoing;
    bi.showLinkPreview = !content.smileyOnly;
    bi.onBlockResize = in.onBlockResize;
    bi.fullText = fullText;
    body->setInputs(std::move(bi));
    return body;
}

QString UlvoMessageRow::Impl::mediaKeyOf() const
{
    const ChatMessage &m = message();
    if (content.nudge)
        return {};
    if (content.hasAlbum)
        return QStringLiteral("album|") + content.images.join(u'|') +
            QString::fromLatin1(content.outgoing ? "|o" : "|i") +
            QString::fromLatin1(isPending() || in.burstPending ? "|p" : "|s");
    if (content.hasAttachment)
        return QStringLiteral("file|") + *m.attachmentUrl + u'|' +
            m.attachmentMime.value_or(QString()) +
            QString::fromLatin1(content.outgoing ? "|o" : "|i") +
            QString::fromLatin1(isPending() ? "|p" : "|s");
    return {};
}

void UlvoMessageRow::Impl::openAttachment()
{
    const ChatMessage &m = message();
    if (ctx && ctx->openAttachmentUrl && m.attachmentUrl)
        ctx->openAttachmentUrl(*m.attachmentUrl, m.attachmentMime, m.isOutgoing);
}

void UlvoMessageRow::Impl::syncMedia()
{
    const QString key = mediaKeyOf();
    if (key == mediaKey)
        return;
    const ChatMessage &m = message();
    const auto attachmentInputs = [&] {
        UlvoAttachmentPreview::Inputs ai;
        ai.url = *m.attachmentUrl;
        ai.mime = m.attachmentMime;
        ai.onOpen = [this] { openAttachment(); };
        ai.caption = content.videoCaption;
        ai.outgoing = content.outgoing;
        ai.pending = isPending();
        ai.uploadKey = m.localId;
        return ai;
    };
    // A video keeps its bubble (and its still picture) when its upload ends and the local file
    // gives way to the uploaded URL.
    if (auto *preview = qobject_cast<UlvoAttachmentPreview *>(media); preview && !key.isEmpty() &&
        !content.hasAlbum && preview->updateInPlace(attachmentInputs())) {
        mediaKey = key;
        return;
    }
    mediaKey = key;
    if (key.isEmpty()) {
        delete media;
        media = nullptr;
        return;
    }
    if (content.hasAlbum) {
        // Only what the media-source rule lets through is drawn; the rest stays an inert chip.
        const QStringList folders = ctx ? ctx->ownMediaFolders : QStringList();
        QStringList shown;
        for (const QString &url : std::as_const(content.images)) {
            if (attachmentKindFor(url, std::nullopt, content.outgoing, folders) !=
                AttachmentKind::Inert)
                shown.append(url);
        }
        if (shown.isEmpty()) {
            delete media;
            media = new UlvoFileAttachmentChip(content.images.first(), std::nullopt, {},
                                               content.outgoing, q);
            media->show();
            return;
        }
        UlvoMediaAlbum::Inputs ai;
        ai.urls = shown;
        ai.outgoing = content.outgoing;
        if (m.attachmentWidth)
            ai.imageWidth = double(*m.attachmentWidth);
        if (m.attachmentHeight)
            ai.imageHeight = double(*m.attachmentHeight);
        ai.pending = isPending() || in.burstPending;
        ai.uploadKey = m.localId;
        ai.onTap = [this, shown](int index) {
            if (in.onOpenMedia)
                in.onOpenMedia(shown, index);
        };
        // An own picture whose file turned into its URL stays on screen through the switch.
        if (auto *album = qobject_cast<UlvoMediaAlbum *>(media); album && album->takeInputs(ai))
            return;
        delete media;
        media = new UlvoMediaAlbum(std::move(ai), q);
    } else {
        delete media;
        auto *preview = new UlvoAttachmentPreview(attachmentInputs(), ctx, q);
        QObject::connect(preview, &UlvoAttachmentPreview::contentChanged, q, [this] {
            invalidate();
            emit q->extentChanged();
        });
        media = preview;
    }
    media->show();
}

std::optional<QString> UlvoMessageRow::Impl::mediaCaption() const
{
    if (content.hasAlbum)
        return content.albumCaption;
    if (content.video)
        return content.videoCaption;
    return std::nullopt;
}

void UlvoMessageRow::Impl::syncChildren()
{
    commentBody = syncBody(commentBody, content.forwardComment.has_value(),
                           content.forwardComment.value_or(QString()), content.forwardCommentFull);
    mainBody = syncBody(mainBody, content.showMainText, content.mainText, content.mainTextFull);
    syncMedia();
    const std::optional<QString> cap = mediaCaption();
    const QColor textColor = UlvoContext::ulvo(q).text;
    if (caption && captionColor != textColor) {
        // The caption's colour is part of its laid-out text: a new theme lays it out anew.
        delete caption;
        caption = nullptr;
    }
    if (cap && media) {
        if (!caption) {
            caption = new InlineSmileys(*cap, 48, bodyStyle(textColor), q);
            captionColor = textColor;
            caption->show();
        }
        caption->setText(*cap);
        // Drawn over the media block's strip, also when that block was made after it.
        caption->raise();
    } else if (caption) {
        delete caption;
        caption = nullptr;
    }
    syncStrip();
}

} // namespace morvex
