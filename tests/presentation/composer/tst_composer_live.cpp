// The composer against the test server, with two accounts: what is typed into the window and
// sent reaches the peer, replies carry the reply element, the peer sees the chat states in
// time, and staged pictures go out through the file share one message each.
#include "../../data/network/service_fixture.h"
#include "composer_window.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "prosody_fixture.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

struct Peer {
    ProsodyFixture fixture = ProsodyFixture::fromEnvironment();
    QString jid;
    Account account;
    std::unique_ptr<QSignalSpy> events;
    QElapsedTimer clock;
    QList<qint64> eventTimes;

    explicit Peer(const QString &prefix) : jid(fixture.createUser(prefix)) { clock.start(); }
    bool start()
    {
        if (!connectAccount(account, jid, ProsodyFixture::passwordFor(jid), fixture.wssUrl()))
            return false;
        events = std::make_unique<QSignalSpy>(account.service.get(), &XmppService::events);
        QObject::connect(account.service.get(), &XmppService::events, account.service.get(),
                         [this] { eventTimes.append(clock.elapsed()); });
        return true;
    }
    XmppService &service() { return *account.service; }
    QList<XmppEvent> received(XmppEventType type) const
    {
        QList<XmppEvent> out;
        for (const QList<QVariant> &args : *events) {
            const auto e = args.at(0).value<XmppEvent>();
            if (e.type == type)
                out << e;
        }
        return out;
    }
    // The time (ms on this peer's clock) at which the first chat state equal to state arrived
    // after index from.
    std::optional<qint64> stateAt(const QString &state, int from = 0) const
    {
        for (int i = from; i < events->size(); ++i) {
            const auto e = events->at(i).at(0).value<XmppEvent>();
            if (e.type == XmppEventType::chatState && e.body == state)
                return eventTimes.value(i);
        }
        return std::nullopt;
    }
};

