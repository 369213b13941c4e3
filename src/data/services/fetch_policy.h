#pragma once

#include "async/scheduler.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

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

// Looks a host name up and calls done once with its addresses (empty when the lookup failed).
// done may be called within the call or later; a call after the time limit is ignored.
using HostResolver =
    std::function<void(const QString &host, std::function<void(QList<QHostAddress>)> done)>;

// The rule for outbound fetches of URLs that came from peers (link previews, their images,
// media downloads): http or https only, and only to public addresses once the host is resolved.
// Services take a policy by value; tests pass one that allows loopback so that they can reach
// their own server, and may answer lookups themselves.
struct FetchPolicy {
    bool allowLoopback = false;
    // A server on this machine under development settings: URLs of exactly this origin (scheme,
    // host and port) may reach loopback addresses; no other URL may.
    std::optional<QUrl> loopbackOrigin;
    // Empty: the system's resolver.
    HostResolver resolver;

    static FetchPolicy standard() { return {}; }
    static FetchPolicy allowingLoopback()
    {
        FetchPolicy policy;
        policy.allowLoopback = true;
        return policy;
    }
    // origin: an http(s) URL; only its scheme, host and port count.
    static FetchPolicy allowingLoopbackOrigin(const QUrl &origin)
    {
        FetchPolicy policy;
        policy.loopbackOrigin = origin;
        return policy;
    }
    FetchPolicy withResolver(HostResolver r) const
    {
        FetchPolicy policy = *this;
        policy.resolver = std::move(r);
        return policy;
    }

    // Scheme http/https (any case) and a host. A host written as an IP literal is checked too,
    // so that such a URL is refused before any lookup.
    bool allowsUrl(const QUrl &url) const;
    bool allowsAddress(const QHostAddress &address) const;
    // The same for an address that url's host led to (the loopback origin counts here).
    bool allowsAddressFor(const QUrl &url, const QHostAddress &address) const;
    // A name is fetched only when every address it resolves to is allowed (and there is one).
    bool allowsAddresses(const QList<QHostAddress> &addresses) const;
    bool allowsAddressesFor(const QUrl &url, const QList<QHostAddress> &addresses) const;
    // Whether url has the scheme, host and port of loopbackOrigin.
    bool isLoopbackOrigin(const QUrl &url) const;
};

// Replaces the system's resolver for every policy that brings none of its own; empty restores it.
// Test programs answer every lookup themselves this way, so that no name query leaves them.
void setSystemResolverOverride(HostResolver resolver);

struct FetchTarget {
    enum class Verdict {
        Allowed,
        Refused, // the scheme, the host or one of its addresses fails the policy
        Unresolved, // the lookup failed or gave no answer in time
    };
    Verdict verdict = Verdict::Unresolved;
    // When allowed: the addresses that were checked, in the resolver's order. A request connects
    // to one of these and never looks the name up again, so that a second answer cannot steer it
    // elsewhere.
    QList<QHostAddress> addresses;
};

// Where url may be fetched under policy: its scheme and host, and every address its host
// resolves to. Call it before every request, redirects included.
QCoro::Task<FetchTarget>
resolveFetchTarget(QUrl url, FetchPolicy policy, Scheduler &scheduler = Scheduler::system(),
                   std::chrono::milliseconds limit = std::chrono::seconds(8));

// Whether url may be fetched; a lookup that fails or gives no answer within limit refuses it.
QCoro::Task<bool> checkFetchTarget(QUrl url, FetchPolicy policy,
                                   Scheduler &scheduler = Scheduler::system(),
                                   std::chrono::milliseconds limit = std::chrono::seconds(8));

} // namespace morvex
