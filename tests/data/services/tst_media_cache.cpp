/*
 * Exercises a disk cache for remote media and the opener for chat attachments built on it, against
 * a loopback HTTP server and temporary folders. A test that needs them builds its own Fixture,
 * which wires server, cache, fake platform and opener together, so no files or request counts
 * carry over from one test to the next. Coroutines are driven to their end by waitTask, after
 * which the test looks at the files on disk, the number of requests the server saw, and the
 * dialogs, opened URLs and messages the fakes recorded. Naming rules are checked separately
 * through static functions, without any network.
 */
#include "async/task_scope.h"
#include "data/services/attachment_opener.h"
#include "data/services/remote_media_cache.h"
#include "loopback_http_server.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace morvex;
using morvex::test::LoopbackHttpServer;
using morvex::test::waitTask;

namespace {

// Gives an empty array both for a file that cannot be opened and for an empty one, so it proves
// something only when compared with non-empty bytes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records what would have reached the desktop; the save dialog answers with a fixed choice.
class FakePlatform : public AttachmentPlatform {
public:
    QList<QUrl> opened;
    QList<QPair<QString, QString>> dialogs; // folder, suggested name
    // Stays nullopt unless a test sets it, in which case the dialog answers as if nothing had been
    // chosen.
    std::optional<QString> choice;

    QCoro::Task<void> openUrl(QUrl url) override
    {
        opened.append(url);
        co_return;
    }
    // A fixed text, not a folder the tests create; it only has to turn up again as the first half
    // of a recorded dialog.
    std::optional<QString> downloadsFolder() override { return QStringLiteral("/downloads"); }
    QCoro::Task<std::optional<QString>> chooseSavePath(QString folder, QString name) override
    {
        dialogs.append({folder, name});
        const std::optional<QString> answer = choice;
        co_return answer;
    }
};

// Member order matters: the opener is built from the cache and the platform, so both must be
// declared before it. Destruction runs the other way round, and the opener goes first.
struct Fixture {
    morvex::test::TempDir cacheDir, saveDir, ownDir;
    LoopbackHttpServer server;
    RemoteMediaCache cache {FetchPolicy::allowingLoopback()};
    FakePlatform platform;
    // The list in braces holds the folders whose files count as the user's own; a local path
    // outside them is ignored even for an own message.
    AttachmentOpener opener {cache, platform, {ownDir.path()}};
    QObject view;
    // Message text with the optional number passed beside it: none after a save, 4000 after a
    // failed download.
    QList<QPair<QString, std::optional<int>>> snacks;

    // The folder is set before a test body runs, so no test fetches into the real cache.
    Fixture() { cache.setFolderForTest(cacheDir.path()); }
    AttachmentViewContext context()
    {
        // The callback captures this fixture, so a context must not be used after the fixture is
        // gone. The tests wait for each opener call to finish before they return.
        return {&view, [this](const QString &t, std::optional<int> d) { snacks.append({t, d}); }};
    }
    // Lists plain files directly in the cache folder. The "urls" subfolder, where the cache keeps
    // the address of each entry, is not counted.
    QStringList cached() const { return QDir(cacheDir.path()).entryList(QDir::Files); }
};

} // namespace

class TestMediaCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The extension comes from the last path segment, lower-cased, and may have at most eight
    // characters including the dot; anything else becomes ".bin". So ".abcdefg" (eight) is kept,
    // while ".abcdefgh" (nine) is not.
    void cacheNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        QTest::newRow("upper-case pdf") << "https://h.example/d/Report.PDF"
                                        << ".pdf";
        QTest::newRow("percent-encoded name") << "https://h.example/a%20b.Mp4?x=1"
                                              << ".mp4";
        QTest::newRow("long extension") << "https://h.example/f.abcdefgh"
                                        << ".bin";
        QTest::newRow("eight with the dot") << "https://h.example/f.abcdefg"
                                            << ".abcdefg";
        // ".profile" is exactly eight characters long and would pass the length rule; it is
        // refused because the dot starts the name.
        QTest::newRow("only leading dot") << "https://h.example/.profile"
                                          << ".bin";
        QTest::newRow("trailing dot") << "https://h.example/file."
                                      << ".bin";
        // Searching the whole URL for the last dot would find ".example", also eight characters,
        // so the host must be left out of the search.
        QTest::newRow("no path") << "https://h.example"
                                 << ".bin";
    }
    void cacheNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        QCOMPARE(RemoteMediaCache::extensionFromUrl(url), extension);
    }

    void keyIsFnv1a()
    {
        // FNV-1a 32 of "" and "a" (published reference values).
        QCOMPARE(RemoteMediaCache::key(QString()), QStringLiteral("811c9dc5"));
        // The key is the 32-bit hash written as eight lower-case hex digits. It is part of file
        // names on disk, so another hash or format would make existing entries unreachable.
        QCOMPARE(RemoteMediaCache::key(QStringLiteral("a")), QStringLiteral("e40c292c"));
    }

    void downloadedOnceThenFromDisk()
    {
        Fixture f;
        const QByteArray bytes(70'000, 'm');
        f.server.set("/v/clip.MP4", {200, bytes, {}});
        const QString url = f.server.url("/v/clip.MP4");
        const QString path = waitTask(f.cache.ensureLocal(url));
        // The name is the hash of the full URL plus the normalised extension, so "/v/clip.MP4" is
        // stored as "<key>.mp4".
        QCOMPARE(path, f.cacheDir.path() + u'/' + RemoteMediaCache::key(url) + ".mp4");
        QCOMPARE(readAll(path), bytes);
        // The second call must be answered from disk, which the request count of 1 below confirms.
        QCOMPARE(waitTask(f.cache.ensureLocal(url)), path);
        QCOMPARE(f.server.requests(), 1);

        // An empty file left by an interrupted write counts as missing.
        QFile::resize(path, 0);
        // The path is unchanged because it depends on the URL alone; only the content is fetched
        // again.
        QCOMPARE(waitTask(f.cache.ensureLocal(url)), path);
        QCOMPARE(readAll(path), bytes);
        QCOMPARE(f.server.requests(), 2);
    }

    // Past the budget the least recently used file goes; one served again counts as used, one
    // held (being played) stays, and a file larger than the whole budget is not fetched.
    void filesStayWithinTheBudget()
    {
        Fixture f;
        // 1,048,576 bytes. Two files of 409,600 fit (819,200), a third makes 1,228,800 and forces
        // one out.
        constexpr qint64 kBudget = 1024 * 1024;
        f.cache.setBudgetBytesForTest(kBudget);
        const QByteArray bytes(400 * 1024, 'v');
        for (const char *name : {"/a.mp4", "/b.mp4", "/c.mp4", "/d.mp4"})
            f.server.set(name, {200, bytes, {}});
        // The body is empty and the last number sets how many bytes are served, so no buffer of
        // that size is needed here.
        f.server.set("/huge.mp4", {200, QByteArray(), {}, false, 2 * kBudget});
        const auto local = [&](const char *name) {
            QTest::qWait(15); // distinct times of use
            return waitTask(f.cache.ensureLocal(f.server.url(QString::fromLatin1(name))));
        };
        const auto total = [&] {
            qint64 sum = 0;
            for (const QFileInfo &info : QDir(f.cacheDir.path()).entryInfoList(QDir::Files))
                sum += info.size();
            return sum;
        };
        const QString a = local("/a.mp4");
        const QString b = local("/b.mp4");
        // Moves a's time of use past b's, so b becomes the oldest although it was stored later.
        QCOMPARE(local("/a.mp4"), a); // used again
        // The third file exceeds the budget, and b has to go rather than a.
        const QString c = local("/c.mp4");
        QVERIFY(total() <= kBudget);
        QVERIFY(QFile::exists(a));
        QVERIFY(!QFile::exists(b));
        {
            // By time of use a is now older than c, so without the hold it would be the one
            // removed when d arrives. The hold lasts until the end of this block.
            const RemoteMediaCache::Hold playing = f.cache.hold(a);
            const QString d = local("/d.mp4");
            QVERIFY(QFile::exists(a));
            QVERIFY(!QFile::exists(c));
            QVERIFY(QFile::exists(d));
        }
        QVERIFY(total() <= kBudget);
        // The limit passed here is 4 MiB and the file has 2 MiB, so the caller's own limit cannot
        // be what refuses it; the budget of 1 MiB is.
        QVERIFY_THROWS_EXCEPTION(
            MediaDownloadError,
            waitTask(f.cache.ensureLocal(f.server.url("/huge.mp4"), 4 * kBudget)));
        QVERIFY(total() <= kBudget);
    }

    // A download whose every waiter has given up stops at its next bytes and leaves nothing;
    // with one waiter that wants the file in any case it goes on.
    void downloadEndsWithItsWaiters_data()
    {
        QTest::addColumn<bool>("anotherWaits");
        QTest::newRow("its only waiter gave up") << false;
        QTest::newRow("another waiter stays") << true;
    }
    void downloadEndsWithItsWaiters()
    {
        QFETCH(bool, anotherWaits);
        Fixture f;
        // Large enough that the transfer is still running when the scope is closed right after the
        // calls.
        constexpr qint64 kSize = 64LL * 1024 * 1024;
        f.server.set("/long.mp4", {200, QByteArray(), {}, false, kSize});
        const QString url = f.server.url("/long.mp4");
        TaskScope capture;
        // The guard ties this waiter to the scope: once the scope is closed, it counts as having
        // given up.
        auto first = f.cache.ensureLocal(url, kSize, capture.guard());
        // Filled only in the row with another waiter. That call passes no guard, so closing the
        // scope does not touch it.
        std::optional<QCoro::Task<QString>> second;
        if (anotherWaits)
            second.emplace(f.cache.ensureLocal(url, kSize));
        // Must come after both calls and before any wait: waiting first would let the download run
        // to its end.
        capture.close(); // the capture ran out of time
        bool failed = false;
        try {
            waitTask(std::move(first));
        } catch (const MediaDownloadError &) {
            failed = true;
        }
        // Even the waiter that gave up gets its file when someone else keeps the download going;
        // it fails only when it was alone.
        QCOMPARE(failed, !anotherWaits);
        if (anotherWaits) {
            const QString path = waitTask(std::move(*second));
            QCOMPARE(QFileInfo(path).size(), kSize);
        } else {
            // Under 32 of 64 MiB sent shows that the transfer itself was cut short, not merely
            // that a complete file was thrown away.
            QVERIFY(f.server.streamed() < kSize / 2);
            QCOMPARE(f.cached(), QStringList());
        }
    }

    // An entry is used only for the URL it was stored for: a file under the same name left by
    // another URL (or from before URLs were kept) is downloaded anew.
    void entryServesOnlyItsOwnUrl()
    {
        Fixture f;
        f.server.set("/a/clip.mp4", {200, QByteArray("the real clip"), {}});
        const QString url = f.server.url("/a/clip.mp4");
        const QString path = f.cacheDir.path() + u'/' + RemoteMediaCache::key(url) + ".mp4";
        // The planted file is not empty, so the rule for empty files does not apply. It is a miss
        // only because no URL is recorded for it.
        QFile planted(path);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("someone else's media");
        planted.close();
        QCOMPARE(waitTask(f.cache.ensureLocal(url)), path);
        QCOMPARE(readAll(path), QByteArray("the real clip"));
        QCOMPARE(f.server.requests(), 1);
        // The download above also recorded the URL, so the same path is now a hit and the count
        // stays at 1.
        QCOMPARE(waitTask(f.cache.ensureLocal(url)), path);
        QCOMPARE(f.server.requests(), 1);
        // The same name under another URL's tag is a miss again.
        QDir(f.cacheDir.path()).mkpath("urls");
        // The tag has the same name as the media file and contains the URL it was stored for.
        // Opening it with WriteOnly truncates it, so the recorded URL is replaced.
        QFile tag(f.cacheDir.path() + "/urls/" + RemoteMediaCache::key(url) + ".mp4");
        QVERIFY(tag.open(QIODevice::WriteOnly));
        tag.write("https://elsewhere.example/x.mp4");
        tag.close();
        QCOMPARE(waitTask(f.cache.ensureLocal(url)), path);
        QCOMPARE(f.server.requests(), 2);
    }

    // Three ways to fail: an error status, a body over the limit, and a redirect to a private
    // address, which is refused although the fixture's policy allows loopback. Each row gives a
    // fragment of the expected error text.
    void failedDownloadLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << QByteArray("/missing.pdf") << "HTTP 404 for media GET";
        QTest::newRow("over the cap") << QByteArray("/huge.bin") << "larger than";
        QTest::newRow("redirect to private") << QByteArray("/away.pdf") << "refused";
    }
    void failedDownloadLeavesNothing()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, message);
        Fixture f;
        // 4096 bytes against the 1 GiB served for "/huge.bin".
        f.cache.setMaxBytes(4096);
        f.server.set("/huge.bin", {200, "", {}, false, 1LL << 30});
        f.server.redirect("/away.pdf", "http://192.168.1.1/x.pdf");
        try {
            waitTask(f.cache.ensureLocal(f.server.url(QString::fromLatin1(path))));
            QFAIL("no error");
        } catch (const MediaDownloadError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
        QCOMPARE(f.cached(), QStringList());
        // The limit has to act during the transfer: reading the whole 1 GiB before refusing would
        // go far past these 32 MiB.
        QVERIFY(f.server.streamed() < 32LL * 1024 * 1024);
    }

    // The image is recognised by its extension with no MIME type given; the video and audio paths
    // have no extension, so there the MIME type decides.
    void webMediaOpensWithoutDownload_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mime");
        QTest::newRow("image") << "/p.png"
                               << "";
        QTest::newRow("video") << "/v"
                               << "video/mp4";
        QTest::newRow("audio") << "/a"
                               << "audio/mp4";
    }
    void webMediaOpensWithoutDownload()
    {
        QFETCH(QString, path);
        QFETCH(QString, mime);
        Fixture f;
        const QString url = f.server.url(path);
        waitTask(f.opener.openChatAttachmentUrl(
            f.context(), url, mime.isEmpty() ? std::nullopt : std::optional(mime), false));
        QCOMPARE(f.platform.opened, QList<QUrl> {QUrl(url)});
        // The URL goes to the platform as it is, and nothing is fetched first, not even to find
        // out the type.
        QCOMPARE(f.server.requests(), 0);
        QVERIFY(f.platform.dialogs.isEmpty());
    }

    void remoteFileIsDownloadedAndSaved()
    {
        Fixture f;
        f.server.set("/docs/Report.PDF", {200, "%PDF-1.4 body", {}});
        const QString url = f.server.url("/docs/Report.PDF");
        f.platform.choice = f.saveDir.filePath("sub/report.pdf");
        waitTask(f.opener.openChatAttachmentUrl(f.context(), url, QStringLiteral("application/pdf"),
                                                false));
        QVERIFY(f.platform.opened.isEmpty());
        QCOMPARE(f.platform.dialogs.size(), 1);
        QCOMPARE(f.platform.dialogs[0].first, QStringLiteral("/downloads"));
        // The file's own name from the message, not the cache's name for its copy.
        QCOMPARE(f.platform.dialogs[0].second, QStringLiteral("Report.PDF"));
        QCOMPARE(readAll(*f.platform.choice), QByteArray("%PDF-1.4 body"));
        QCOMPARE(f.snacks.size(), 1);
        // The message names the file the user chose, "report.pdf", not the suggested "Report.PDF".
        QCOMPARE(f.snacks[0].first, QStringLiteral("Saved report.pdf"));
        QCOMPARE(f.snacks[0].second, std::nullopt);
    }

    // The name in the URL comes first; when it gives none, the local file's name is used, and
    // "download" when that is no real name either.
    void suggestedNameIsTheMessagesOwn_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        const QString cached = "/cache/media_playback/97e4a5fb.pdf";
        QTest::newRow("upload url") << cached << "https://h.test/upload/x1/Report.pdf"
                                    << "Report.pdf";
        QTest::newRow("query and fragment") << cached << "https://h.test/f/a.zip?sig=1#top"
                                            << "a.zip";
        QTest::newRow("escaped blank") << cached << "https://h.test/f/my%20notes.txt"
                                       << "my notes.txt";
        // Unescaping must come before the path is cut: "..%2F..%2Fetc%2Fpasswd" becomes
        // "../../etc/passwd", of which only "passwd" is kept.
        QTest::newRow("escaped slashes stay a base name")
            << cached << "https://h.test/f/..%2F..%2Fetc%2Fpasswd"
            << "passwd";
        // %E2%80%AE is U+202E, the right-to-left override. Left in, the name would be displayed as
        // "invoiceexe.pdf"; removed, the real ending ".exe" shows.
        QTest::newRow("override hides nothing")
            << cached << "https://h.test/f/invoice%E2%80%AEfdp.exe"
            << "invoicefdp.exe";
        QTest::newRow("no name in the url") << cached << "https://h.test/"
                                            << "97e4a5fb.pdf";
        QTest::newRow("dot dot") << cached << "https://h.test/f/.."
                                 << "97e4a5fb.pdf";
        QTest::newRow("own file") << "/data/own/notes.txt"
                                  << "/data/own/notes.txt"
                                  << "notes.txt";
        QTest::newRow("nothing") << ".bin"
                                 << ""
                                 << "download";
    }
    void suggestedNameIsTheMessagesOwn()
    {
        QFETCH(QString, local);
        QFETCH(QString, url);
        QTEST(AttachmentOpener::suggestedSaveName(local, url), "name");
    }

    void downloadErrorShowsSnackBar()
    {
        Fixture f;
        // A choice is ready, so the absence of a dialog below is due to the failed download, which
        // comes before the question where to save.
        f.platform.choice = f.saveDir.filePath("x.pdf");
        waitTask(f.opener.openChatAttachmentUrl(f.context(), f.server.url("/none.pdf"),
                                                std::nullopt, false));
        QVERIFY(f.platform.dialogs.isEmpty());
        QCOMPARE(f.snacks.size(), 1);
        QCOMPARE(f.snacks[0].first, QStringLiteral("Could not download file"));
        QCOMPARE(f.snacks[0].second, std::optional(4000));
    }

    void ownFileIsOfferedUnderItsName()
    {
        Fixture f;
        const QString own = f.ownDir.filePath("notes.txt");
        {
            // The inner block closes the file, so its bytes are on disk before the opener reads
            // it.
            QFile file(own);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
        }
        // Choosing the file itself copies nothing and still reports it saved.
        f.platform.choice = own;
        waitTask(f.opener.openChatAttachmentUrl(f.context(), own, std::nullopt, true));
        // value(0) yields an empty pair when nothing was recorded, so the comparison fails instead
        // of stopping on an index out of range.
        QCOMPARE(f.platform.dialogs.value(0).second, QStringLiteral("notes.txt"));
        QCOMPARE(readAll(own), QByteArray("mine"));
        QCOMPARE(f.snacks.value(0).first, QStringLiteral("Saved notes.txt"));

        f.platform.choice = f.saveDir.filePath("copy.txt");
        waitTask(f.opener.openChatAttachmentUrl(f.context(), own, std::nullopt, true));
        QCOMPARE(readAll(*f.platform.choice), QByteArray("mine"));
        QCOMPARE(f.snacks.value(1).first, QStringLiteral("Saved copy.txt"));
    }

    // Local paths in a message do nothing unless the message is the user's own and the file lies
    // in an own folder. The last row meets the first condition only.
    void peerLocalTextIsInert_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("ownOutgoing");
        QTest::newRow("absolute path") << "/etc/hostname" << false;
        QTest::newRow("file url") << "file:///etc/hostname" << false;
        QTest::newRow("network share") << "\\\\host\\share\\x" << false;
        QTest::newRow("own message outside own folders") << "/etc/hostname" << true;
    }
    void peerLocalTextIsInert()
    {
        QFETCH(QString, source);
        QFETCH(bool, ownOutgoing);
        Fixture f;
        // With an answer ready, a dialog opened by mistake would leave a file behind, which the
        // check below would find.
        f.platform.choice = f.saveDir.filePath("stolen");
        waitTask(f.opener.openChatAttachmentUrl(f.context(), source, std::nullopt, ownOutgoing));
        // Both entry points have to hold to the same rule, so each gets the same source.
        waitTask(f.opener.openChatFileAttachment(f.context(), source, QStringLiteral("text/plain"),
                                                 ownOutgoing));
        QVERIFY(f.platform.opened.isEmpty());
        QVERIFY(f.platform.dialogs.isEmpty());
        QVERIFY(!QFile::exists(*f.platform.choice));
        QCOMPARE(f.cached(), QStringList());
        // The refusal is silent: no message appears either.
        QCOMPARE(f.snacks.size(), 0);
    }
};

// Runs on a QCoreApplication, which supplies the event loop for the network code without needing a
// display. The moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMediaCache)
#include "tst_media_cache.moc"
