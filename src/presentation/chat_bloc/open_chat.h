#pragma once

// The open chat of the chat state holder: opening and closing it, its message window (the store's
// message watch merged in, own pages, the scroll gate), local paging, search reveals and the read
// marker.
//
// Every opening and closing raises the select generation; each step waits through the holder's
// guarded wait (so it goes on only while the holder is open), re-checks that the generation is
// unchanged and, where it matters, that the same chat is still open, and otherwise drops its
// result.

#include "async/scheduler.h"
#include "presentation/chat_bloc/chat_bloc_context.h"
#include "presentation/chat_bloc/chat_window.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace morvex {

// What an opening and older pages start in the parts above the open chat: the archive catch-up
// and the retry of deliveries that wait for the peer.
class OpenChatFollowUps {
public:
    virtual QCoro::Task<void> catchUpHistory(QString jid, qint64 generation) = 0;
    virtual QCoro::Task<void> fetchOlderFromServer(QString jid) = 0;
    virtual QCoro::Task<void> scanAndFillHoles(QString jid) = 0;
    virtual QCoro::Task<void> retryOutboundForPeer(QString peer, qint64 generation) = 0;

protected:
    ~OpenChatFollowUps() = default;
};

class OpenChat {
public:
    OpenChat(ChatBlocContext &context, OpenChatFollowUps &followUps);

    // Opens a chat; completes when its first page is published or the opening was overtaken.
    QCoro::Task<void> selectChat(QString jid, std::optional<QString> draft = {},
                                 std::optional<QString> logPath = {});
    void closeChat();

    // Older history: the next page from the store, else from the server archive.
    QCoro::Task<void> loadOlderMessages();
    bool canLoadOlderHistory() const;
    bool canFetchOlderFromServer() const;
    bool canRequestOlderHistory() const;
    QCoro::Task<void> revealSearchHit(QString localId);
    QCoro::Task<void> returnToLatest();
    // The message list's scroll gate: while it scrolls, windows that would reorder its rows are
    // held back, and the gap scan waits.
    void setListScrolling(bool scrolling);

    // Merges messages of jid into the window when jid is open.
    void mergeIntoActive(const QString &jid, const QList<MessagePtr> &messages);
    // Applies the delivery the debounce holds.
    void flushMessagesWatch();
    void cancelMessagesDebounce();
    void cancelMessagesSubscription();

    bool detachedWindow() const { return m_detachedWindow; }
    bool hydrated() const { return m_hydrated; }
    const std::optional<QList<MessagePtr>> &heldBackWindow() const { return m_heldBackWindow; }
    const chat_window::RememberedWindows &rememberedWindows() const { return m_remembered; }

private:
    enum class WindowSource { watch, own };

    void emitFeedbackPack(std::optional<QString> draft, std::optional<QString> logPath);
    QCoro::Task<void> prefetchPeerKey(QString jid, qint64 generation);
    QCoro::Task<void> markReadLatest(QString jid);
    void subscribeMessages(const QString &jid);
    void onMessagesWatch(quint64 watchId, const QList<morvex::ChatMessage> &list);
    QCoro::Task<void> applyMessagesWatch(QList<MessagePtr> delivered);
    void emitActiveMessages(const QString &jid, const QList<MessagePtr> &list, WindowSource source,
                            std::optional<QString> scrollToLocalId = {},
                            std::optional<QList<MessagePtr>> delivery = {});
    void publishActiveMessages(const QList<MessagePtr> &list, std::optional<QString> scrollTo,
                               WindowSource source);
    void requestScroll(const QString &localId);
    QCoro::Task<void> loadOlderPage();
    QCoro::Task<void> hydrateAllLocal(QString jid, qint64 generation);
    QCoro::Task<void> widenLocalWindow(QString jid);

    ChatBlocContext &m_ctx;
    OpenChatFollowUps &m_followUps;
    std::optional<QString> m_watchedJid;
    std::unique_ptr<MessagesWatch> m_messagesWatch;
    quint64 m_messagesWatchId = 0;
    OneShotTimer m_messagesTimer;
    std::optional<QList<ChatMessage>> m_pendingMessages;
    quint64 m_watchApplySeq = 0;
    bool m_hydrated = false;
    bool m_loadingOlder = false;
    bool m_detachedWindow = false;
    std::optional<QList<MessagePtr>> m_heldBackWindow;
    std::optional<QList<MessagePtr>> m_heldBackDelivery; // the watch delivery it came from
    std::optional<QString> m_heldBackJid;
    chat_window::RememberedWindows m_remembered;
};

} // namespace morvex
