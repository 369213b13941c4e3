#pragma once

// What the composer's parts share: its widgets, the send port, the attach controller, the
// inputs, the task scope and the flags both parts set, and the steps a part asks of the
// composer. The composer is the host; its overlays and its sending read and ask through it and
// know nothing of each other.

#include "async/task_scope.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace morvex {

class ChatSendPort;
class ComposerEdit;
class EscOverlayRegistry;
class UlvoAttachBar;
class UlvoAttachController;
class UlvoComposerIconButton;
class UlvoComposerTyping;
class UlvoContextBar;
class UlvoSendButton;

struct UlvoComposerInputs {
    QString chatJid; // empty when no chat is open
    MessagePtr replyingTo;
    MessagePtr editing;
    QString peerName;
    bool isSelfChat = false;
    EscOverlayRegistry *escOverlays = nullptr; // the shell's; a KeyRouter also gives the keys
    std::optional<QString> typingText;
    bool showSecureAndMention = false;
    std::optional<QString> composerSeed;
    std::function<void()> onSeedConsumed;
};

// The composer's widgets, made once with it; the attach bar only while files are staged.
struct ComposerWidgets {
    QWidget *box = nullptr;
    QVBoxLayout *boxLayout = nullptr;
    UlvoContextBar *contextBar = nullptr;
    QWidget *fieldRow = nullptr;
    QHBoxLayout *fieldRowLayout = nullptr;
    ComposerEdit *field = nullptr;
    UlvoAttachBar *attachBar = nullptr;
    QWidget *buttonRow = nullptr;
    QHBoxLayout *buttonLayout = nullptr;
    UlvoComposerIconButton *plus = nullptr;
    UlvoComposerIconButton *lock = nullptr;
    UlvoComposerIconButton *smiley = nullptr;
    UlvoComposerIconButton *mention = nullptr;
    UlvoSendButton *send = nullptr;
    UlvoComposerTyping *typing = nullptr;
};

// What the composer is doing: set by the part that does it, read by all.
struct ComposerFlags {
    bool handset = false; // the send button is an orb in the field's row
    bool sending = false;
    bool recording = false;
    bool plusOpen = false;
    bool smileyOpen = false;
    bool programmatic = false; // the field's text is being set, not typed
};

class ComposerHost {
public:
    // The composer's own steps.
    virtual void relayout() = 0;
    virtual void refreshSend() = 0;
    virtual void refreshButtons() = 0;
    virtual void notify(const QString &text) = 0;
    // A text submit ended (sent, failed or ignored).
    virtual void submitEnded() = 0;
    // Steps of one part that the other asks for.
    virtual void closePlusMenu() = 0;
    virtual void closeSmileyPicker() = 0;
    virtual void cancelRecording() = 0;
    virtual void insertSmileyToken(const QString &name) = 0;

    QWidget *const view_; // the composer itself
    ChatSendPort *const port_;
    QPointer<UlvoAttachController> attach_;
    UlvoComposerInputs inputs_;
    TaskScope tasks_;
    ComposerWidgets ui_;
    ComposerFlags flags_;

protected:
    ComposerHost(QWidget *view, ChatSendPort *port, UlvoComposerInputs inputs)
        : view_(view), port_(port), inputs_(std::move(inputs))
    { }
    ~ComposerHost() = default;
};

} // namespace morvex
