/*
 * Passes the message list's reads and requests on to a ChatBloc and relays two of its signals. The
 * bloc is held through a QPointer, so once it is destroyed, queries answer false or an empty state
 * and requests do nothing.
 */
#include "presentation/chat/list/message_list_backend.h"

#include "presentation/chat_bloc/chat_bloc.h"

namespace morvex {

namespace {

// The backend only forwards: what waits is the holder's own operation, under its own guard.
QCoro::Task<void> nothingToDo()
{
    // This statement makes the function a coroutine; without it the body would return no task.
    co_return;
}

} // namespace

ChatBlocListBackend::ChatBlocListBackend(ChatBloc *bloc, QObject *parent)
    : MessageListBackend(parent), bloc_(bloc)
{
    if (!bloc)
        return;
    // Signal to signal: the bloc's arguments reach the list unchanged, and Qt drops the connection
    // when either object dies.
    connect(bloc, &ChatBloc::stateChanged, this, &MessageListBackend::stateChanged);
    connect(bloc, &ChatBloc::messageDeleteFailed, this, &MessageListBackend::messageDeleteFailed);
}

const ChatState &ChatBlocListBackend::state() const
{
    // The fallback is a member because a reference to a local would dangle.
    return bloc_ ? bloc_->state() : empty_;
}

bool ChatBlocListBackend::canLoadOlderHistory() const
{
    return bloc_ && bloc_->canLoadOlderHistory();
}

bool ChatBlocListBackend::canFetchOlderFromServer() const
{
    return bloc_ && bloc_->canFetchOlderFromServer();
}

bool ChatBlocListBackend::canRequestOlderHistory() const
{
    return bloc_ && bloc_->canRequestOlderHistory();
}

bool ChatBlocListBackend::detachedWindow() const
{
    return bloc_ && bloc_->detachedWindow();
}

QCoro::Task<void> ChatBlocListBackend::loadOlderMessages()
{
    // Callers can co_await either result without checking for a bloc.
    return bloc_ ? bloc_->loadOlderMessages() : nothingToDo();
}

void ChatBlocListBackend::setListScrolling(bool scrolling)
{
    if (bloc_)
        bloc_->setListScrolling(scrolling);
}

QCoro::Task<void> ChatBlocListBackend::returnToLatest()
{
    return bloc_ ? bloc_->returnToLatest() : nothingToDo();
}

QCoro::Task<void> ChatBlocListBackend::revealSearchHit(QString localId)
{
    return bloc_ ? bloc_->revealSearchHit(std::move(localId)) : nothingToDo();
}

void ChatBlocListBackend::dispatch(ChatEvent event)
{
    if (bloc_)
        bloc_->dispatch(std::move(event));
}

QString ChatBlocListBackend::deleteFailedText() const
{
    // Needs no bloc, so the text is available after it is gone.
    return chatNoticeText(ChatNotice::deleteFailed);
}

} // namespace morvex
