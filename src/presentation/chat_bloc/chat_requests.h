#pragma once

// The views' requests to the chat state holder: sending, editing, deleting, retrying and
// forwarding messages, deleting conversations and starting new chats.

#include "presentation/chat_bloc/chat_bloc_context.h"
#include "presentation/chat_bloc/chat_event.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace morvex {

class OpenChat;

class ChatRequests {
public:
    // What failed and is still there, for the owner to tell the views.
    struct Failures {
        std::function<void(const QString &localId)> deleteFailed;
        std::function<void(const QString &path)> voiceFailed;
    };

    ChatRequests(ChatBlocContext &context, OpenChat &openChat, Failures failures);

    // The composer's send to the open chat (see ChatBloc::submitMessage).
    QCoro::Task<void> submitMessage(QString text, std::optional<QString> replyToStanzaId);
    QCoro::Task<void> sendMessageTo(QString text, std::optional<QString> jid,
                                    std::optional<QString> replyToStanzaId);
    QCoro::Task<void> sendMedia(SendMedia request);
    QCoro::Task<void> sendVoiceMessage(QString path);
    QCoro::Task<void> editMessage(QString text);
    QCoro::Task<void> deleteMessage(MessagePtr message);
    void retryMessage(const MessagePtr &message);
    QCoro::Task<void> deleteConversation(std::optional<QString> jid);
    QCoro::Task<void> forwardMessage(MessagePtr message, QString targetJid, QString comment);
    QCoro::Task<void> createChat(QString jid, std::optional<QString> name,
                                 std::optional<QString> draft, std::optional<QString> logPath);
    void clearReplyAndEdit();

private:
    // Clears the reply and edit when the chat is still open as it was at generation.
    void clearReplyOf(const QString &jid, qint64 generation);

    ChatBlocContext &m_ctx;
    OpenChat &m_openChat;
    Failures m_failures;
};

} // namespace morvex
