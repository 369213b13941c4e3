#include "presentation/chat/list/message_list_host.h"

#include "async/scheduler.h"
#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/rows/message_id_index.h"

namespace morvex {

MessageListHost::MessageListHost(QWidget *view, MessageListBackend *backend,
                                 MessageListScrollController *scroll,
                                 std::shared_ptr<MessageListRowFactory> factory,
                                 Scheduler *scheduler)
    : view_(view), backend_(backend), scroll_(scroll), factory_(std::move(factory)),
      scheduler_(scheduler ? scheduler : &Scheduler::system())
{ }

MessageListHost::~MessageListHost() = default;

namespace {

// Each state brings its own message index. A row reads it only for the message its reply quote
// shows: two indexes that give it the same message object are the same to the row, and every
// row on screen is not laid out again for each arrival.
bool sameQuoteSource(const MessageListRowInputs &a, const MessageListRowInputs &b)
{
    if (a.messageIndex == b.messageIndex)
        return true;
    if (!a.messageIndex || !b.messageIndex || !b.message)
        return false;
    const ChatMessage &m = *b.message;
    QString ref;
    if (m.replyToStanzaId && !m.replyToStanzaId->isEmpty())
        ref = *m.replyToStanzaId;
    else if (m.replyToLocalId && !m.replyToLocalId->isEmpty())
        ref = *m.replyToLocalId;
    return ref.isEmpty() || a.messageIndex->find(ref) == b.messageIndex->find(ref);
}

} // namespace

bool sameRowInputs(const MessageListRowInputs &a0, const MessageListRowInputs &o)
{
    const MessageListRowInputs &self = a0;
    auto sameMessage = [](const MessagePtr &a, const MessagePtr &b) {
        if (a == b)
            return true;
        if (!a || !b)
            return false;
        return a->localId == b->localId && a->body == b->body &&
            a->deliveryStatus == b->deliveryStatus && a->isEdited == b->isEdited &&
            a->isRetracted == b->isRetracted && a->attachmentUrl == b->attachmentUrl;
    };
    return sameMessage(self.message, o.message) && self.albumUrls == o.albumUrls &&
        self.burstPending == o.burstPending && self.chatTitle == o.chatTitle &&
        self.isGroup == o.isGroup && self.ownInitial == o.ownInitial && self.enter == o.enter &&
        self.exiting == o.exiting && self.exitAnimation == o.exitAnimation &&
        self.editFlash == o.editFlash && self.spotlight == o.spotlight &&
        self.showDayDivider == o.showDayDivider && self.showNewDivider == o.showNewDivider &&
        self.groupStart == o.groupStart && self.grouped == o.grouped &&
        self.isNewest == o.isNewest && sameQuoteSource(self, o);
}

} // namespace morvex
