// The bridge to the host's native notifications.
#include "data/network/features/morvex_push.h"
#include "data/network/session/xmpp_service.h"
#include "xmpp/client.h"

namespace morvex {

void XmppService::registerPushToken(const QString &token, bool sandbox)
{
    if (!m_initialized || !m_sessionReady || !m_client)
        return;
    m_client->sendRaw(MorvexPush::registerRequest(newId(), token, sandbox));
}

QCoro::Task<void> XmppService::unregisterPushToken()
{
    co_return;
}

} // namespace morvex
