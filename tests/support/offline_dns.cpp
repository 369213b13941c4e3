// Linked into every test program and benchmark: host names are answered here, so a test never
// sends a name query to the machine's resolver. "localhost" and names under it lead to loopback;
// every other name has no address. A test that needs other answers gives its policy a resolver.

#include "data/services/fetch_policy.h"

#include <QHostAddress>

namespace {

[[maybe_unused]] const bool installed = [] {
    morvex::setSystemResolverOverride(
        [](const QString &host, std::function<void(QList<QHostAddress>)> done) {
            const QString name = host.toLower();
            if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
                done({QHostAddress::LocalHost, QHostAddress::LocalHostIPv6});
            else
                done({});
        });
    return true;
}();

} // namespace
