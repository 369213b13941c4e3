#pragma once

// The message list's paging: older history asked for near the far end of the rows, and more of
// it while the rows do not fill the viewport.

#include "async/scheduler.h"

namespace morvex {

class MessageListHost;

class MessageListPaging {
public:
    explicit MessageListPaging(MessageListHost &list);

    void maybeLoadOlder();
    bool nearOldestEdge(double distance) const;
    void fillViewportIfNeeded();
    void cancel() { olderTimer_.cancel(); }
    int olderRequests() const { return olderRequests_; }

private:
    void requestOlder();
    void armOlderTimer();

    MessageListHost &list_;
    OneShotTimer olderTimer_;
    int olderRequests_ = 0;
};

} // namespace morvex
