#pragma once

#include "domain/scheduler.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QUrl>

namespace morvex {

// Where an address leads, for deciding whether a peer-supplied URL may be fetched.
enum class AddressClass {
    Public,
    Loopback, // 127.0.0.0/8, ::1
    Private, // 10/8, 172.16/12, 192.168/16, fec0::/10
    LinkLocal, // 169.254/16, fe80::/10
    Cgnat, // 100.64/10
    UniqueLocal, // fc00::/7
    Multicast, // 224/4, ff00::/8
    Unspecified, // 0.0.0.0/8, ::
    Invalid, // not an IP address
};

// IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) are classified by their IPv4 address.
AddressClass classifyAddress(const QHostAddress &address);

// The rule for outbound fetches of URLs that came from peers (link previews, their images,
// media downloads): http or https only, and only to public addresses once the host is resolved.
// Services take a policy by value; tests pass one that allows loopback so that they can reach
// their own server.
struct FetchPolicy {
    bool allowLoopback = false;

    static FetchPolicy standard() { return {}; }
    static FetchPolicy allowingLoopback() { return FetchPolicy {true}; }

    // Scheme http/https (any case) and a host. A host written as an IP literal is checked too,
    // so that such a URL is refused before any lookup.
    bool allowsUrl(const QUrl &url) const;
    bool allowsAddress(const QHostAddress &address) const;
    // A name is fetched only when every address it resolves to is allowed (and there is one).
    bool allowsAddresses(const QList<QHostAddress> &addresses) const;
};

// Whether url may be fetched under policy: its scheme and host, and every address its host
// resolves to. A lookup that fails or gives no answer within limit refuses the URL. Call it
// before every request, redirects included.
QCoro::Task<bool> checkFetchTarget(QUrl url, FetchPolicy policy,
                                   Scheduler &scheduler = Scheduler::system(),
                                   std::chrono::milliseconds limit = std::chrono::seconds(8));

} // namespace morvex
