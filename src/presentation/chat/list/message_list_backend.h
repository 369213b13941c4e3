#pragma once

#include "presentation/chat_bloc/chat_event.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include "presentation/chat_bloc/chat_bloc.h"

namespace morvex {


// What the message list reads and asks of the chat state holder. The program gives it ChatBloc
// (ChatBlocListBackend); a test may script the holder's answers where a state cannot be reached
// through a real store.
class MessageListBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const ChatState &state() const = 0;
    virtual bool canLoadOlderHistory() const = 0;
    virtual bool canFetchOlderFromServer() const = 0;
    virtual bool canRequestOlderHistory() const = 0;
    virtual bool detachedWindow() const = 0;
    virtual QCoro::Task<void> loadOlderMessages() = 0;
    virtual void setListScrolling(bool scrolling) = 0;
    virtual QCoro::Task<void> returnToLatest() = 0;
    virtual QCoro::Task<void> revealSearchHit(QString localId) = 0;
    virtual void dispatch(ChatEvent event) = 0;
    // The text of a failed delete's notice, in the active language.
    virtual QString deleteFailedText() const = 0;

Q_SIGNALS:
    void stateChanged(const morvex::ChatState &state, const morvex::ChatState &previous);
    // A delete request failed; the message is still there.
    void messageDeleteFailed(const QString &localId);
};

class ChatBlocListBackend final : public MessageListBackend {
    Q_OBJECT
public:
    explicit ChatBlocListBackend(ChatBloc *bloc, QObject *parent = nullptr);

    ChatBloc *bloc() const { return bloc_; }

    const ChatState &state() const override;
    bool canLoadOlderHistory() const override;
    bool canFetchOlderFromServer() const override;
    bool canRequestOlderHistory() const override;
    bool detachedWindow() const override;
    QCoro::Task<void> loadOlderMessages() override;
    void setListScrolling(bool scrolling) override;
    QCoro::Task<void> returnToLatest() override;
    QCoro::Task<void> revealSearchHit(QString localId) override;
    void dispatch(ChatEvent event) override;
    QString deleteFailedText() const override;

private:
    QPointer<ChatBloc> bloc_;
    ChatState empty_;
};

} // namespace morvex
