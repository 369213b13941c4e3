#pragma once

// What the server's archive holds and the store does not: the catch-up after each opening, one
// older page when the store has nothing older, and the first gap of the open chat's window;
// each records in the chat's archive cursor what it has fetched.

#include "presentation/chat_bloc/chat_bloc_context.h"

#include <QCoroTask>
#include <QString>

namespace morvex {

class OpenChat;

class ArchiveCatchUp {
public:
    ArchiveCatchUp(ChatBlocContext &context, OpenChat &openChat);

    QCoro::Task<void> catchUpHistory(QString jid, qint64 generation);
    QCoro::Task<void> fetchOlderFromServer(QString jid);
    QCoro::Task<void> scanAndFillHoles(QString jid);

private:
    void markArchiveComplete(const QString &jid, MamCursor cursor);

    ChatBlocContext &m_ctx;
    OpenChat &m_openChat;
};

} // namespace morvex
