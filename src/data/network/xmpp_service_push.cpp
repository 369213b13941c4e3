// The bridge to the host's native notifications.
#include "data/network/xmpp_service.h"

namespace morvex {

QCoro::Task<void> XmppService::pushClearChat(QString)
{
    co_return;
}

std::optional<QString> XmppService::pushSyncReadIq(int, const QString &, const QString &) const
{
    return std::nullopt;
}

} // namespace morvex
