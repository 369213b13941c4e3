// The message body as a widget: links open exactly what they show, and the link card goes
// through its states against a real preview service and a loopback web server.

#include "data/services/link_preview_service.h"
#include "data/services/loopback_http_server.h"
#include "presentation/chat/rows/inline_smileys.h"
#include "presentation/chat/rows/ulvo_link_preview.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_type.h"
#include "wait_task.h"

#include <QtTest>

#include <memory>

using namespace morvex;
using namespace morvex::test;

namespace {

TextStyle bodyStyle()
{
    return UlvoType::sansStyle({.height = 1.45, .size = 13});
}

// One body in a window of its own, over a preview service that may reach the loopback server.
struct BodyHost {
    LinkPreviewService service;
    UlvoMessageRowContext context;
    QList<QUrl> opened;
    bool scrolling = false;
    bool previewsOn = true;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    UlvoMessageBody *body = nullptr;

    explicit BodyHost(FetchPolicy policy = FetchPolicy::allowingLoopback())
        : service(std::move(policy))
    {
        context.previews = &service;
        context.linkPreviewsEnabled = [this] { return previewsOn; };
        context.openUrl = [this](const QUrl &url) { opened << url; };
        context.listScrolling = [this] { return scrolling; };
        window->resize(600, 500);
        body = new UlvoMessageBody(&context, window.get());
    }

    void set(const QString &text, bool showLinkPreview = true)
    {
        UlvoMessageBody::Inputs in;
        in.text = text;
        in.style = bodyStyle();
        in.showLinkPreview = showLinkPreview;
        body->setInputs(in);
        relayout();
    }
    void relayout()
    {
        const int w = body->naturalWidth(520);
        body->setGeometry(0, 0, std::max(w, 1), body->heightForWidth(std::max(w, 1)));
    }
    void show()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // A point of the body's first line over which linkAt answers link; (-1, -1) when none.
    QPoint pointOnLink(const QString &link) const
    {
        const int y = 9;
        for (int x = 0; x < body->width(); ++x) {
            if (body->linkAt(QPointF(x, y)) == link)
                return QPoint(x + 2, y);
        }
        return QPoint(-1, -1);
    }
};

QByteArray pageTitled(const QByteArray &title)
{
    return "<html><head><meta property=\"og:title\" content=\"" + title +
        "\"><meta property=\"og:site_name\" content=\"Lake\"></head></html>";
}

} // namespace

