#pragma once

// The chat pane's composer strip: the composer of the open chat with the pane's staged files.
// The pane hands it its inputs on every change of the open chat, reply, edit, own chat, draft
// and typing state; dropped files and the diagnostic report are staged through it.

#include "presentation/chat/chat_send_port.h"
#include "presentation/chat/ulvo_chat_pane_slots.h"

#include <memory>

namespace morvex {

class ChatBloc;
class UlvoAttachController;
class UlvoComposer;

class UlvoComposerStrip : public ComposerStripSlot {
    Q_OBJECT
public:
    UlvoComposerStrip(ChatBloc *bloc, QWidget *parent = nullptr);
    ~UlvoComposerStrip() override;

    void setInputs(const ComposerStripInputs &inputs) override;
    void stage(const QList<QUrl> &files) override;
    void replaceNamed(const QString &path, const QString &mime) override;

    UlvoComposer *composer() const { return composer_; }
    UlvoAttachController *attach() const { return attach_; }
    QSize sizeHint() const override;

    // The pane's slot factories for the composer and the drop target.
    static ChatPaneSlots withComposer(ChatPaneSlots paneSlots, ChatBloc *bloc);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    std::unique_ptr<ChatBlocSendPort> port_;
    UlvoAttachController *attach_;
    UlvoComposer *composer_ = nullptr;
};

} // namespace morvex
