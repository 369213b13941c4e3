#include "data/services/fetch_policy.h"

#include "async/one_shot.h"

#include <QHostInfo>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace morvex {

namespace {

HostResolver &systemResolverOverride()
{
    static HostResolver resolver;
    return resolver;
}

struct V4Range {
    quint32 base;
    int prefix;
    AddressClass cls;
};

constexpr quint32 v4(int a, int b, int c, int d)
{
    return (quint32(a) << 24) | (quint32(b) << 16) | (quint32(c) << 8) | quint32(d);
}

constexpr std::array<V4Range, 8> kV4Ranges {{
    {v4(0, 0, 0, 0), 8, AddressClass::Unspecified},
    {v4(127, 0, 0, 0), 8, AddressClass::Loopback},
    {v4(10, 0, 0, 0), 8, AddressClass::Private},
    {v4(172, 16, 0, 0), 12, AddressClass::Private},
    {v4(192, 168, 0, 0), 16, AddressClass::Private},
    {v4(169, 254, 0, 0), 16, AddressClass::LinkLocal},
    {v4(100, 64, 0, 0), 10, AddressClass::Cgnat},
    {v4(224, 0, 0, 0), 4, AddressClass::Multicast},
}};

AddressClass classifyV4(quint32 ip)
{
    for (const V4Range &r : kV4Ranges) {
        const quint32 mask = r.prefix == 0 ? 0 : ~quint32(0) << (32 - r.prefix);
        if ((ip & mask) == r.base)
            return r.cls;
    }
    return AddressClass::Public;
}

} // namespace

AddressClass classifyAddress(const QHostAddress &address)
{
    if (address.isNull())
        return AddressClass::Invalid;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return classifyV4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return AddressClass::Invalid;

    // toIPv4Address() also converts IPv4-mapped addresses.
    bool mapped = false;
    const quint32 embedded = address.toIPv4Address(&mapped);
    if (mapped)
        return classifyV4(embedded);

    const Q_IPV6ADDR a = address.toIPv6Address();
    bool allZero = true;
    for (int i = 0; i < 15; ++i)
        allZero = allZero && a[i] == 0;
    if (allZero && a[15] == 0)
        return AddressClass::Unspecified;
    if (allZero && a[15] == 1)
        return AddressClass::Loopback;
    if (a[0] == 0xff)
        return AddressClass::Multicast;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)
        return AddressClass::LinkLocal;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0)
        return AddressClass::Private; // deprecated site-local
    if ((a[0] & 0xfe) == 0xfc)
        return AddressClass::UniqueLocal;
    return AddressClass::Public;
}

bool FetchPolicy::allowsUrl(const QUrl &url) const
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return false;
    const QString host = url.host();
    if (host.isEmpty())
        return false;
    const QHostAddress literal(host);
    if (!literal.isNull())
        return allowsAddressFor(url, literal);
    return true;
}

namespace {

int portOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1);
}

} // namespace

bool FetchPolicy::isLoopbackOrigin(const QUrl &url) const
{
    if (!loopbackOrigin || !loopbackOrigin->isValid() || !url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return false;
    return scheme == loopbackOrigin->scheme().toLower() &&
        url.host().compare(loopbackOrigin->host(), Qt::CaseInsensitive) == 0 &&
        portOf(url) == portOf(*loopbackOrigin) && portOf(url) > 0;
}

bool FetchPolicy::allowsAddressFor(const QUrl &url, const QHostAddress &address) const
{
    if (allowsAddress(address))
        return true;
    return classifyAddress(address) == AddressClass::Loopback && isLoopbackOrigin(url);
}

bool FetchPolicy::allowsAddressesFor(const QUrl &url, const QList<QHostAddress> &addresses) const
{
    if (addresses.isEmpty())
        return false;
    for (const QHostAddress &a : addresses) {
        if (!allowsAddressFor(url, a))
            return false;
    }
    return true;
}

bool FetchPolicy::allowsAddress(const QHostAddress &address) const
{
    switch (classifyAddress(address)) {
    case AddressClass::Public:
        return true;
    case AddressClass::Loopback:
        return allowLoopback;
    default:
        return false;
    }
}

bool FetchPolicy::allowsAddresses(const QList<QHostAddress> &addresses) const
{
    if (addresses.isEmpty())
        return false;
    for (const QHostAddress &a : addresses) {
        if (!allowsAddress(a))
            return false;
    }
    return true;
}

namespace {

// One lookup raced against the time limit; whichever ends first resumes the waiter.
// The lookup's addresses, or none when it ran out of time; whichever comes first.
using Lookup = OneShot<std::optional<QList<QHostAddress>>>;

} // namespace

void setSystemResolverOverride(HostResolver resolver)
{
    systemResolverOverride() = std::move(resolver);
}

QCoro::Task<FetchTarget> resolveFetchTarget(QUrl url, FetchPolicy policy, Scheduler &scheduler,
                                            std::chrono::milliseconds limit)
{
    using Verdict = FetchTarget::Verdict;
    if (!policy.allowsUrl(url))
        co_return FetchTarget {Verdict::Refused, {}};
    const QString host = url.host();
    const QHostAddress literal(host);
    if (!literal.isNull())
        co_return FetchTarget {Verdict::Allowed, {literal}};

    auto lookup = std::make_shared<Lookup>(Lookup::Resume::Now);
    int lookupId = -1;
    if (!policy.resolver && systemResolverOverride())
        policy.resolver = systemResolverOverride();
    if (policy.resolver) {
        policy.resolver(
            host, [lookup](QList<QHostAddress> addresses) { lookup->set(std::move(addresses)); });
    } else {
        lookupId = QHostInfo::lookupHost(host, [lookup](const QHostInfo &info) {
            if (info.error() != QHostInfo::NoError)
                lookup->set(QList<QHostAddress>());
            else
                lookup->set(info.addresses());
        });
    }
    Scheduler::TimerId timer = 0;
    if (!lookup->isSet())
        timer = scheduler.schedule(limit, nullptr, [lookup, lookupId]() {
            if (lookupId >= 0)
                QHostInfo::abortHostLookup(lookupId);
            lookup->set(std::nullopt);
        });
    const std::optional<QList<QHostAddress>> addresses = co_await Lookup::wait(lookup);
    if (timer)
        scheduler.cancel(timer);
    if (!addresses || addresses->isEmpty())
        co_return FetchTarget {Verdict::Unresolved, {}};
    if (!policy.allowsAddressesFor(url, *addresses))
        co_return FetchTarget {Verdict::Refused, {}};
    co_return FetchTarget {Verdict::Allowed, *addresses};
}

QCoro::Task<bool> checkFetchTarget(QUrl url, FetchPolicy policy, Scheduler &scheduler,
                                   std::chrono::milliseconds limit)
{
    const FetchTarget target =
        co_await resolveFetchTarget(std::move(url), std::move(policy), scheduler, limit);
    co_return target.verdict == FetchTarget::Verdict::Allowed;
}

} // namespace morvex
