#pragma once

#include "prosody_fixture.h"
#include "temp_dir.h"
#include "xmpp/client.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace morvex::test {

// A client for a fixture account, pointed at the fixture's wss listener.
inline std::unique_ptr<xmpp::Client> makeClient(const ProsodyFixture &f, const QString &bareJid,
                                                const QString &dataDir, const QString &resource,
                                                const QString &password = {},
                                                Scheduler *scheduler = nullptr)
{
    auto logger = std::make_shared<xmpp::Logger>();
    logger->setMinimumLevel(qEnvironmentVariableIsSet("MORVEX_XMPP_TEST_DEBUG")
                                ? xmpp::Logger::Level::Debug
                                : xmpp::Logger::Level::Warning);
    auto c = std::make_unique<xmpp::Client>(
        f.domain(), dataDir, bareJid + QLatin1Char('/') + resource, logger,
        password.isEmpty() ? ProsodyFixture::passwordFor(bareJid) : password, scheduler);
    c->setEndpoint(f.wssUrl());
    return c;
}

// Connects and waits for a negotiated stream; returns the "resumed" flag of the first one.
inline bool connectAndWait(xmpp::Client &c, bool *resumed = nullptr, int ms = 10000)
{
    QSignalSpy negotiated(&c, &xmpp::Client::streamNegotiated);
    c.connect();
    if (!negotiated.wait(ms))
        return false;
    if (resumed)
        *resumed = negotiated.first().first().toBool();
    // Wait for the server's grant of resumption, so that tests can rely on it.
    return QTest::qWaitFor([&]() { return c.isResumable(); }, ms);
}

// The transport states a spy on Client::state has seen, in order.
inline QList<xmpp::Client::TransportState> states(const QSignalSpy &spy)
{
    QList<xmpp::Client::TransportState> out;
    for (const QList<QVariant> &args : spy)
        out << args.first().value<xmpp::Client::TransportState>();
    return out;
}

} // namespace morvex::test