class TstMessageBody : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Motion::setReducedSetting(true); }

    // A click on a link opens exactly that link, without the punctuation that follows it.
    void clickOpensTheLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link");
        QTest::newRow("full stop") << "see https://example.org/a/b?x=1. ok"
                                   << "https://example.org/a/b?x=1";
        QTest::newRow("bracket") << "(https://example.org/page) yes"
                                 << "https://example.org/page";
        QTest::newRow("capital scheme") << "HTTPS://Example.org/Q!"
                                        << "HTTPS://Example.org/Q";
        QTest::newRow("token in the path") << "https://example.org/:smile:/x, or"
                                           << "https://example.org/:smile:/x";
    }
    void clickOpensTheLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, link);
        BodyHost host;
        host.set(text, false);
        host.show();
        const QPoint at = host.pointOnLink(link);
        QVERIFY2(at.x() >= 0, "the link is drawn");
        QTest::mouseClick(host.body, Qt::LeftButton, {}, at);
        QCOMPARE(host.opened.size(), 1);
        QCOMPARE(host.opened.first().toString(QUrl::FullyEncoded),
                 QUrl(link, QUrl::TolerantMode).toString(QUrl::FullyEncoded));
        // Beside the link nothing opens.
        QTest::mouseClick(host.body, Qt::LeftButton, {},
                          QPoint(host.body->width() - 1, host.body->height() - 1));
        QCOMPARE(host.opened.size(), 1);
    }

    // A body that is exactly one link draws no text, only its card (or the placeholder).
    void linkOnlyBody()
    {
        BodyHost host;
        host.set(QStringLiteral("  https://example.org/only  "));
        QVERIFY(!host.body->drawsText());
        QVERIFY(host.body->showsPlaceholder());
        host.set(QStringLiteral("https://example.org/only and more"));
        QVERIFY(host.body->drawsText());
        // With no card to come, the link itself.
        host.set(QStringLiteral("https://example.org/only"), false);
        QVERIFY(host.body->drawsText());
        QVERIFY(!host.body->showsPlaceholder());
    }

    // A link the fetch policy refuses (by its text, once resolved, or at a redirect) shows as a
    // plain link: no card, no placeholder, the room of neither, and a link-only message gets
    // its text back. Once known, another body of the link shows it so from its first frame.
    void refusedLinkStaysPlain_data()
    {
        QTest::addColumn<bool>("standardPolicy");
        QTest::addColumn<QString>("text"); // %1: the link
        QTest::addColumn<QString>("link"); // %1: the loopback server's port
        QTest::addColumn<bool>("knownAtOnce");
        QTest::addColumn<int>("requests");
        QTest::newRow("name to loopback") << true << "see %1 please"
                                          << "http://intranet.example:%1/p" << false << 0;
        QTest::newRow("link only, name to private") << false << "%1"
                                                    << "http://nas.example:%1/p" << false << 0;
        QTest::newRow("link only, redirect to private") << false << "  %1 "
                                                        << "http://127.0.0.1:%1/r" << false << 1;
        QTest::newRow("private literal") << true << "look %1"
                                         << "http://10.1.1.1/x" << true << 0;
    }
    void refusedLinkStaysPlain()
    {
        QFETCH(bool, standardPolicy);
        QFETCH(QString, text);
        QFETCH(QString, link);
        QFETCH(bool, knownAtOnce);
        QFETCH(int, requests);
        LoopbackHttpServer server;
        server.page("/p", pageTitled("Inside"));
        server.redirect("/r", "http://nas.example/admin");
        // Names are answered here: nothing is looked up, and no refused address is reached.
        const HostResolver resolver = [](const QString &host, auto done) {
            done({QHostAddress(host == u"intranet.example" ? "127.0.0.1" : "192.168.1.20")});
        };
        const FetchPolicy policy =
            standardPolicy ? FetchPolicy::standard() : FetchPolicy::allowingLoopback();
        BodyHost host(policy.withResolver(resolver));
        const QString url = link.arg(QUrl(server.url("/")).port());
        const QString body = text.arg(url);
        host.set(body);
        host.show();
        int grown = 0;
        QObject::connect(host.body, &UlvoMessageBody::contentChanged, [&] { ++grown; });
        QCOMPARE(host.body->showsPlaceholder(), !knownAtOnce);
        host.body->fetchPreviewWhenVisible();
        QTRY_VERIFY(!host.body->showsPlaceholder());
        QTest::qWait(50);
        QVERIFY(!host.body->card());
        QVERIFY(host.body->drawsText());
        QCOMPARE(grown, knownAtOnce ? 0 : 1);
        QCOMPARE(server.requests(), requests);
        host.relayout();
        QVERIFY2(host.pointOnLink(url).x() >= 0, "the link is drawn");

        // Just the text: as tall as the same body that never asks for a card.
        BodyHost plain;
        plain.previewsOn = false;
        plain.set(body);
        QCOMPARE(host.body->heightForWidth(300), plain.body->heightForWidth(300));
        QCOMPARE(host.body->naturalWidth(520), plain.body->naturalWidth(520));

        UlvoMessageBody again(&host.context, host.window.get());
        UlvoMessageBody::Inputs in;
        in.text = body;
        in.style = bodyStyle();
        again.setInputs(in);
        QVERIFY(!again.showsPlaceholder());
        QVERIFY(again.drawsText());
        again.fetchPreviewWhenVisible();
        QTest::qWait(50);
        QVERIFY(!again.card());
        QCOMPARE(server.requests(), requests);
    }

    // A card already in the service's memory shows in the first frame, with no request.
    void cachedCardAtFirstPaint()
    {
        LoopbackHttpServer server;
        server.page("/p", pageTitled("Lake trip"));
        BodyHost host;
        const QString url = server.url("/p");
        const LinkPreviewData data = waitTask(host.service.fetch(url));
        QCOMPARE(data.title, QStringLiteral("Lake trip"));
        QCOMPARE(server.requests(), 1);

        host.set(QStringLiteral("look: ") + url);
        QVERIFY(host.body->card());
        QVERIFY(!host.body->showsPlaceholder());
        QCOMPARE(host.body->preview().preview()->title, QStringLiteral("Lake trip"));
        host.body->fetchPreviewWhenVisible();
        QTest::qWait(50);
        QCOMPARE(server.requests(), 1);
    }

    // Without a card in memory: the placeholder, no request until the gate opens, then exactly
    // one request however often the gate calls.
    void uncachedFetchedOnceAfterTheGate()
    {
        LoopbackHttpServer server;
        server.page("/p", pageTitled("Found"));
        BodyHost host;
        const QString url = server.url("/p");
        int grown = 0;
        host.set(QStringLiteral("see ") + url);
        QObject::connect(host.body, &UlvoMessageBody::contentChanged, [&] { ++grown; });
        QVERIFY(host.body->showsPlaceholder());
        QTest::qWait(50);
        QCOMPARE(server.requests(), 0);

        host.body->fetchPreviewWhenVisible();
        host.body->fetchPreviewWhenVisible();
        QTRY_VERIFY(host.body->card());
        QCOMPARE(host.body->card()->data().title, QStringLiteral("Found"));
        QVERIFY(!host.body->showsPlaceholder());
        QCOMPARE(grown, 1);
        host.body->fetchPreviewWhenVisible();
        QTest::qWait(50);
        QCOMPARE(server.requests(), 1);
    }

    // A body on screen asks for its card by itself, with nothing but its being drawn: the
    // placeholder ends in the card, or in the plain link when the link leads where no fetch
    // may go (the run's own server on loopback), within the fetch's limit.
    void shownBodySettlesItsCard_data()
    {
        QTest::addColumn<bool>("loopbackAllowed");
        QTest::newRow("reachable: the card") << true;
        QTest::newRow("loopback refused: the plain link") << false;
    }
    void shownBodySettlesItsCard()
    {
        QFETCH(bool, loopbackAllowed);
        LoopbackHttpServer server;
        server.page("/p", pageTitled("Found"));
        // The name is answered by the test, as the run's "localhost" would be.
        const FetchPolicy base =
            loopbackAllowed ? FetchPolicy::allowingLoopback() : FetchPolicy::standard();
        BodyHost host(base.withResolver(
            [](const QString &, auto done) { done({QHostAddress(QHostAddress::LocalHost)}); }));
        const QString url =
            QStringLiteral("http://localhost:%1/p").arg(QUrl(server.url("/p")).port());
        host.set(QStringLiteral("see ") + url);
        QVERIFY(host.body->showsPlaceholder());
        host.show();
        QTRY_VERIFY_WITH_TIMEOUT(!host.body->showsPlaceholder(), 10'000);
        if (loopbackAllowed) {
            QVERIFY(host.body->card());
            QCOMPARE(host.body->card()->data().title, QStringLiteral("Found"));
            QCOMPARE(server.requests(), 1);
        } else {
            QVERIFY(!host.body->card());
            QVERIFY(host.body->drawsText());
            QCOMPARE(server.requests(), 0);
        }
    }

    // With the session's switch off nothing is fetched and no placeholder shows.
    void switchedOffFetchesNothing()
    {
        LoopbackHttpServer server;
        server.page("/p", pageTitled("Never"));
        BodyHost host;
        host.previewsOn = false;
        host.set(QStringLiteral("see ") + server.url("/p"));
        QVERIFY(!host.body->showsPlaceholder());
        host.body->fetchPreviewWhenVisible();
        QTest::qWait(100);
        QCOMPARE(server.requests(), 0);
        QVERIFY(!host.body->card());
    }

    // An answer that arrives while the list scrolls waits for the scroll to end.
    void arrivalDuringScrollAppliedAtScrollEnd()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Answer held;
        held.body = pageTitled("Later");
        held.hold = true;
        server.set("/p", held);
        BodyHost host;
        host.set(QStringLiteral("see ") + server.url("/p"));
        host.body->fetchPreviewWhenVisible();
        QTRY_COMPARE(server.held(), 1);
        host.scrolling = true;
        server.releaseOne();
        // The answer is in the service now, but the body keeps its placeholder while scrolling.
        QTRY_VERIFY(host.service.cached(server.url("/p")).has_value());
        QTest::qWait(200);
        QVERIFY(!host.body->card());
        QVERIFY(host.body->showsPlaceholder());
        host.scrolling = false;
        QTRY_VERIFY(host.body->card());
        QCOMPARE(host.body->card()->data().title, QStringLiteral("Later"));
    }

    // An answer for a link the body no longer shows is dropped.
    void arrivalAfterATextChangeDropped_data()
    {
        QTest::addColumn<QString>("newText"); // "%2": the second link
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("another link") << "now %2" << true;
        QTest::newRow("no link") << "no link any more" << false;
    }
    void arrivalAfterATextChangeDropped()
    {
        QFETCH(QString, newText);
        QFETCH(bool, placeholder);
        LoopbackHttpServer server;
        LoopbackHttpServer::Answer held;
        held.body = pageTitled("Old");
        held.hold = true;
        server.set("/old", held);
        server.page("/new", pageTitled("New"));
        BodyHost host;
        host.set(QStringLiteral("see ") + server.url("/old"));
        host.body->fetchPreviewWhenVisible();
        QTRY_COMPARE(server.held(), 1);
        host.set(QString(newText).replace(QLatin1String("%2"), server.url("/new")));
        server.releaseOne();
        QTRY_VERIFY(host.service.cached(server.url("/old")).has_value());
        QTest::qWait(150);
        QVERIFY(!host.body->card());
        QCOMPARE(host.body->showsPlaceholder(), placeholder);
    }

    // Captions keep links as plain text while their smiley tokens are drawn.
    void captionsKeepLinksPlain()
    {
        InlineSmileys caption(QStringLiteral("https://example.org/x :smile-static:"), 48,
                              bodyStyle());
        QList<BodyToken::Kind> kinds;
        for (const BodyToken &t : caption.textLayout().tokens())
            kinds << t.kind;
        QVERIFY(!kinds.contains(BodyToken::Kind::Link));
        QCOMPARE(caption.textLayout().smileyCount(), 1);
    }
};

QTEST_MAIN(TstMessageBody)
#include "tst_message_body.moc"
