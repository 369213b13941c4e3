// Own key bootstrap against the account's key nodes, and peers' public keys.
#include "data/network/xmpp_service.h"

namespace morvex {

QCoro::Task<void> XmppService::hydrateLocalCrypto()
{
    co_return;
}

QCoro::Task<void> XmppService::initOwnKey()
{
    co_return;
}

QCoro::Task<void> XmppService::prefetchRosterPeerKeys()
{
    co_return;
}

QCoro::Task<bool> XmppService::ensurePeerKey(QString)
{
    co_return false;
}

bool XmppService::shouldEncryptTo(const QString &) const
{
    return false;
}

} // namespace morvex
