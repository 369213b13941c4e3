#pragma once

#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat/ulvo_chat_pane_model.h"
#include "presentation/chat/ulvo_chat_pane_slots.h"
#include "presentation/widgets/key_router.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace morvex {

class ChatBloc;
class LinkPreviewService;
class MessageListBackend;
class UlvoChatMessageList;
class UlvoMsgViewport;
class MessageListRowFactory;

// Set by the shell.
struct UlvoChatPaneInputs {
    std::function<void()> onClose; // closes the chat; handed to the header
    EscOverlayRegistry *escOverlays = nullptr; // the shell's Esc handlers
    bool skipEnterMotion = false;
    bool showDemoChrome = false;
};

// What the rows of the pane share beyond the pane itself.
struct ChatPaneServices {
    LinkPreviewService *previews = nullptr;
    std::function<bool()> linkPreviewsEnabled;
    std::function<void(const QString &url, const std::optional<QString> &mime, bool outgoing)>
        openAttachmentUrl;
    RemoteMediaCache *mediaCache = nullptr;
    VoiceWaveformLoader *waveforms = nullptr;
    QStringList ownMediaFolders;
    Scheduler *scheduler = nullptr; // the system scheduler when none
    // The rows; UlvoMessageRow when none (tests may give their own).
    std::shared_ptr<MessageListRowFactory> rowFactory;
};

// The open chat's pane: the header on top, then the message viewport with the message list, the
// in-chat search and key-verification panels over it, and the composer strip. It owns what its
// children share for its whole life (the list's scroll controller, the send hand-off), opens and
// closes search and verification with Esc handlers on the shell, answers Ctrl/Cmd+F and the
// shell's find requests, and moves a waiting feedback report into the composer.
class UlvoChatPane : public QWidget {
    Q_OBJECT
public:
    UlvoChatPane(ChatBloc *bloc, UlvoChatPaneInputs inputs, ChatPaneSlots paneSlots,
                 ChatPaneServices services = {}, QWidget *parent = nullptr);
    // Over any holder (tests script one).
    UlvoChatPane(MessageListBackend *backend, UlvoChatPaneInputs inputs, ChatPaneSlots paneSlots,
                 ChatPaneServices services = {}, QWidget *parent = nullptr);
    ~UlvoChatPane() override;

    void setShowDemoChrome(bool show);
    void setSkipEnterMotion(bool skip) { inputs_.skipEnterMotion = skip; }
    // The pane starts showing a chat: its enter motion runs, or is skipped (asked for, reduced
    // motion, narrow screens). The motion has no duration, so either way the chat shows at once.
    void enterChat();
    bool enterMotionSkipped() const { return enterSkipped_; }
    int enterMotionRuns() const { return enterRuns_; }
    // The shell's find requests: each raise of the counter opens the search.
    void setFindRequests(qint64 requests);

    void openSearch();
    void closeSearch();
    void toggleSearch();
    void openVerify();
    void closeVerify();
    bool searchOpen() const { return searchOpen_; }
    bool verifyOpen() const { return verifyOpen_; }

    UlvoChatMessageList *list() const;
    UlvoMsgViewport *viewport() const;
    MessageListScrollController *scroll() const { return scroll_; }
    SendHandoff *handoff() const { return handoff_.get(); }
    ChatHeaderSlot *header() const { return header_; }
    ComposerStripSlot *composer() const { return composer_; }
    ChatSearchPanelSlot *searchPanel() const { return searchPanel_; }
    QWidget *verifyPanel() const { return verifyPanel_; }
    bool insetPanels() const;
    // What the rows share: the services handed in, the hand-off, the scheduler.
    const UlvoMessageRowContext &rowContext() const { return rowContext_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void onState(const ChatState &state, const ChatState &previous);
    void applyHeader(const ChatHeaderModel &model);
    void applyViewport(const ChatViewportModel &model);
    void applyComposer(const ChatState &state);
    void takeFeedbackLog();
    // In a later turn, after the frame being built.
    void takeFeedbackLogLater();
    bool dismissSearchEsc();
    bool dismissVerifyEsc();
    bool onFindKey(QKeyEvent *event);
    void relayout();
    QString titleFor(const ChatHeaderModel &model) const;

    std::unique_ptr<MessageListBackend> ownedBackend_;
    QPointer<MessageListBackend> backend_;
    UlvoChatPaneInputs inputs_;
    ChatPaneSlots paneSlots_;
    ChatPaneServices services_;
    bool enterSkipped_ = false;
    int enterRuns_ = 0;

    MessageListScrollController *scroll_;
    std::unique_ptr<SendHandoff> handoff_;
    UlvoMessageRowContext rowContext_;
    // Guarded: each may be replaced by its holder while the pane lives.
    QPointer<UlvoMsgViewport> viewport_;
    QPointer<UlvoChatMessageList> list_;
    QPointer<ChatHeaderSlot> header_;
    QPointer<ComposerStripSlot> composer_;
    QPointer<ChatSearchPanelSlot> searchPanel_;
    QPointer<QWidget> verifyPanel_;

    ChatHeaderModel headerModel_;
    ChatViewportModel viewportModel_;
    bool searchOpen_ = false;
    bool verifyOpen_ = false;
    EscOverlayRegistration searchEsc_;
    EscOverlayRegistration verifyEsc_;
    qint64 findRequests_ = 0;
    bool insetPanels_ = false;
};

} // namespace morvex
