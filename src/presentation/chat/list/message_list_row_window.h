#pragma once

// The rows of the open chat's window as the message list shows them: built whole (on a worker
// for a long chat just opened, whose newest rows come first), spliced around what changed, and
// installed with the row at the viewport's bottom edge kept still.

#include "presentation/chat/list/message_list_model.h"

#include <QCoroTask>

namespace morvex {

class MessageListHost;

class MessageListRowWindow {
public:
    explicit MessageListRowWindow(MessageListHost &list) : list_(list) { }

    void rebuildRows();
    // Rows of the whole window now, when the list still holds only a chat's newest rows.
    void ensureFullRows();
    void refreshBuiltRows();
    // The next rebuild opens a chat.
    void openNext() { headNext_ = true; }
    // The rows are still those of the newest messages of a long chat just opened.
    bool headOnly() const { return headOnly_; }
    // The next layout draws a chat just opened, visible rows first; reading it ends that.
    bool takeOpenLayout() { return std::exchange(openLayout_, false); }
    // The row that holds the message of that local id and time, or -1.
    int rowOf(const QString &localId, qint64 timestamp) const
    {
        return built_.rowOf(localId, timestamp);
    }
    // The index of the row now showing message m's row (after a rebuild), or -1.
    int rowOfMessage(const MessagePtr &m) const;
    // The rows were folded from this very list (shared, not an equal copy): each row's message
    // is the list's current one.
    bool madeOf(const QList<MessagePtr> &messages) const
    {
        return built_.source.constData() == messages.constData() &&
            built_.source.size() == messages.size();
    }

private:
    struct InstallAnchor {
        MessagePtr message; // the row at the viewport's bottom edge
        double gap = 0;
        bool stick = false;
    };
    InstallAnchor installAnchor() const;
    // Without estimates, rows that have no height yet take a placeholder at once.
    void installRows(MessageListTracker::BuiltRows built, bool estimate = true);
    // The rows of live from the rows shown, folding only around what changed; false when a
    // whole build is needed.
    bool spliceRows(const QList<MessagePtr> &live);
    void finishInstall(const InstallAnchor &at);
    QCoro::Task<void> completeRows(quint64 generation, QList<MessagePtr> live, qint64 unread,
                                   qint64 banner);

    MessageListHost &list_;
    bool headNext_ = false; // the next rebuild opens a chat
    bool headOnly_ = false;
    bool plainRows_ = false; // the rows are a whole build made without exit clones
    bool openLayout_ = false; // the next layout draws a chat just opened: visible rows first
    quint64 rowsGeneration_ = 0; // each rebuild; a worker's rows of an older one are dropped
    ListDayCache days_;
    MessageListTracker::BuiltRows built_;
};

} // namespace morvex
