#pragma once

// Where the program connects and which extra certificate authority it trusts. A normal build
// connects to wss://<host>:443/xmpp-websocket with the system's authorities only; a build with
// development connection settings may be pointed at another server through its environment
// (MORVEX_DEV_XMPP_ENDPOINT, MORVEX_DEV_CA_FILE, MORVEX_DEV_INVITE_ENDPOINT), as scripts/run.sh
// does.

#include "data/services/fetch_policy.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

namespace morvex {

struct ConnectionSettings {
    // In place of the built-in endpoint of the host signed in to.
    std::optional<QUrl> endpoint;
    // A PEM file of authorities that every TLS connection of the process trusts in addition to
    // the system's: the XMPP stream, uploads and downloads alike.
    QString caFile;
    // In place of the operator's invite registration site: scheme and authority, https only.
    std::optional<QUrl> registrationBase;

    // The development variables of env, whatever the build.
    static ConnectionSettings fromVariables(const QProcessEnvironment &env);
    // fromVariables of the process's environment in a build with development connection
    // settings; nothing in any other build.
    static ConnectionSettings fromEnvironment();

    // The endpoint the program connects to for host.
    QUrl endpointFor(const QString &host) const;
    // Adds caFile's authorities to the process-wide default TLS configuration (verification stays
    // on). True when there is no file to add, or when it held at least one certificate.
    bool installTrust() const;
};

// The built-in endpoint of a host: TLS WebSocket, port 443, path "/xmpp-websocket".
QUrl defaultEndpointFor(const QString &host);
// What peers' media may be fetched from. With an endpoint on this machine (development
// settings), the upload service is the server's HTTP(S) origin beside its WebSocket (scheme
// ws/wss, host and port): that one origin may be reached on loopback, no other.
FetchPolicy mediaFetchPolicy(const ConnectionSettings &connection);
// The HTTP origin that serves beside a WebSocket endpoint, or none for another scheme.
std::optional<QUrl> uploadOriginOf(const QUrl &endpoint);

// An endpoint as the user reads it: the port left out where it is the scheme's usual one.
QString endpointDisplayText(const QUrl &endpoint);

} // namespace morvex
