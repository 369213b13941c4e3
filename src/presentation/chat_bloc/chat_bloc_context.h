#pragma once

// What the parts of the chat state holder share: the store and the service, the task scope, the
// published state and its publication, the records the window holds, and the open chat's
// generation with the flags that its window and the archive catch-up both read and set.
//
// Publication is not re-entrant: a state published while an earlier one is being delivered is
// queued and delivered after it, in order. The owner hands in what delivers a state (its signal)
// and the object whose deletion by a receiver ends the delivery.

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/local/chat_database.h"
#include "data/network/session/xmpp_service.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace morvex {

struct ChatBlocContext {
    using Deliver = std::function<void(const ChatState &state, const ChatState &previous)>;
    using Mutation = std::function<void(ChatState &)>;

    static constexpr std::chrono::milliseconds kWatchDebounce {120};
    static constexpr std::chrono::milliseconds kReadMarkerDelay {400};

    ChatBlocContext(QObject *owner, ChatDatabase *database, XmppService *service,
                    Scheduler *scheduler, Deliver deliver);
    ChatBlocContext(const ChatBlocContext &) = delete;
    ChatBlocContext &operator=(const ChatBlocContext &) = delete;

    // Copies the current state, applies the mutation and publishes the result unless equal.
    void publish(const Mutation &mutate);
    // Interned records: an unchanged record keeps the object the views already hold.
    MessagePtr internMessage(const ChatMessage &m);
    QList<MessagePtr> internMessages(const QList<ChatMessage> &list);
    QString ownBare() const;
    bool isOpen(const QString &jid) const;
    // Nothing is published any more; the tasks end and queued states are dropped.
    void close();

    QObject *const owner; // the context of timers, watches and scheduled calls
    ChatDatabase *const db;
    XmppService *const xmpp;
    Scheduler *const scheduler;
    TaskScope tasks;
    bool closed = false;
    std::shared_ptr<const ChatState> state;
    QHash<QString, MessagePtr> messageCache; // by local id, the records the window holds

    // The open chat. Every opening and closing raises the generation; a step that waited
    // re-checks it and drops its result when it changed.
    qint64 selectGeneration = 0;
    // Whether a conversation list has held the open chat since it opened. A list read before
    // a just-created conversation was stored can arrive after the chat opened; only a chat that
    // was listed can leave the list.
    bool openChatListed = false;
    bool localExhausted = false;
    bool archiveComplete = false;
    bool serverFetchRunning = false;
    bool holeFillRunning = false;
    bool listScrolling = false;
    bool holeScanPending = false;
    QHash<QString, bool> archiveCompleteByChat;

private:
    void deliverQueued();

    Deliver m_deliver;
    std::deque<std::pair<std::shared_ptr<const ChatState>, std::shared_ptr<const ChatState>>>
        m_outbox;
    bool m_delivering = false;
    std::shared_ptr<const ChatState> m_delivered; // the last state handed to receivers
};

} // namespace morvex
