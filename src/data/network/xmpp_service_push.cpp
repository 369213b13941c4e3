// The bridge to the host's native notifications.
#include "data/network/morvex_push.h"
#include "data/network/xmpp_service.h"
#include "xmpp/client.h"

namespace morvex {

void XmppService::registerPushToken(const QString &token, bool sandbox)
{
    if (!m_initialized || !m_sessionReady || !m_client)
        return;
    m_client->sendRaw(MorvexPush::registerIq(newId(), token, sandbox));
}

QCoro::Task<void> XmppService::unregisterPushToken()
{
    co_return;
}

} // namespace morvex
