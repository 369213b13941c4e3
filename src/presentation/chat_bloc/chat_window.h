#pragma once

// The decisions of the open chat's message window, as pure functions over message lists: order,
// merging of pages and watch deliveries, the reveal of a search hit, the remembered windows and
// what an archive answer means. ChatBloc runs them; tests run them without a holder.
//
// Order: newest first by the store's own key, timestamp then row id (the order in which messages
// of one instant were stored), then local id. Equal times never swap rows between publications,
// and the window is cut exactly as the store's pages and its live watch are.

#include "data/local/chat_database.h"
#include "data/network/session/xmpp_service.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex::chat_window {

inline constexpr int kFirstPage = 50;
inline constexpr int kOlderPage = 40;
inline constexpr int kArchiveFollowUpPage = 25;
inline constexpr int kReadMarkerScan = 30;
inline constexpr int kRememberedChats = 8;
inline constexpr int kRememberedMessages = 50;
inline constexpr int kRevealMergeLimit = 80;
inline constexpr int kLiveWindow = ChatDatabase::kLiveWindow;

// The window's order: a before b when a is newer.
bool newerFirst(const ChatMessage &a, const ChatMessage &b);
void sortNewestFirst(QList<MessagePtr> &messages);

MessageKey storeKey(const ChatMessage &m);
bool keyBefore(const MessageKey &a, const MessageKey &b); // a older than b in the store

// The store key of the window's oldest and newest message; none for an empty window.
std::optional<MessageKey> oldestKey(const QList<MessagePtr> &window);
std::optional<MessageKey> newestKey(const QList<MessagePtr> &window);

// Same length and the same local id at every position.
bool sameIdSequence(const QList<MessagePtr> &a, const QList<MessagePtr> &b);
// Same ids and, at every position, the same body, edit flag, delivery status, retraction and
// attachment: nothing a row shows has changed.
bool sameMessageSnapshot(const QList<MessagePtr> &a, const QList<MessagePtr> &b);

// The window with the page's messages whose local id is new, re-sorted; none when the page adds
// nothing.
std::optional<QList<MessagePtr>> mergePage(const QList<MessagePtr> &window,
                                           const QList<MessagePtr> &page);

// A delivery of the live watch (the newest kLiveWindow messages, or all of them when fewer)
// applied to the window. The delivery is the truth for the span it covers: a held message inside
// that span that the delivery lacks has been retracted or deleted, unless it was stored after the
// watch's query ran. Such messages are listed in recheck (and kept for now); the caller re-reads
// them and calls again with the ones still there (confirmed, fresh copies) and the others (gone).
// Attached: the delivery, plus the window's messages below its span. Detached: the window's own
// messages only, refreshed from the delivery.
struct WatchMerge {
    QList<MessagePtr> window;
    QStringList recheck;
};
WatchMerge mergeWatchDelivery(const QList<MessagePtr> &window, const QList<MessagePtr> &delivered,
                              bool detached, const QList<MessagePtr> &confirmed = {},
                              const QSet<QString> &gone = {}, int liveWindow = kLiveWindow);

// How a search hit that is not in the window is brought in.
enum class RevealPath {
    mergeHit, // not older than the window's oldest: merge it alone
    readBetween, // older: read what lies between; merge when at most kRevealMergeLimit
    around, // an empty window, or (detached) a hit newer than the window: jump to it
};
RevealPath revealPath(const QList<MessagePtr> &window, const ChatMessage &hit, bool detached);
// The bounds of the between-read for readBetween: from the hit's time through the window's
// oldest time, both whole (what the window already holds is merged away).
std::pair<MessageKey, MessageKey> revealBetweenBounds(const QList<MessagePtr> &window,
                                                      const ChatMessage &hit);
// How many of the messages are not in the window yet.
qsizetype countNew(const QList<MessagePtr> &window, const QList<ChatMessage> &messages);

// The window's oldest time. Older pages read every stored message at exactly that time as well
// as the next ones below it: messages of one instant can be stored at different moments (one
// second of an archive split over two pages), and a bound inside that instant would skip those
// stored later.
std::optional<qint64> oldestTime(const QList<MessagePtr> &window);

// The newest kRememberedMessages messages of the last kRememberedChats windows, least recent
// dropped first.
class RememberedWindows {
public:
    void remember(const QString &jid, const QList<MessagePtr> &window);
    std::optional<QList<MessagePtr>> recall(const QString &jid) const;
    bool contains(const QString &jid) const { return m_windows.contains(jid); }
    int size() const { return int(m_order.size()); }
    QStringList order() const { return m_order; } // least recent first

private:
    QStringList m_order;
    QHash<QString, QList<MessagePtr>> m_windows;
};

// What one older archive page means, by the counts of the chat's stored messages before and
// after it. Only a "complete" answer that brought nothing marks the archive complete: an
// unavailable server (or no session) proves nothing.
struct OlderPageResult {
    bool cover = false; // record the fetched interval and the new head
    bool storeCursor = false;
    bool markComplete = false;
    bool pageLocal = false; // new messages: page them in from the store
};
OlderPageResult olderPageResult(XmppService::HistoryOutcome outcome, qint64 countBefore,
                                qint64 countAfter);

// The interval a catch-up proved fetched: everything since `since` (the start without one) up to
// now when the archive said it was complete; up to the newest message brought when it stopped
// early; nothing when unavailable.
std::optional<MamCursor::Interval> catchUpCover(const XmppService::HistoryResult &result,
                                                std::optional<qint64> since, qint64 now);
// The interval a gap fill proved fetched (pages run backwards from the newer end).
std::optional<MamCursor::Interval> holeFillCover(const XmppService::HistoryResult &result,
                                                 const MamCursor::Hole &hole);

} // namespace morvex::chat_window
