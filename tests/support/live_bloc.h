#pragma once

// A real account on the test server with a chat state holder over its store and service, and
// what a test case of such holders sets up once.

#include "chat_fixture.h"
#include "data/network/features/morvex_push.h"
#include "live_rig.h"
#include "presentation/chat_bloc/chat_bloc.h"

#include <QTest>

#include <functional>
#include <memory>

namespace morvex::test {

struct BlocSide {
    Account acc;
    std::unique_ptr<ChatBloc> bloc;
    QString jid;
    const ProsodyFixture *fx = nullptr;

    // Makes the service and the holder and connects; with waitForConnected, until the service
    // reports it connected. The store stays when it is already open.
    void start(const QString &bare, const ProsodyFixture &server, bool waitForConnected = false)
    {
        jid = bare;
        fx = &server;
        acc.make(bare, ProsodyFixture::passwordFor(bare), server.wssUrl());
        ChatBlocOptions o;
        o.presenceStorage = std::make_shared<InMemorySecretStore>();
        bloc = std::make_unique<ChatBloc>(nullptr, acc.db.get(), acc.service.get(), o);
        QSignalSpy states(acc.service.get(), &XmppService::state);
        waitTask(acc.service->connect());
        if (waitForConnected)
            QVERIFY(waitConnected(*acc.service, states));
    }
    bool waitFor(const std::function<bool(const ChatState &)> &pred, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return pred(bloc->state()); }, ms);
    }
    MessagePtr row(const QString &localId) const { return bloc->state().activeMessage(localId); }
    ~BlocSide()
    {
        if (bloc)
            bloc->close();
        bloc.reset();
    }
};

// The test server, and a push host that records the holders' notifications instead of showing
// them. begin() in initTestCase, end() in cleanupTestCase.
struct LiveBlocCase {
    ProsodyFixture fx;
    RecordingPushHost push;

    bool begin()
    {
        if (!useTestServer(&fx))
            return false;
        MorvexPush::resetForTesting();
        MorvexPush::setHost(&push);
        return true;
    }
    void end() { MorvexPush::resetForTesting(); }
};

} // namespace morvex::test
