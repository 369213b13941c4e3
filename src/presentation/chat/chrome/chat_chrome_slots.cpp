/*
 * Plugs the header, search panel, forward dialog and key-verification panel into a ChatPaneSlots.
 * Each entry is a function that the pane calls later to build its widget, so the functions hold
 * the ChatBloc weakly. Small slot classes wrap the real widgets and translate the pane's input
 * structs into the widgets' own, which keeps the two sides independent.
 */
#include "presentation/chat/chrome/chat_chrome_slots.h"

#include "presentation/chat/chrome/ulvo_chat_header.h"
#include "presentation/chat/chrome/ulvo_chat_search_panel.h"
#include "presentation/chat/chrome/ulvo_fingerprint_verify_panel.h"
#include "presentation/chat/chrome/ulvo_forward_dialog.h"
#include "presentation/chat_bloc/chat_bloc.h"

#include <QPointer>
#include <QVBoxLayout>

namespace morvex {

namespace {

// Copies field by field between two separate types: a field added to one of them does not get
// through until it is added here.
UlvoChatHeaderInputs headerInputs(const ChatHeaderInputs &in)
{
    UlvoChatHeaderInputs out;
    out.title = in.title;
    out.onClose = in.onClose;
    out.onNudge = in.onNudge;
    out.onVerify = in.onVerify;
    out.onSearch = in.onSearch;
    out.searchOpen = in.searchOpen;
    return out;
}

// One child filling the slot, so that its size hints are the slot's.
QVBoxLayout *fill(QWidget *slot)
{
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

class HeaderSlot final : public ChatHeaderSlot {
public:
    HeaderSlot(ChatBloc *bloc, Scheduler *scheduler, QWidget *parent)
        : ChatHeaderSlot(parent),
          header_(new UlvoChatHeader(bloc, UlvoChatHeaderInputs {}, scheduler, this))
    {
        // The header starts with empty inputs and has no title or callbacks until setInputs() is
        // called.
        fill(this)->addWidget(header_);
    }
    void setInputs(const ChatHeaderInputs &inputs) override
    {
        header_->setInputs(headerInputs(inputs));
    }

private:
    UlvoChatHeader *header_;
};

class SearchSlot final : public ChatSearchPanelSlot {
public:
    SearchSlot(const ChatSearchPanelInputs &in, ChatSearchFn search, Scheduler *scheduler,
               QWidget *parent)
        : ChatSearchPanelSlot(parent)
    {
        UlvoChatSearchPanelInputs inputs;
        inputs.chatJid = in.chatJid;
        inputs.peerName = in.peerName;
        inputs.isGroup = in.isGroup;
        inputs.onClose = in.onClose;
        // The panel hands over a whole message, while the pane wants only its localId. The
        // callback is copied into the lambda because the inputs may be gone when the user picks a
        // result, and it may be empty.
        inputs.onPick = [pick = in.onPick](const ChatMessage &m) {
            if (pick)
                pick(m.localId);
        };
        panel_ = new UlvoChatSearchPanel(std::move(inputs), std::move(search), scheduler, this);
        fill(this)->addWidget(panel_);
    }
    void focusField() override { panel_->focusField(); }

private:
    UlvoChatSearchPanel *panel_ = nullptr;
};

} // namespace

// Overwrites the header, search and forward entries of the given slots and returns the result. The
// scheduler is captured as a plain pointer, so if one is given it must outlive the returned
// functions.
ChatPaneSlots withChatChrome(ChatPaneSlots paneSlots, ChatBloc *bloc, Scheduler *scheduler)
{
    QPointer<ChatBloc> holder(bloc);
    paneSlots.header = [holder, scheduler](QWidget *parent) -> ChatHeaderSlot * {
        return new HeaderSlot(holder, scheduler, parent);
    };
    // The search source is bound here, once, so panels opened later all use the database the bloc
    // had at this moment. Without a bloc it is built over nullptr.
    ChatSearchFn search = UlvoChatSearchPanel::storeSearch(bloc ? bloc->database() : nullptr);
    paneSlots.searchPanel = [search, scheduler](const ChatSearchPanelInputs &in,
                                                QWidget *parent) -> ChatSearchPanelSlot * {
        return new SearchSlot(in, search, scheduler, parent);
    };
    paneSlots.openForwardDialog = [holder](const MessagePtr &message, QWidget *pane) {
        if (holder)
            showUlvoForwardDialog(pane, holder, message);
    };
    // Without a service at this point, the verifyPanel entry stays as the caller passed it in.
    if (bloc && bloc->xmpp()) {
        paneSlots.verifyPanel = [holder](const ChatVerifyPanelInputs &in,
                                         QWidget *parent) -> QWidget * {
            // The bloc can be destroyed between this setup and the opening of the panel, so the
            // caller must expect nullptr. The fingerprint sources are likewise taken from the
            // service at opening time.
            if (!holder)
                return nullptr;
            return new UlvoFingerprintVerifyPanel(in.peerJid, in.peerName, in.onClose,
                                                  FingerprintSources::of(holder->xmpp()), parent);
        };
    }
    return paneSlots;
}

} // namespace morvex
