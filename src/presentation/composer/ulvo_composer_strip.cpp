#include "presentation/composer/ulvo_composer_strip.h"

#include "presentation/smileys/ulvo_smiley_picker.h"

#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chrome/ulvo_chat_drop_zone.h"
#include "presentation/chat/list/ulvo_msg_viewport.h"
#include "presentation/composer/ulvo_composer.h"

#include <QResizeEvent>

namespace morvex {

namespace {

UlvoComposerInputs composerInputs(const ComposerStripInputs &in)
{
    UlvoComposerInputs out;
    out.chatJid = in.chatJid;
    out.replyingTo = in.replyingTo;
    out.editing = in.editingMessage;
    out.peerName = in.peerName;
    out.isSelfChat = in.isSelfChat;
    out.escOverlays = in.escOverlays;
    out.typingText = in.typingText;
    out.showSecureAndMention = in.showSecureAndMention;
    out.composerSeed = in.composerSeed;
    out.onSeedConsumed = in.onSeedConsumed;
    return out;
}

// The viewport's drop target: the drop zone handing local files to the pane as URLs.
class DropZoneSlot final : public ChatDropZoneSlot {
public:
    explicit DropZoneSlot(QWidget *parent)
        : ChatDropZoneSlot(parent), zone_(new UlvoChatDropZone(this))
    { }
    void setContent(QWidget *content) override { zone_->setContent(content); }
    void setDropEnabled(bool enabled) override { zone_->setDropEnabled(enabled); }
    void setOnDrop(std::function<void(const QList<QUrl> &)> onDrop) override
    {
        zone_->setOnFiles([onDrop](const QList<FileHandle> &files) {
            QList<QUrl> urls;
            for (const FileHandle &f : files)
                urls << QUrl::fromLocalFile(f.path);
            if (onDrop)
                onDrop(urls);
        });
    }

protected:
    void resizeEvent(QResizeEvent *) override { zone_->setGeometry(rect()); }

private:
    UlvoChatDropZone *zone_;
};

} // namespace

UlvoComposerStrip::UlvoComposerStrip(ChatBloc *bloc, QWidget *parent)
    : ComposerStripSlot(parent), port_(std::make_unique<ChatBlocSendPort>(bloc)),
      attach_(new UlvoAttachController(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
}

UlvoComposerStrip::~UlvoComposerStrip()
{
    delete composer_;
    composer_ = nullptr;
}

void UlvoComposerStrip::setInputs(const ComposerStripInputs &inputs)
{
    if (!composer_) {
        UlvoComposer::Options options;
        options.smileyPicker = &UlvoSmileyPicker::create;
        composer_ = new UlvoComposer(port_.get(), attach_, composerInputs(inputs),
                                     std::move(options), this);
        connect(composer_, &UlvoComposer::wantedHeightChanged, this, [this] {
            updateGeometry();
            composer_->setGeometry(rect());
        });
        composer_->setGeometry(rect());
        composer_->show();
        updateGeometry();
        return;
    }
    composer_->setInputs(composerInputs(inputs));
}

void UlvoComposerStrip::stage(const QList<QUrl> &files)
{
    QList<FileHandle> handles;
    for (const QUrl &url : files) {
        if (url.isLocalFile())
            handles << FileHandle {url.toLocalFile(), std::nullopt, std::nullopt};
    }
    attach_->stage(handles);
}

void UlvoComposerStrip::replaceNamed(const QString &path, const QString &mime)
{
    attach_->replaceNamed(FileHandle {path, mime, std::nullopt});
}

QSize UlvoComposerStrip::sizeHint() const
{
    return QSize(400, composer_ ? composer_->wantedHeight() : 80);
}

void UlvoComposerStrip::resizeEvent(QResizeEvent *)
{
    if (composer_)
        composer_->setGeometry(rect());
}

ChatPaneSlots UlvoComposerStrip::withComposer(ChatPaneSlots paneSlots, ChatBloc *bloc)
{
    QPointer<ChatBloc> holder(bloc);
    paneSlots.composer = [holder](QWidget *parent) -> ComposerStripSlot * {
        return new UlvoComposerStrip(holder, parent);
    };
    paneSlots.dropZone = [](QWidget *parent) -> ChatDropZoneSlot * {
        return new DropZoneSlot(parent);
    };
    return paneSlots;
}

} // namespace morvex
