#pragma once

// The message list's jumps: to a message (in rounds, while the rows at the destination are made
// ahead) and back to the latest one.

#include <QCoroTask>
#include <QString>

namespace morvex {

class MessageListHost;

class MessageListJumps {
public:
    explicit MessageListJumps(MessageListHost &list) : list_(list) { }

    void scrollToLocalId(const QString &localId);
    void jumpToLatest();
    // A running jump ends where it is.
    void cancel()
    {
        ++jumpGeneration_;
        jumpActive_ = false;
    }
    int roundsUsed() const { return jumpRounds_; }
    bool running() const { return jumpGeneration_ != 0 && jumpActive_; }

private:
    void jumpRound(quint64 generation, QString localId, int round);
    double revealOffsetFor(int index) const;
    bool destinationReady() const;
    QCoro::Task<void> returnAndScroll();

    MessageListHost &list_;
    quint64 jumpGeneration_ = 0;
    bool jumpActive_ = false;
    int jumpRounds_ = 0;
};

} // namespace morvex
