#pragma once

// What the composer and the attachment tray ask of the chat state holder: the state to read at
// the moment of use, the events, the awaited text send, the chat states for the peer and the
// upload service's size limit. The program gives them ChatBloc (ChatBlocSendPort).

#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/chat_bloc/chat_event.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace morvex {

class ChatSendPort {
public:
    virtual ~ChatSendPort() = default;
    virtual const ChatState &state() const = 0;
    virtual void dispatch(ChatEvent event) = 0;
    virtual QCoro::Task<void> submitMessage(QString text,
                                            std::optional<QString> replyToStanzaId) = 0;
    // One of "composing", "paused", "active", "gone".
    virtual void sendChatState(const QString &jid, const QString &state) = 0;
    // The largest file the upload service takes, when it has said so.
    virtual std::optional<qint64> uploadMaxFileSize() const = 0;
};

class ChatBlocSendPort : public ChatSendPort {
public:
    explicit ChatBlocSendPort(ChatBloc *bloc);
    ChatBloc *bloc() const { return bloc_; }

    const ChatState &state() const override;
    void dispatch(ChatEvent event) override;
    QCoro::Task<void> submitMessage(QString text, std::optional<QString> replyToStanzaId) override;
    void sendChatState(const QString &jid, const QString &state) override;
    std::optional<qint64> uploadMaxFileSize() const override;

private:
    QPointer<ChatBloc> bloc_;
    ChatState empty_;
};

} // namespace morvex
