// The message body as a widget: links open exactly what they show, and the link card goes
// through its states against a real preview service and a loopback web server.

#include "data/services/link_preview_service.h"
#include "data/services/loopback_http_server.h"
#include "presentation/chat/inline_smileys.h"
#include "presentation/chat/ulvo_link_preview.h"
#include "presentation/chat/ulvo_message_body.h"
#include "presentation/chat/ulvo_message_row.h"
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
    LinkPreviewService service {FetchPolicy::allowingLoopback()};
    UlvoMessageRowContext context;
    QList<QUrl> opened;
    bool scrolling = false;
    bool previewsOn = true;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    UlvoMessageBody *body = nullptr;

    BodyHost()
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
