/*
 * Runs the link helpers and the attachment checks over tables of input and expected result. The
 * link part covers finding the first url in a text, telling whether a text is nothing but a link,
 * and reducing a url to its host; the rest sorts attachments by mime type or extension and local
 * paths by scheme. The slots keep no state between them, so rows can be added or moved freely.
 * OptString columns tell a missing value from an empty one.
 */
#include "domain/attachment_predicates.h"
#include "domain/url_helpers.h"

#include <QTest>

using namespace morvex;

using OptString = std::optional<QString>;

class TestLinkAndAttachmentHelpers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptString>("url");
        QTest::newRow("end of sentence")
            << "see https://a.example/x." << OptString("https://a.example/x");
        QTest::newRow("in parentheses")
            << "(at https://a.example/x)" << OptString("https://a.example/x");
        // Trailing punctuation is stripped as a run, not one character: all of ?!". goes and the
        // link ends at x.
        QTest::newRow("closing punctuation run")
            << "go to https://a.example/x?!\"." << OptString("https://a.example/x");
        QTest::newRow("in quotes") << "'http://a.example/y'" << OptString("http://a.example/y");
        QTest::newRow("capital scheme")
            << "HTTPS://A.example/Z" << OptString("HTTPS://A.example/Z");
        QTest::newRow("only the opening angle bracket ends a link")
            << "<https://a.example/b>" << OptString("https://a.example/b>");
        QTest::newRow("stops at blank")
            << "x https://a.example/b\tc" << OptString("https://a.example/b");
        QTest::newRow("first of two")
            << "http://one.example http://two.example" << OptString("http://one.example");
        // Only punctuation at the end is dropped. Here the text ends in d, so the comma, semicolon
        // and colon inside stay.
        QTest::newRow("inner punctuation kept")
            << "https://a.example/a,b;c:d" << OptString("https://a.example/a,b;c:d");
        QTest::newRow("scheme only") << "https://" << OptString();
        QTest::newRow("other scheme") << "ftp://a.example" << OptString();
        QTest::newRow("no link") << "nothing here" << OptString();
    }

    void firstUrl()
    {
        QFETCH(QString, text);
        QFETCH(OptString, url);
        QCOMPARE(firstUrlInText(text), url);
    }

    void linkOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("linkOnly");
        QTest::newRow("one link with blanks") << "  https://a.example/x \n" << true;
        QTest::newRow("link and a word") << "look https://a.example/x" << false;
        QTest::newRow("two links") << "https://a.example https://b.example" << false;
        QTest::newRow("same link twice") << "https://a.example https://a.example" << false;
        // The final stop is not part of the link, so the text holds more than the link and fails,
        // just as an extra word would.
        QTest::newRow("link with final stop") << "https://a.example." << false;
        QTest::newRow("empty") << "   " << false;
    }

    void linkOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, linkOnly);
        // The rows with /x in the text pass the same fixed second argument, so a link-only result
        // does not need the text to equal that argument.
        QCOMPARE(isLinkOnlyText(text, QStringLiteral("https://a.example")), linkOnly);
        // With a null second argument the answer is false for each row, even for the one whose
        // text is a lone link.
        QVERIFY(!isLinkOnlyText(text, QString()));
    }

    void host_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::newRow("www removed") << "https://WWW.Example.com/x"
                                     << "example.com";
        QTest::newRow("only the first www") << "https://www.www.example.com"
                                            << "www.example.com";
        QTest::newRow("no www") << "https://news.example.com:8080/p"
                                << "news.example.com";
        QTest::newRow("www-like label kept") << "https://wwwx.example.com"
                                             << "wwwx.example.com";
        QTest::newRow("no host") << "mailto:a@b.example"
                                 << "";
        // A url that cannot be parsed is returned unchanged, whereas one that parses but has no
        // host, as in the row before, gives an empty string.
        QTest::newRow("does not parse") << "http://[::1"
                                        << "http://[::1";
    }

    void host()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QCOMPARE(hostFromUrl(url), host);
    }

    void attachments_data()
    {
        QTest::addColumn<OptString>("url");
        QTest::addColumn<OptString>("mime");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("video");
        QTest::newRow("image by mime")
            << OptString("https://h/file") << OptString("image/heic") << true << false;
        QTest::newRow("video by mime")
            << OptString("https://h/file") << OptString("video/ogg") << false << true;
        QTest::newRow("image by extension, any case")
            << OptString("https://h/a.JPEG") << OptString() << true << false;
        QTest::newRow("video by extension")
            << OptString("/tmp/clip.M4V") << OptString() << false << true;
        QTest::newRow("mime prefix is case-sensitive")
            << OptString("https://h/file") << OptString("Image/png") << false << false;
        QTest::newRow("extension must end the url")
            << OptString("https://h/a.png?x=1") << OptString() << false << false;
        // A mime type that is neither image nor video does not settle the matter; the .webm ending
        // still makes this a video.
        QTest::newRow("octet-stream falls back to extension")
            << OptString("https://h/a.webm") << OptString("application/octet-stream") << false
            << true;
        // Without a url there is no attachment to show, so even a matching mime type gives false.
        QTest::newRow("empty url") << OptString("") << OptString("image/png") << false << false;
        QTest::newRow("missing url") << OptString() << OptString("video/mp4") << false << false;
    }

    void attachments()
    {
        QFETCH(OptString, url);
        QFETCH(OptString, mime);
        QFETCH(bool, image);
        QFETCH(bool, video);
        // The two checks take the url differently: the image check wants a plain string, so a
        // missing url is passed as an empty one, while the video check takes the optional itself.
        QCOMPARE(isImageAttachment(url.value_or(QString()), mime), image);
        QCOMPARE(isVideoAttachment(url, mime), video);
    }

    void localMediaPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("local");
        QTest::newRow("absolute path") << "/home/u/x.png" << true;
        // A file url counts as local just like a plain path; the http and https rows are the
        // remote ones.
        QTest::newRow("file url") << "file:///etc/hostname" << true;
        QTest::newRow("http") << "http://h/x" << false;
        QTest::newRow("https") << "https://h/x" << false;
        QTest::newRow("upper-case scheme is not http") << "HTTPS://h/x" << true;
        QTest::newRow("empty") << "" << false;
    }

    void localMediaPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, local);
        QCOMPARE(isLocalMediaPath(path), local);
    }
};

QTEST_GUILESS_MAIN(TestLinkAndAttachmentHelpers)
#include "tst_link_and_attachment_helpers.moc"
