#pragma once

// The archive's passes for the host: the background sync it asks for while the app is in the
// background, and the messages the push bridge collected. XmppArchive owns it and lends it its
// requests.

#include "async/completer.h"
#include "data/network/features/xmpp_archive_session.h"
#include "data/network/features/xmpp_service_context.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>

#include <chrono>
#include <functional>

namespace morvex {

class XmppArchiveBackground {
public:
    static constexpr std::chrono::milliseconds kBackgroundConnectLimit {15000};
    static constexpr std::chrono::milliseconds kBackgroundSyncLimit {20000};

    using RequestHistory = std::function<QCoro::Task<ArchiveHistoryResult>(ArchiveHistoryRequest)>;

    XmppArchiveBackground(XmppServiceContext &context, const ArchiveSession &session,
                          RequestHistory requestHistory);

    QCoro::Task<void> backgroundSync();
    QCoro::Task<void> ingestPushInbox();

    xmpp::Logger &logger() const { return *m_ctx.logger; }

private:
    // The background sync's pass, which goes on after its waiting ended; done completes with it.
    QCoro::Task<void> backgroundPass(ArchiveHistoryRequest request, QPointer<Completer> done);
    QCoro::Task<void> ingestPushInboxBody(QList<QJsonObject> entries);

    XmppServiceContext &m_ctx;
    ArchiveSession m_session;
    RequestHistory m_requestHistory;
    QPointer<Completer> m_pushInboxRun;
};

} // namespace morvex
