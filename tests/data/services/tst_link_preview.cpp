#include "data/local/chat_database.h"
#include "data/services/link_preview_service.h"
#include "loopback_http_server.h"
#include "manual_scheduler.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QTest>

using namespace morvex;
using morvex::test::LoopbackHttpServer;
using morvex::test::waitTask;

namespace {

struct Store {
    morvex::test::TempDir dir;
    std::unique_ptr<ChatDatabase> db;
    explicit Store(const QString &name) { db = waitTask(ChatDatabase::open(dir.path(), name)); }
    ~Store()
    {
        if (db)
            waitTask(db->close());
    }
};

// Starts a fetch and records its result, without blocking the test.
struct Pending {
    std::optional<LinkPreviewData> result;
    QCoro::Task<void> task;
    Pending(LinkPreviewService &service, const QString &url) : task(run(service, url)) { }
    QCoro::Task<void> run(LinkPreviewService &service, QString url)
    {
        result = co_await service.fetch(url);
    }
    bool done() const { return result.has_value(); }
};

} // namespace

class TestLinkPreview : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("image");
        const QString page = QStringLiteral("https://www.example.org/a/b/page.html");
        QTest::newRow("og beats title tag")
            << "<title>Tag</title><meta property=\"og:title\" content=\"Og\">"
            << "Og"
            << ""
            << "example.org"
            << "";
        QTest::newRow("title tag trimmed") << "<TITLE> Just this \n</TITLE>"
                                           << "Just this"
                                           << ""
                                           << "example.org"
                                           << "";
        QTest::newRow("neither gives the url") << "<p>nothing</p>" << page << ""
                                               << "example.org"
                                               << "";
        QTest::newRow("content before property") << "<meta content='Reversed' name='twitter:title'>"
                                                 << "Reversed"
                                                 << ""
                                                 << "example.org"
                                                 << "";
        QTest::newRow("description ends at apostrophe")
            << "<meta name=\"description\" content=\"It's here\">" << page << "It"
            << "example.org"
            << "";
        QTest::newRow("entities in order")
            << "<meta property=\"og:title\" content=\"a &amp;lt; b &eacute; &#40; &#39;\">"
            << "a < b &eacute; &#40; '"
            << ""
            << "example.org"
            << "";
        QTest::newRow("site name not trimmed")
            << "<meta property=\"og:site_name\" content=\" Site &amp; Co\">" << page << ""
            << " Site & Co"
            << "";
        QTest::newRow("image from root")
            << "<meta property=\"og:image\" content=\"/i.png\">" << page << ""
            << "example.org"
            << "https://www.example.org/i.png";
        QTest::newRow("image scheme relative")
            << "<meta property=\"og:image\" content=\"//cdn.example.net/i.png\">" << page << ""
            << "example.org"
            << "https://cdn.example.net/i.png";
        QTest::newRow("image path relative")
            << "<meta name=\"twitter:image:src\" content=\"i.png\">" << page << ""
            << "example.org"
            << "https://www.example.org/a/b/i.png";
        QTest::newRow("absolute image unchanged")
            << "<meta property=\"og:image\" content=\" http://x.example/i.png \">" << page << ""
            << "example.org"
            << "http://x.example/i.png";
    }
    void parse()
    {
        QFETCH(QString, html);
        const QString page = QStringLiteral("https://www.example.org/a/b/page.html");
        const LinkPreviewData data =
            LinkPreviewService::parseHtml(page, QStringLiteral("example.org"), html);
        QFETCH(QString, title);
        QCOMPARE(data.title, title);
        QFETCH(QString, description);
        QFETCH(QString, site);
        QFETCH(QString, image);
        QCOMPARE(data.description, description);
        QCOMPARE(data.site, site);
        QCOMPARE(data.imageUrl.value_or(QString()), image);
    }

    void metaTagsFromServer()
    {
        LoopbackHttpServer server;
        server.page("/p",
                    "<html><head><meta property=\"og:title\" content=\"Hello\">"
                    "<meta name=\"twitter:description\" content=\"Desc\">"
                    "<meta property=\"og:site_name\" content=\"Site\">"
                    "<meta property=\"og:image\" content=\"/img.png\"></head></html>");
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        const QString url = server.url("/p");
        const LinkPreviewData data = waitTask(service.fetch(url));
        QCOMPARE(data.url, url);
        QCOMPARE(data.title, QStringLiteral("Hello"));
        QCOMPARE(data.description, QStringLiteral("Desc"));
        QCOMPARE(data.site, QStringLiteral("Site"));
        QCOMPARE(data.imageUrl.value_or(QString()), server.url("/img.png"));
        QCOMPARE(server.lastUserAgent(), QByteArray("Morvex/1.0 LinkPreview"));
        QCOMPARE(service.cached(url), std::optional(data));
    }

    void errorStatusGivesFallbackOnce()
    {
        LoopbackHttpServer server;
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        const QString url = server.url("/missing");
        const LinkPreviewData data = waitTask(service.fetch(url));
        QCOMPARE(data, LinkPreviewService::fallback(url, QStringLiteral("127.0.0.1")));
        QCOMPARE(waitTask(service.fetch(url)), data);
        QCOMPARE(server.requests(), 1);
    }

    // The user's switch off: no page is asked for, not even by prefetching; a stored card still
    // answers; on again, pages are fetched.
    void webFetchesOff()
    {
        LoopbackHttpServer server;
        server.page("/p",
                    "<html><head><meta property=\"og:title\" content=\"Hello\"></head></html>");
        Store store(QStringLiteral("off"));
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        service.attachDatabase(store.db.get());
        waitTask(service.waitForPrewarm());
        LinkPreviewData kept = LinkPreviewService::fallback(server.url("/kept"), "127.0.0.1");
        kept.title = QStringLiteral("Kept");
        waitTask(store.db->putLinkPreview(kept));
        service.setWebFetches(false);

        const QString url = server.url("/p");
        service.prefetchFromText("see " + url, false);
        service.prefetchFromText("see " + url, true);
        QCOMPARE(waitTask(service.fetch(url)), LinkPreviewService::fallback(url, "127.0.0.1"));
        QCOMPARE(waitTask(service.fetch(kept.url)).title, QStringLiteral("Kept"));
        QTest::qWait(50);
        QCOMPARE(server.requests(), 0);

        service.setWebFetches(true); // the answers given while off were not kept
        QCOMPARE(waitTask(service.fetch(url)).title, QStringLiteral("Hello"));
        QCOMPARE(server.requests(), 1);
    }

    void readWindow()
    {
        // "é" straddles the end of the window; the description lies beyond it.
        QByteArray body = "<html><title>Big</title>";
        body += QByteArray(LinkPreviewService::kReadWindowBytes - 1 - body.size(), 'a');
        body += "\xc3\xa9<meta property=\"og:description\" content=\"late\">";
        body += QByteArray(600'000 - body.size(), 'b');
        const QString decoded = LinkPreviewService::truncateUtf8(body);
        QVERIFY(decoded.endsWith(QChar(QChar::ReplacementCharacter)));
        QVERIFY(!decoded.contains(QLatin1String("late")));

        LoopbackHttpServer server;
        server.page("/big", body);
        // An answer that would go on for a gigabyte: reading must stop at the window.
        server.set("/endless", {200, "<title>Endless</title>", {}, false, 1LL << 30});
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        const LinkPreviewData big = waitTask(service.fetch(server.url("/big")));
        QCOMPARE(big.title, QStringLiteral("Big"));
        QCOMPARE(big.description, QString());
        const LinkPreviewData endless = waitTask(service.fetch(server.url("/endless")));
        QCOMPARE(endless.title, QStringLiteral("Endless"));
        QVERIFY2(server.streamed() < 32LL * 1024 * 1024, QByteArray::number(server.streamed()));
    }

    void twoFetchesAtOnce()
    {
        LoopbackHttpServer server;
        for (const char *p : {"/h1", "/h2", "/h3"})
            server.set(p, {200, "<title>held</title>", {}, true});
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        Pending a(service, server.url("/h1"));
        Pending b(service, server.url("/h2"));
        Pending c(service, server.url("/h3"));
        Pending again(service, server.url("/h1"));
        QTRY_COMPARE(server.held(), 2);
        // Nothing else may reach the server while both slots are taken.
        QTest::qWait(150);
        QCOMPARE(server.requests(), 2);
        server.releaseOne();
        QTRY_COMPARE(server.requests(), 3);
        server.releaseOne();
        server.releaseOne();
        QTRY_VERIFY(a.done() && b.done() && c.done() && again.done());
        QCOMPARE(server.maxHeld(), 2);
        QCOMPARE(server.requestsFor("/h1"), 1);
        QCOMPARE(again.result, a.result);
    }

    void redirects_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<int>("requests");
        QTest::newRow("relative, followed") << QByteArray("/r2") << true << 3;
        QTest::newRow("endless loop stops") << QByteArray("/loop") << false << 6;
    }
    void redirects()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, followed);
        QFETCH(int, requests);
        LoopbackHttpServer server;
        server.redirect("/start", target);
        server.redirect("/r2", "/final", 301);
        server.page("/final", "<title>Arrived</title>");
        server.redirect("/loop", "/loop", 307);
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        const LinkPreviewData data = waitTask(service.fetch(server.url("/start")));
        QCOMPARE(data.title, followed ? QStringLiteral("Arrived") : server.url("/start"));
        QCOMPARE(server.requests(), requests);
    }

    void slowPageTimesOutToFallback()
    {
        LoopbackHttpServer server;
        server.set("/slow", {200, "<title>late</title>", {}, true});
        morvex::test::ManualScheduler clock;
        LinkPreviewService service(FetchPolicy::allowingLoopback(), clock);
        const QString url = server.url("/slow");
        Pending pending(service, url);
        QTRY_COMPARE(server.held(), 1);
        clock.advance(7'999);
        QCoreApplication::processEvents();
        QVERIFY(!pending.done());
        clock.advance(1);
        QTRY_VERIFY(pending.done());
        QCOMPARE(*pending.result, LinkPreviewService::fallback(url, QStringLiteral("127.0.0.1")));
        server.releaseOne();
    }

    // A link the fetch policy refuses gets no card at all: nothing returned, cached or stored,
    // also when a card was stored before, whether it is refused by its text, once its name is
    // resolved or at a redirect. Names are answered by the test's own resolver; no refused
    // address is ever connected to.
    void refusedLinksLeaveNoCard_data()
    {
        QTest::addColumn<QString>("link"); // %1: the loopback server's port
        QTest::addColumn<QStringList>("answers"); // of every lookup
        QTest::addColumn<bool>("standardPolicy");
        QTest::addColumn<QByteArray>("redirectTo"); // empty: the page itself
        QTest::addColumn<bool>("storedBefore");
        QTest::addColumn<int>("requests");
        const QString literal = QStringLiteral("http://127.0.0.1:%1/p");
        const QString name = QStringLiteral("http://intranet.example:%1/p");
        QTest::newRow("loopback literal")
            << literal << QStringList() << true << QByteArray() << false << 0;
        QTest::newRow("loopback literal stored before")
            << literal << QStringList() << true << QByteArray() << true << 0;
        QTest::newRow("name to loopback")
            << name << QStringList {"127.0.0.1"} << true << QByteArray() << false << 0;
        QTest::newRow("name to private")
            << name << QStringList {"192.168.1.20"} << true << QByteArray() << false << 0;
        QTest::newRow("name with one private answer")
            << name << QStringList {"93.184.216.34", "10.0.0.7"} << true << QByteArray() << false
            << 0;
        QTest::newRow("name to link-local")
            << name << QStringList {"169.254.169.254"} << true << QByteArray() << false << 0;
        QTest::newRow("name to mapped loopback")
            << name << QStringList {"::ffff:127.0.0.1"} << true << QByteArray() << false << 0;
        QTest::newRow("redirect to a name resolving to private")
            << literal << QStringList {"10.0.0.1"} << false
            << QByteArray("http://intranet.example/admin") << false << 1;
        QTest::newRow("redirect to a private literal")
            << literal << QStringList() << false << QByteArray("http://10.0.0.1/x") << false << 1;
        QTest::newRow("redirect to link-local")
            << literal << QStringList() << false << QByteArray("http://169.254.169.254/latest")
            << false << 1;
        QTest::newRow("redirect to unspecified")
            << literal << QStringList() << false << QByteArray("http://0.0.0.0/") << false << 1;
        QTest::newRow("redirect to a file") << literal << QStringList() << false
                                            << QByteArray("file:///etc/hostname") << false << 1;
    }
    void refusedLinksLeaveNoCard()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, answers);
        QFETCH(bool, standardPolicy);
        QFETCH(QByteArray, redirectTo);
        QFETCH(bool, storedBefore);
        QFETCH(int, requests);
        LoopbackHttpServer server;
        server.page("/p", "<title>Private</title>");
        if (!redirectTo.isEmpty())
            server.redirect("/p", redirectTo);
        QStringList asked;
        const HostResolver resolver = [&](const QString &host, auto done) {
            asked << host;
            QList<QHostAddress> addresses;
            for (const QString &a : answers)
                addresses << QHostAddress(a);
            done(addresses);
        };
        Store store(QStringLiteral("a"));
        const QString url = link.arg(QUrl(server.url("/")).port());
        if (storedBefore)
            waitTask(
                store.db->putLinkPreview(LinkPreviewService::fallback(url, QStringLiteral("x"))));
        const FetchPolicy policy =
            standardPolicy ? FetchPolicy::standard() : FetchPolicy::allowingLoopback();
        LinkPreviewService service(policy.withResolver(resolver));
        service.attachDatabase(store.db.get());
        waitTask(service.waitForPrewarm());
        QVERIFY(!service.cached(url));
        const auto refusedFetch = [&] {
            try {
                waitTask(service.fetch(url));
            } catch (const LinkPreviewRefused &) {
                return true;
            }
            return false;
        };
        QVERIFY(refusedFetch());
        QVERIFY(!service.cached(url));
        QVERIFY(service.refused(url));
        if (!storedBefore)
            QVERIFY(!waitTask(store.db->getLinkPreview(url)));
        QCOMPARE(server.requests(), requests);
        // Known now: asked again or prefetched, it is neither looked up nor requested.
        const QStringList lookups = asked;
        QVERIFY(refusedFetch());
        service.prefetchFromText(QStringLiteral("again ") + url, false);
        service.prefetchFromText(QStringLiteral("again ") + url, true);
        QTest::qWait(50);
        QCOMPARE(asked, lookups);
        QCOMPARE(server.requests(), requests);
        if (!storedBefore)
            QVERIFY(!waitTask(store.db->getLinkPreview(url)));
        // A page that was fetched and says nothing still gets its plain card.
        server.page("/bare", "<p>no metadata</p>");
        LinkPreviewService open(FetchPolicy::allowingLoopback());
        const QString bare = server.url("/bare");
        QCOMPARE(waitTask(open.fetch(bare)).title, bare);
        QVERIFY(open.cached(bare));
        QVERIFY(!open.refused(bare));
    }

    // A name that cannot be looked up is a network failure, not a refusal: the plain card.
    void unresolvedNameGivesFallback()
    {
        LinkPreviewService service(
            FetchPolicy::standard().withResolver([](const QString &, auto done) { done({}); }));
        const QString url = QStringLiteral("https://gone.example/p");
        QCOMPARE(waitTask(service.fetch(url)), LinkPreviewService::fallback(url, "gone.example"));
        QVERIFY(!service.refused(url));
    }

    void storeAndPrewarm()
    {
        LoopbackHttpServer server;
        server.page("/p", "<title>Stored</title>");
        Store store(QStringLiteral("a"));
        const QString url = server.url("/p");
        {
            LinkPreviewService service(FetchPolicy::allowingLoopback());
            service.attachDatabase(store.db.get());
            waitTask(service.waitForPrewarm());
            waitTask(service.fetch(url));
            service.attachDatabase(nullptr);
            QVERIFY(!service.cached(url));
        }
        const auto stored = waitTask(store.db->getLinkPreview(url));
        QVERIFY(stored);
        QCOMPARE(stored->title, QStringLiteral("Stored"));
        LinkPreviewService next(FetchPolicy::allowingLoopback());
        next.attachDatabase(store.db.get());
        waitTask(next.waitForPrewarm());
        QCOMPARE(next.cached(url), stored);
        QCOMPARE(server.requests(), 1);
    }

    void failingStoreFailsTheFetchAndIsRetried()
    {
        LoopbackHttpServer server;
        server.page("/p", "<title>T</title>");
        Store store(QStringLiteral("a"));
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        service.attachDatabase(store.db.get());
        waitTask(service.waitForPrewarm());
        waitTask(store.db->close());
        const QString url = server.url("/p");
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool failed = false;
            try {
                waitTask(service.fetch(url));
            } catch (...) {
                failed = true;
            }
            QVERIFY(failed);
        }
        QVERIFY(!service.cached(url));
        store.db.reset();
    }

    void fetchEndingAfterAccountChangeStoresNothing()
    {
        LoopbackHttpServer server;
        server.set("/p", {200, "<title>From A</title>", {}, true});
        Store a(QStringLiteral("a"));
        Store b(QStringLiteral("b"));
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        service.attachDatabase(a.db.get());
        const QString url = server.url("/p");
        Pending pending(service, url);
        QTRY_COMPARE(server.held(), 1);
        service.attachDatabase(b.db.get());
        waitTask(service.waitForPrewarm());
        server.releaseOne();
        QTRY_VERIFY(pending.done());
        QCOMPARE(pending.result->title, QStringLiteral("From A"));
        QVERIFY(!service.cached(url));
        QVERIFY(!waitTask(b.db->getLinkPreview(url)));
    }

    // Pages made to stall a backtracking pattern (each [^>]+ running to the end from every
    // "<meta"): read in one pass, off the window's thread, and what stands before the hostile
    // part is still found.
    void hostilePagesReadInOnePass_data()
    {
        QTest::addColumn<QByteArray>("hostile");
        QTest::newRow("meta attributes that never end")
            << QByteArray("<meta name=og:title name=twitter:title ").repeated(20000);
        QTest::newRow("near-miss keys without an end")
            << QByteArray("<meta name=\"og:titles\" content=\"a\" ").repeated(20'000);
        QTest::newRow("an unclosed quote") << "<meta content=\"" + QByteArray(600'000, 'a');
        QTest::newRow("title tags without text end") << QByteArray("<title>").repeated(90'000);
        QTest::newRow("half comment openers") << QByteArray("<!-<meta ").repeated(70'000);
        QTest::newRow("quotes and tags interleaved")
            << QByteArray("<meta property='x' content=\"<meta name='y' ").repeated(15'000);
    }
    void hostilePagesReadInOnePass()
    {
        QFETCH(QByteArray, hostile);
        const QByteArray page = "<html><head><meta property=\"og:title\" content=\"Real\">"
                                "<meta name=\"description\" content=\"Kept\">" +
            hostile;
        LoopbackHttpServer server;
        server.page("/h", page);
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        const LinkPreviewData data = waitTask(service.fetch(server.url("/h")));
        QCOMPARE(data.title, QStringLiteral("Real"));
        QCOMPARE(data.description, QStringLiteral("Kept"));
        QCOMPARE(LinkPreviewService::parseHtml(server.url("/h"), "127.0.0.1",
                                               LinkPreviewService::truncateUtf8(page)),
                 data);
    }

    // What the scanner reads: the head only, tags up to its cap, scripts and comments as text.
    void headScanBounds_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("title");
        const QString page = QStringLiteral("https://www.example.org/a/b/page.html");
        QTest::newRow("a tag past the cap is skipped whole")
            << "<meta property=\"og:title\" content=\"" + QString(5000, u'x') +
                "\"><meta property=\"og:title\" content=\"Short\">"
            << "Short";
        QTest::newRow("a quoted > does not end a tag")
            << "<meta name=\"x\" data-q=\"a>b\" property=\"og:title\" content=\"Q\">"
            << "Q";
        QTest::newRow("the head's end ends the scan")
            << "<head><title>Head</title></head><meta property=\"og:title\" content=\"Body\">"
            << "Head";
        QTest::newRow("comments hold no tags")
            << "<!-- <meta property=\"og:title\" content=\"No\"> --><title>Yes</title>"
            << "Yes";
        QTest::newRow("scripts hold no tags")
            << "<script>x = '<meta property=\"og:title\" content=\"No\">'</script>"
               "<title>Yes</title>"
            << "Yes";
        QTest::newRow("a title with markup is passed over")
            << "<title>a<b>c</title><title>Second</title>"
            << "Second";
        QTest::newRow("key without regard to case") << "<META NAME=\"OG:TITLE\" CONTENT=\"Caps\">"
                                                    << "Caps";
        QTest::newRow("unquoted values are not taken")
            << "<meta property=og:title content=Bare><title>Quoted only</title>"
            << "Quoted only";
        QTest::newRow("an empty content is passed over")
            << "<meta property=\"og:title\" content=\"\"><meta name=\"twitter:title\" "
               "content=\"Next\">"
            << "Next";
        QTest::newRow("key first wins over content first")
            << "<meta content=\"Second\" property=\"og:title\"><meta property=\"og:title\" "
               "content=\"First\">"
            << "First";
        QTest::newRow("a page cut inside a tag") << "<title>T</title><meta property=\"og:title"
                                                 << "T";
        QTest::newRow("nothing usable gives the url") << "<meta property=\"og:title\">" << page;
    }
    void headScanBounds()
    {
        QFETCH(QString, html);
        QFETCH(QString, title);
        const QString page = QStringLiteral("https://www.example.org/a/b/page.html");
        QCOMPARE(LinkPreviewService::parseHtml(page, "example.org", html).title, title);
    }

    // A page's texts are cut where they are read, at a character, so that nothing unbounded
    // is kept, stored or laid out.
    void textsAreCutWhenRead_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("max");
        const QString emoji = QStringLiteral("\U0001F600");
        QTest::newRow("title from meta")
            << "<meta property=\"og:title\" content=\"" + QString(3000, u't') + "\">"
            << "title" << QString(50, u't') << int(LinkPreviewService::kMaxTitleChars);
        QTest::newRow("title tag")
            << "<title>" + QString(200'000, u'T') + "</title>"
            << "title" << QString(50, u'T') << int(LinkPreviewService::kMaxTitleChars);
        QTest::newRow("emoji at the cut") << "<title>a" + emoji.repeated(100'000) + "</title>"
                                          << "title"
                                          << "a" + emoji << int(LinkPreviewService::kMaxTitleChars);
        QTest::newRow("description")
            << "<meta name=\"description\" content=\"" + QString(3500, u'd') + "\">"
            << "description" << QString(50, u'd') << int(LinkPreviewService::kMaxDescriptionChars);
        QTest::newRow("site name")
            << "<meta property=\"og:site_name\" content=\"" + QString(3000, u's') + "\">"
            << "site" << QString(50, u's') << int(LinkPreviewService::kMaxSiteChars);
    }
    void textsAreCutWhenRead()
    {
        QFETCH(QString, html);
        QFETCH(QString, field);
        QFETCH(QString, start);
        QFETCH(int, max);
        const LinkPreviewData data = LinkPreviewService::parseHtml(
            QStringLiteral("https://example.org/"), QStringLiteral("example.org"), html);
        const QString value = field == u"title" ? data.title
            : field == u"description"           ? data.description
                                                : data.site;
        QVERIFY(value.startsWith(start));
        QVERIFY2(value.size() <= max, qPrintable(QString::number(value.size())));
        QVERIFY(value.size() >= max - 1);
        QVERIFY(!value.back().isHighSurrogate());
    }

    void archiveLinksOneAfterAnother()
    {
        LoopbackHttpServer server;
        for (const char *p : {"/a1", "/a2", "/a3"})
            server.set(p, {200, "<title>archived</title>", {}, true});
        LinkPreviewService service(FetchPolicy::allowingLoopback());
        for (const char *p : {"/a1", "/a2", "/a3"})
            service.prefetchFromText(QStringLiteral("see ") + server.url(QString::fromLatin1(p)) +
                                         QStringLiteral(". ok"),
                                     true);
        for (int n = 1; n <= 3; ++n) {
            QTRY_COMPARE(server.held(), 1);
            QCOMPARE(server.requests(), n);
            server.releaseOne();
        }
        QTRY_VERIFY(service.cached(server.url("/a3")));
        QCOMPARE(server.maxHeld(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLinkPreview)
#include "tst_link_preview.moc"