QByteArray png(QColor color, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QCoro::Task<QByteArray> httpGet(QNetworkAccessManager &network, QUrl url)
{
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QNetworkReply *raw = reply.get();
    co_await raw;
    co_return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

} // namespace

class TstComposerLive : public QObject {
    Q_OBJECT

    struct Session {
        Peer a {QStringLiteral("cma")};
        Peer b {QStringLiteral("cmb")};
        std::unique_ptr<ChatBloc> bloc;
        std::unique_ptr<RecordingPort> port;
        std::unique_ptr<ComposerWindow> window;

        bool start()
        {
            if (!a.start() || !b.start())
                return false;
            bloc = std::make_unique<ChatBloc>(ChatBloc::FocusProbe {}, a.account.db.get(),
                                              a.account.service.get());
            bloc->dispatch(CreateChat {b.jid, std::nullopt, std::nullopt, std::nullopt});
            if (!QTest::qWaitFor([&] { return bloc->state().activeChatJid == b.jid; }, 10000))
                return false;
            port = std::make_unique<RecordingPort>(bloc.get());
            window = std::make_unique<ComposerWindow>(port.get(), bloc.get());
            window->peerName = b.jid;
            window->follow(bloc->state());
            window->show();
            if (!QTest::qWaitForWindowExposed(window.get()))
                return false;
            window->activateWindow();
            window->list->setFocus();
            return true;
        }
        void type(const QString &text)
        {
            for (const QChar ch : text)
                QTest::keyClick(window->windowHandle(), ch.toLatin1());
        }
        ~Session()
        {
            window.reset();
            if (bloc)
                bloc->close();
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<XmppEvent>();
        QVERIFY(ProsodyFixture::available());
        QVERIFY(addTestCaToDefaultSslConfiguration(ProsodyFixture::fromEnvironment().caFile()));
    }

    void typedTextReachesThePeer()
    {
        Session s;
        QVERIFY(s.start());
        QVERIFY(!s.window->composer->field()->hasFocus());
        s.type("hello");
        QTest::keyClick(s.window->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const XmppEvent &e : s.b.received(XmppEventType::message)) {
                    if (e.body == QStringLiteral("hello"))
                        return true;
                }
                return false;
            }(),
            15000);
        QTRY_COMPARE(s.window->composer->field()->toPlainText(), QString());
    }

    void replyCarriesTheRepliedStanzaId()
    {
        Session s;
        QVERIFY(s.start());
        waitTask(s.b.service().sendMessage(s.a.jid, QStringLiteral("question?"), std::nullopt,
                                           std::nullopt, std::nullopt, {}));
        MessagePtr question;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const MessagePtr &m : s.bloc->state().activeMessages) {
                    if (!m->isOutgoing && m->body == QStringLiteral("question?") && m->stanzaId) {
                        question = m;
                        return true;
                    }
                }
                return false;
            }(),
            15000);
        s.bloc->dispatch(ReplyMessage {question});
        QTRY_VERIFY(s.window->composer->field()->hasFocus());
        s.type("answer");
        QTest::keyClick(s.window->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const XmppEvent &e : s.b.received(XmppEventType::message)) {
                    if (e.body == QStringLiteral("answer"))
                        return e.replyToId == question->stanzaId;
                }
                return false;
            }(),
            15000);
        QTRY_VERIFY(!s.bloc->state().replyingTo);
    }

    void peerSeesComposingPausedAndGone()
    {
        Session s;
        QVERIFY(s.start());
        s.type("typing");
        const qint64 lastKey = s.b.clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(s.b.stateAt(QStringLiteral("composing")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(s.b.stateAt(QStringLiteral("paused")), 10000);
        const qint64 pausedAfter = *s.b.stateAt(QStringLiteral("paused")) - lastKey;
        QVERIFY2(pausedAfter >= 2500 && pausedAfter <= 3500,
                 qPrintable(QString::number(pausedAfter)));
        // Leaving the chat tells the peer.
        s.bloc->closeChat();
        QTRY_VERIFY_WITH_TIMEOUT(s.b.stateAt(QStringLiteral("gone")), 10000);
    }

    void threePicturesWithACaption()
    {
        Session s;
        QVERIFY(s.start());
        TempDir dir;
        const QList<QColor> colors {Qt::red, Qt::green, Qt::blue};
        QList<FileHandle> files;
        QHash<QByteArray, int> hashes; // SHA-256 of each source
        for (int i = 0; i < 3; ++i) {
            const QByteArray bytes = png(colors[i], 30 + i, 20 + i);
            const QString path = dir.filePath(QStringLiteral("pic%1.png").arg(i));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            hashes.insert(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), i);
            files << FileHandle {path, std::nullopt, std::nullopt};
        }
        s.window->composer->field()->setFocus();
        s.type("hi");
        s.window->attach->stage(files);
        QCOMPARE(s.window->attach->captionText(), QStringLiteral("hi"));
        QTRY_VERIFY(s.window->composer->attachBar());
        QTRY_VERIFY(s.window->composer->attachBar()->captionField()->hasFocus());
        QTest::keyClick(s.window->windowHandle(), Qt::Key_Return);

        QList<XmppEvent> media;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                media.clear();
                for (const XmppEvent &e : s.b.received(XmppEventType::message)) {
                    if (e.mediaUrl)
                        media << e;
                }
                return media.size() >= 3;
            }(),
            30000);
        QCOMPARE(media.size(), 3);
        // The uploads run side by side, so the peer may get them in any order; each carries
        // one staged picture, and only the third carries the caption.
        QNetworkAccessManager network;
        QSet<int> seen;
        for (const XmppEvent &e : media) {
            const QByteArray got = waitTask(httpGet(network, QUrl(*e.mediaUrl)));
            QVERIFY(!got.isEmpty());
            const QByteArray sha = QCryptographicHash::hash(got, QCryptographicHash::Sha256);
            QVERIFY(hashes.contains(sha));
            const int index = hashes.value(sha);
            seen.insert(index);
            const QString body = e.body.value_or(QString());
            if (index == 2)
                QCOMPARE(body, QStringLiteral("hi"));
            else
                QVERIFY2(body.isEmpty() || body == *e.mediaUrl, qPrintable(body));
        }
        QCOMPARE(seen.size(), 3);
    }
};

QTEST_MAIN(TstComposerLive)
#include "tst_composer_live.moc"
