#pragma once

// The bookkeeping of the message list, without widgets: which messages are live, what arrived,
// what left, which row enters or flashes, which rows are exit clones, and the rows themselves
// with their grouping flags and dividers.

#include "presentation/chat/media/ulvo_media_album_group.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace morvex {

// The row grouping flags of one row.
struct GroupFlags {
    bool groupStart = true; // the row starts a visual group
    bool grouped = false; // the row continues the group of the next older row
    bool isNewest = false; // the row is the newest row
    bool operator==(const GroupFlags &) const = default;
};

// One row as the list lays it out.
struct MessageListRow {
    ChatRowItem item; // item.message is the row's message (live, or the exit clone)
    QString localId;
    GroupFlags flags;
    bool exiting = false;
    bool dayDivider = false;
    bool newDivider = false;
};

// A detached copy of a message that keeps its row on screen while the row leaves. Never stored.
MessagePtr cloneMessageForExit(const ChatMessage &m);

// Local calendar days for the day dividers of long lists: each day's span of time is looked up
// once, so a window of many messages costs one date conversion per day it covers.
class ListDayCache {
public:
    // A number that is equal for two times of the same local day (its Julian day).
    qint64 dayOf(qint64 msSinceEpoch);
    void clear() { spans_.clear(); }

private:
    struct Span {
        qint64 start = 0; // local midnight, inclusive
        qint64 end = 0; // the next local midnight
        qint64 day = 0;
    };
    QList<Span> spans_; // sorted by start
    qsizetype last_ = -1;
};

class MessageListTracker {
public:
    // The messages of the open chat (every chat when none is open), newest first, without
    // retracted ones.
    static QList<MessagePtr> liveMessages(const ChatState &state);

    // What changed between two live lists, found in one walk over both (they share one order:
    // newest first by time, then local id).
    struct Diff {
        QList<int> added; // indices into the new list
        QList<MessagePtr> gone; // messages of the old list
        QList<QPair<int, MessagePtr>> changed; // (index into the new list, its old object)
    };
    static Diff diff(const QList<MessagePtr> &before, const QList<MessagePtr> &after);

    struct Analysis {
        bool chatSwitch = false;
        bool betweenChats = false; // one open chat replaced another
        QList<MessagePtr> live;
        Diff diff;
        std::optional<QString> newestId;
        bool newestChanged = false;
        int arrivals = 0;
        bool pagination = false;
        bool scrollRequest = false;
        QString scrollToLocalId;
        qint64 scrollToEpoch = 0;
    };
    Analysis analyze(const ChatState &state) const;

    // A chat switch: everything of the old chat goes. Returns the exit clocks to release.
    QStringList applyChatSwitch(const ChatState &state, const Analysis &a);

    struct Outcome {
        QStringList staged; // exits staged by this state
        QStringList finished; // exit clones that went with this state
        bool enteringChanged = false;
        std::optional<QString> editFlashCandidate;
        bool editFlashChanged = false;
        bool rebuild = false;
    };
    // Steps after the scroll controller was told: banner count, gone messages, edit and enter
    // candidates, exits, remembered content. exitDone(id) tells whether an exit's clock ended.
    Outcome applySameChat(const Analysis &a, bool atBottom, bool reducedMotion,
                          const std::function<bool(const QString &)> &exitClockCompleted);

    // Stages the exit of a message: false when it already has a clone or motion is reduced.
    bool stageExit(const QString &localId, const ChatMessage &snapshot, bool reducedMotion);
    // The exit clock of a clone ended: true when the clone goes now (its message left the live
    // list); false when it is held at its end until the message leaves.
    bool exitAnimationCompleted(const QString &localId, bool messageStillLive);
    // Removes a clone and its bookkeeping; the grouping freeze ends with the last clone.
    bool finishExit(const QString &localId);
    // A failed delete: the clone goes and the live message shows again.
    bool cancelExit(const QString &localId);

    // The rows of the current state: live messages plus exit clones in their places by time,
    // bursts folded, flags frozen while exits run, dividers placed.
    struct BuiltRows {
        QList<MessageListRow> rows;
        QList<MessagePtr> source; // the messages the rows were made of, in the same order
        QList<int> rowOfSource; // the row of each source message (absorbed album members too)
        // The row that holds the message of this local id and time; -1 when none.
        int rowOf(const QString &localId, qint64 timestamp) const;
    };
    BuiltRows buildRows(const QList<MessagePtr> &live, qint64 unreadBannerCount, ListDayCache &days);
    // The rows of live made from the rows of an earlier whole build without exit clones (rows,
    // with built's source and rowOfSource): the rows around the messages that differ are folded
    // again, the others are kept, and flags and dividers are set anew where they can change. The
    // result equals buildRows(live). None when only a whole build serves (exits, nothing in
    // common); rows and built are untouched then.
    struct Splice {
        int first = 0; // rows [first, first + made) are new; they replace [first, first + replaced)
        int replaced = 0;
        int made = 0;
        // Rows outside the new ones whose flags or dividers may have changed (new indices).
        QList<int> touched;
    };
    std::optional<Splice> spliceRows(QList<MessageListRow> &rows, BuiltRows &built,
                                     const QList<MessagePtr> &live, qint64 unreadBannerCount,
                                     ListDayCache &days);
    int dividerIndex(const QList<ChatRowItem> &rows, qint64 unreadBannerCount) const;

    // State the list reads and writes directly.
    std::optional<QString> lastChatJid;
    int lastCount = -1;
    std::optional<QString> lastNewestId;
    QList<MessagePtr> lastLive; // the live messages of the previous state
    QHash<QString, MessagePtr> exitClones;
    QStringList exitOrder; // staging order of the clones
    QSet<QString> exitsDone;
    QHash<QString, GroupFlags> groupFlagsCache;
    bool groupFlagsFrozen = false;
    std::optional<QString> enteringId;
    std::optional<QString> editFlashId;
    std::optional<QString> spotlightId;
    std::optional<QString> jumpTargetId;
    qint64 bannerCount = 0;
    qint64 handledScrollEpoch = 0;
    int fillAttempts = 0;

    // The live message of that local id in the previous state, or null.
    MessagePtr lastLiveMessage(const QString &localId) const;

private:
    void clearExits();
};

} // namespace morvex
