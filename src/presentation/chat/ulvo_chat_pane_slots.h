#pragma once

// The places of the chat pane that other parts of the conversation view fill: the header, the
// in-chat search panel, the key-verification panel, the composer strip, the file drop target,
// the image viewer and the forward dialog. Each comes from a factory the shell hands the pane;
// a missing factory leaves its place empty.

#include "presentation/chat_bloc/chat_state.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

class ChatDropZoneSlot;
class EscOverlayRegistry;

struct ChatHeaderInputs {
    QString title; // "Saved messages" (translated) for the own chat
    QString chatJid; // empty when no chat is open
    bool isSelf = false;
    bool isGroup = false;
    std::function<void()> onClose;
    std::function<void()> onNudge; // empty for the own chat
    std::function<void()> onVerify; // empty for the own chat and group chats
    std::function<void()> onSearch; // toggles the search panel
    bool searchOpen = false;
};

class ChatHeaderSlot : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setInputs(const ChatHeaderInputs &inputs) = 0;
};

struct ChatSearchPanelInputs {
    QString chatJid;
    QString peerName; // "Saved messages" for the own chat
    bool isGroup = false;
    std::function<void()> onClose;
    // A picked hit: the pane asks the holder to reveal the message.
    std::function<void(const QString &localId)> onPick;
};

class ChatSearchPanelSlot : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Focuses the search field (and selects its text).
    virtual void focusField() = 0;
};

struct ChatVerifyPanelInputs {
    QString peerJid;
    QString peerName;
    std::function<void()> onClose;
};

struct ComposerStripInputs {
    QString chatJid; // empty when no chat is open
    MessagePtr replyingTo;
    MessagePtr editingMessage;
    QString peerName;
    bool isSelfChat = false;
    EscOverlayRegistry *escOverlays = nullptr;
    std::optional<QString> typingText;
    bool showSecureAndMention = false;
    std::optional<QString> composerSeed;
    std::function<void()> onSeedConsumed;
};

// The composer strip. It holds the staged attachments of the open chat: dropped files and the
// feedback report go there.
class ComposerStripSlot : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setInputs(const ComposerStripInputs &inputs) = 0;
    // Stages files dropped on the viewport.
    virtual void stage(const QList<QUrl> &files) = 0;
    // Drops any staged file of the same name and stages this one.
    virtual void replaceNamed(const QString &path, const QString &mime) = 0;
};

struct ChatPaneSlots {
    std::function<ChatHeaderSlot *(QWidget *parent)> header;
    std::function<ComposerStripSlot *(QWidget *parent)> composer;
    std::function<ChatSearchPanelSlot *(const ChatSearchPanelInputs &, QWidget *parent)> searchPanel;
    std::function<QWidget *(const ChatVerifyPanelInputs &, QWidget *parent)> verifyPanel;
    std::function<ChatDropZoneSlot *(QWidget *parent)> dropZone;
    std::function<void(const QStringList &urls, int index, QWidget *pane)> openMediaLightbox;
    std::function<void(const MessagePtr &message, QWidget *pane)> openForwardDialog;
};

} // namespace morvex
