// Catching up from the server archive.
#include "data/network/xmpp_service.h"

namespace morvex {

QCoro::Task<void> XmppService::syncHistory()
{
    co_return;
}

void XmppService::queueArchivePersist(const XmppEvent &) { }

QCoro::Task<void> XmppService::ingestPushInbox()
{
    co_return;
}

} // namespace morvex
