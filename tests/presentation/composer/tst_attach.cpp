// Staging and sending files: the caption hand-over, the send rules, files that cannot be read or
// are too large, the drop zone, the upload ring and the attach bar. Real files in a temporary
// folder, read off the UI thread as the program reads them.
#include "composer_test_support.h"
#include "data/services/media_upload_progress.h"
#include "pipe_feeder.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chrome/ulvo_chat_drop_zone.h"
#include "presentation/chat/media/ulvo_media_upload_overlay.h"
#include "presentation/composer/ulvo_attach_bar.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Just enough state for a send: with no active chat the controller would dispatch nothing.
ChatState openChat()
{
    ChatState s;
    s.activeChatJid = QStringLiteral("alice@morvex.test");
    return s;
}

// Plays the composer's part for the controller, which is given two callbacks: one that empties the
// text and one that reads it.
struct Composer {
    QString text;
    int cleared = 0;
    void bind(UlvoAttachController &c)
    {
        c.bindComposer(
            [this] {
                text.clear();
                ++cleared;
            },
            [this] { return text; });
    }
};

// Keeps the order of the tray, so comparing the result checks the order as well as the names.
QStringList names(const QList<StagedAttachFile> &files)
{
    QStringList out;
    for (const auto &f : files)
        out << f.name();
    return out;
}

// The platform's drag events, delivered as the toolkit delivers them to the target.
class ZoneUnderTest : public UlvoChatDropZone {
public:
    using UlvoChatDropZone::dragEnterEvent;
    using UlvoChatDropZone::dragLeaveEvent;
    using UlvoChatDropZone::dragMoveEvent;
    using UlvoChatDropZone::dropEvent;
    using UlvoChatDropZone::UlvoChatDropZone;
};

} // namespace

// The folder is shared by all tests of the class, so names that must not exist, gone.png and
// missing.png, must not be written by any other test.
class TstAttach : public QObject {
    Q_OBJECT

    TempDir m_dir;

    // An existing file is overwritten, so data rows can use the same names again. The bytes are on
    // disk once the function returns, because the QFile closes as it goes out of scope.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Writes a picture that really decodes, unlike the files from writeFile(), whose image names
    // stand over plain text.
    QString writePng(const QString &name, QColor color)
    {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(color);
        const QString path = m_dir.filePath(name);
        img.save(path, "PNG");
        return path;
    }
    // Gives neither a MIME type nor bytes, so the controller has to take the type from the name
    // and read the content from the path.
    FileHandle handle(const QString &path) { return FileHandle {path, std::nullopt, std::nullopt}; }

private Q_SLOTS:
    // QSignalSpy keeps signal arguments as QVariants, which needs the type to be known to the
    // meta-object system.
    void initTestCase() { qRegisterMetaType<AttachSendResult>(); }

    // The composer's text moves into the caption trimmed: "  word  " becomes "word" and the
    // composer is emptied. Blanks alone trim to nothing, so there is nothing to move and the
    // composer keeps them.
    void stagingMovesTheComposerTextOnce_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("composerAfter");
        QTest::newRow("word with blanks") << "  word  "
                                          << "word"
                                          << "";
        QTest::newRow("blanks only stay") << "   "
                                          << ""
                                          << "   ";
        QTest::newRow("nothing typed") << ""
                                       << ""
                                       << "";
    }
    void stagingMovesTheComposerTextOnce()
    {
        QFETCH(QString, typed);
        QFETCH(QString, caption);
        QFETCH(QString, composerAfter);
        UlvoAttachController c;
        Composer composer;
        composer.bind(c);
        composer.text = typed;
        QSignalSpy changed(&c, &UlvoAttachController::changed);
        // The path need not exist: staging accepts it by name, and a missing file is noticed when
        // send() reads it.
        c.stage({handle(QStringLiteral("/x/a.png"))});
        QCOMPARE(c.captionText(), caption);
        QCOMPARE(composer.text, composerAfter);
        // Moving the text and adding the file are announced together, by one signal.
        QCOMPARE(changed.size(), 1);
        // Text typed while files are staged is never moved.
        composer.text = QStringLiteral("later");
        c.stage({handle(QStringLiteral("/x/b.pdf"))});
        QCOMPARE(composer.text, QStringLiteral("later"));
        QCOMPARE(c.captionText(), caption);
        // A second call adds to the tray and does not replace what is there.
        QCOMPARE(names(c.files()), QStringList({"a.png", "b.pdf"}));
        QCOMPARE(c.files().at(1).mime, QStringLiteral("application/pdf"));
    }

    void emptyStagingNotifiesNobody()
    {
        UlvoAttachController c;
        QSignalSpy changed(&c, &UlvoAttachController::changed);
        c.stage({});
        // A handle without a path is dropped, even though it brings a type and bytes.
        c.stage({FileHandle {QString(), QStringLiteral("image/png"), QByteArray("x")}});
        c.cancel(); // empty tray, empty caption
        // None of the three calls changed anything, so listeners such as the attach bar are not
        // made to update.
        QCOMPARE(changed.size(), 0);
        QVERIFY(!c.hasPending());
    }

    void ownMimeTypeWins()
    {
        UlvoAttachController c;
        // The first file has no extension to go by, so its own type has to be kept. The second has
        // a Windows path, whose name must be cut at the last backslash on every platform.
        c.stage({FileHandle {QStringLiteral("/x/log"), QStringLiteral("text/plain"), std::nullopt},
                 handle(QStringLiteral("C:\\Users\\me\\clip.mov"))});
        QCOMPARE(c.files().at(0).mime, QStringLiteral("text/plain"));
        QCOMPARE(c.files().at(1).name(), QStringLiteral("clip.mov"));
        // A .mov file is labelled video/mp4 here, not with a QuickTime type.
        QCOMPARE(c.files().at(1).mime, QStringLiteral("video/mp4"));
    }

    void replaceNamedKeepsOneAtTheEnd()
    {
        UlvoAttachController c;
        c.stage({handle("/a/report.txt"), handle("/a/pic.png"), handle("/b/report.txt")});
        // Files are matched by name, not by path, so both report.txt entries go although they lie
        // in different folders, and the new one is added behind pic.png.
        c.replaceNamed(FileHandle {"/logs/report.txt", QStringLiteral("text/plain"), std::nullopt});
        QCOMPARE(names(c.files()), QStringList({"pic.png", "report.txt"}));
        QCOMPARE(c.files().last().file.path, QStringLiteral("/logs/report.txt"));
    }

    void sendRules_data()
    {
        // The same caption is typed for every row. A single file carries it whatever its type, and
        // a set of images gives it to the last one; a picture together with a PDF gives it to
        // neither.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("captions"); // per event, "-" for none
        QTest::newRow("three images, caption on the third")
            << QStringList {"a.png", "b.jpg", "c.webp"} << QStringList {"-", "-", "hi"};
        QTest::newRow("image and pdf, no caption")
            << QStringList {"a.png", "d.pdf"} << QStringList {"-", "-"};
        QTest::newRow("one pdf carries it") << QStringList {"d.pdf"} << QStringList {"hi"};
        QTest::newRow("one image carries it") << QStringList {"a.png"} << QStringList {"hi"};
    }
    void sendRules()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, captions);
        RecordingPort port(openChat());
        UlvoAttachController c;
        QList<FileHandle> handles;
        // Each file starts with its own name, so the bytes compared below show that no two
        // contents were swapped. They are no real pictures, which sending does not mind.
        for (const QString &name : files)
            handles << handle(writeFile(name, name.toUtf8() + QByteArray(100, 'x')));
        c.stage(handles);
        // The blanks must be gone from the caption that is sent, which the rows expect as "hi".
        c.setCaptionText(QStringLiteral("  hi  "));
        const AttachSendResult r = waitTask(c.send(port));
        QCOMPARE(r.dispatched, files.size());
        const auto sent = port.eventsOf<SendMedia>();
        QCOMPARE(sent.size(), files.size());
        for (int i = 0; i < sent.size(); ++i) {
            QCOMPARE(sent[i].fileName, files[i]); // in staging order, by name only
            QCOMPARE(sent[i].bytes, files[i].toUtf8() + QByteArray(100, 'x'));
            // An absent caption reads as "-", which keeps it apart from a caption that is present
            // but empty.
            QCOMPARE(sent[i].caption.value_or("-"), captions[i]);
            QCOMPARE(sent[i].localPath, std::optional(m_dir.filePath(files[i])));
        }
        // After a complete send both the files and the caption are gone, also in the mixed row
        // where no event carried the caption.
        QVERIFY(!c.hasPending());
        QCOMPARE(c.captionText(), QString());
    }

    void sendWithoutOpenChatKeepsTheTray()
    {
        // A default state has no active chat, so there is nowhere to send to. Emptying the tray in
        // that case would lose what the user had picked.
        RecordingPort port {ChatState {}};
        UlvoAttachController c;
        c.stage({handle(writeFile("k.txt", "k"))});
        c.setCaptionText("cap");
        waitTask(c.send(port));
        QVERIFY(port.events.isEmpty());
        QCOMPARE(c.files().size(), 1);
        QCOMPARE(c.captionText(), QStringLiteral("cap"));
    }

    void emptyFilesAreSkipped()
    {
        RecordingPort port(openChat());
        UlvoAttachController c;
        c.stage({handle(writeFile("empty.txt", "")), handle(writeFile("full.txt", "abc"))});
        const AttachSendResult r = waitTask(c.send(port));
        QCOMPARE(r.dispatched, 1);
        // An empty file was read without trouble, so it is not reported as unreadable and does not
        // return to the tray; it is just left out.
        QVERIFY(r.unreadable.isEmpty());
        QCOMPARE(port.eventsOf<SendMedia>().at(0).fileName, QStringLiteral("full.txt"));
        QVERIFY(!c.hasPending());
    }

    // A file that cannot be read is not lost: the rest goes out, it comes back with a notice.
    void unreadableFileComesBack()
    {
        RecordingPort port(openChat());
        UlvoAttachController c;
        QSignalSpy incomplete(&c, &UlvoAttachController::sendIncomplete);
        const QString a = writePng("one.png", Qt::red);
        // Never written, so reading it fails. It stands in the middle to show that the files after
        // it are still sent.
        const QString gone = m_dir.filePath("gone.png");
        const QString b = writePng("three.png", Qt::blue);
        c.stage({handle(a), handle(gone), handle(b)});
        c.setCaptionText("album");
        const AttachSendResult r = waitTask(c.send(port));
        QCOMPARE(r.dispatched, 2);
        QCOMPARE(r.unreadable, QStringList({"gone.png"}));
        const auto sent = port.eventsOf<SendMedia>();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1].caption, std::optional<QString>("album")); // the last of the set
        QCOMPARE(names(c.files()), QStringList({"gone.png"}));
        // One notice covers the whole send, not one for each file sent or failed.
        QCOMPARE(incomplete.size(), 1);
    }

    void captionComesBackWhenItsFileStays()
    {
        RecordingPort port(openChat());
        UlvoAttachController c;
        // In a set of images the caption belongs to the last one, which here is the file that
        // cannot be read.
        c.stage({handle(writePng("p1.png", Qt::red)), handle(m_dir.filePath("missing.png"))});
        c.setCaptionText("kept");
        waitTask(c.send(port));
        QCOMPARE(port.eventsOf<SendMedia>().size(), 1);
        // The caption does not move to the picture that did go out; it returns to the tray with
        // the file it belonged to.
        QCOMPARE(port.eventsOf<SendMedia>().at(0).caption, std::nullopt);
        QCOMPARE(names(c.files()), QStringList({"missing.png"}));
        QCOMPARE(c.captionText(), QStringLiteral("kept"));
    }

    void tooLargeIsRefusedBeforeReading()
    {
        RecordingPort port(openChat());
        port.maxFileSize = 1000;
        UlvoAttachController c;
        int reads = 0;
        // Counts the reads and hands them on to the real reader, which gets the size limit as well
        // as the path.
        c.setReaderForTesting([&reads](QString path, std::optional<qint64> max) {
            ++reads;
            return UlvoAttachController::readFile(path, max);
        });
        // Against the limit of 1000 bytes, big.bin has 5000 on disk and held.bin 2000 already in
        // memory, so both ways of holding content are checked. Only small.txt, with one byte,
        // passes.
        c.stage({handle(writeFile("big.bin", QByteArray(5000, 'b'))),
                 handle(writeFile("small.txt", "s")),
                 FileHandle {"/mem/held.bin", std::nullopt, QByteArray(2000, 'h')}});
        const AttachSendResult r = waitTask(c.send(port));
        QCOMPARE(r.tooLarge, QStringList({"big.bin", "held.bin"}));
        QCOMPARE(r.dispatched, 1);
        QCOMPARE(reads, 2); // the held bytes are never read again
        // Refused files return to the tray in their old order, so the user can still remove or
        // replace them.
        QCOMPARE(names(c.files()), QStringList({"big.bin", "held.bin"}));
    }

    void filesStagedDuringASendFormANewSet()
    {
        RecordingPort port(openChat());
        UlvoAttachController c;
        // Holds back every read until the test finishes it, which keeps the send halfway for as
        // long as the test needs.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        c.setReaderForTesting(
            [gate](QString path,
                   std::optional<qint64> max) -> QCoro::Task<UlvoAttachController::ReadResult> {
                co_await gate->future();
                co_return co_await UlvoAttachController::readFile(path, max);
            });
        c.stage({handle(writeFile("first.txt", "1"))});
        c.setCaptionText("one");
        // The task starts at once and runs until the first read waits at the gate, so the tray can
        // be checked before anything has been read.
        auto task = c.send(port);
        QVERIFY(!c.hasPending()); // cleared before any read
        // Staged while the first send is waiting, so this file must neither join that send nor be
        // cleared when it ends.
        c.stage({handle(writeFile("second.txt", "2"))});
        gate->finish();
        waitTask(std::move(task));
        QCOMPARE(port.eventsOf<SendMedia>().size(), 1);
        QCOMPARE(port.eventsOf<SendMedia>().at(0).caption, std::optional<QString>("one"));
        QCOMPARE(names(c.files()), QStringList({"second.txt"}));
    }

    // --- Drop zone ---

    void dropStagesFilesOnlyInOrder()
    {
        QWidget window;
        window.resize(400, 300);
        auto *zone = new ZoneUnderTest(&window);
        zone->setGeometry(window.rect());
        zone->setContent(new QWidget);
        // Needed before any event: a disabled zone takes no drops, as the end of this test shows.
        zone->setDropEnabled(true);
        QList<FileHandle> got;
        int calls = 0;
        zone->setOnFiles([&](const QList<FileHandle> &f) {
            got = f;
            ++calls;
        });
        window.show();
        const QString one = writeFile("d1.txt", "1");
        const QString two = writeFile("d2.png", "2");
        QDir(m_dir.path()).mkpath("folder");
        // The drag events keep a bare pointer to the data, so it has to outlive them.
        QMimeData data;
        // The order is folder, d2, d1, not alphabetical, so the result shows that the order of the
        // URLs is kept and the folder is left out.
        data.setUrls({QUrl::fromLocalFile(m_dir.filePath("folder")), QUrl::fromLocalFile(two),
                      QUrl::fromLocalFile(one)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        zone->dragEnterEvent(&enter);
        QVERIFY(zone->overlayShown());
        QDragEnterEvent nested(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton,
                               Qt::NoModifier);
        // A second enter without a leave in between raises the depth to 2, so the single leave
        // that follows brings it to 1 and the overlay has to stay.
        zone->dragEnterEvent(&nested);
        QDragLeaveEvent leave;
        zone->dragLeaveEvent(&leave);
        QVERIFY(zone->overlayShown()); // one enter still open
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        zone->dropEvent(&drop);
        // The drop resets the depth to 0 outright, although one enter was never matched by a
        // leave. Otherwise the overlay could stay up after the drop.
        QCOMPARE(zone->dragDepth(), 0);
        QVERIFY(!zone->overlayShown());
        QCOMPARE(calls, 1);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].path, two);
        QCOMPARE(got[1].path, one);

        // Folders only: the overlay resets and nothing is called.
        QMimeData folders;
        folders.setUrls({QUrl::fromLocalFile(m_dir.filePath("folder"))});
        QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, &folders, Qt::LeftButton, Qt::NoModifier);
        zone->dragMoveEvent(&move); // an update without an enter
        QVERIFY(zone->overlayShown());
        QDropEvent drop2(QPointF(5, 5), Qt::CopyAction, &folders, Qt::LeftButton, Qt::NoModifier);
        zone->dropEvent(&drop2);
        QVERIFY(!zone->overlayShown());
        // Still the one call from the first drop.
        QCOMPARE(calls, 1);

        // Disabled: no target at all.
        zone->setDropEnabled(false);
        QVERIFY(!zone->acceptDrops());
    }

    // --- Upload ring ---

    void uploadRingFollowsTheProgress()
    {
        // The progress store is shared by the whole process and keyed by message id, so the
        // overlay for "m-1" hears of values set here.
        MediaUploadProgress &progress = MediaUploadProgress::instance();
        UlvoMediaUploadOverlay overlay(QStringLiteral("m-1"), true);
        overlay.resize(120, 90);
        // The upload is pending but no progress is known yet, so the ring spins instead of showing
        // an empty circle.
        QCOMPARE(overlay.mode(), UploadRingMode::Spinning);
        progress.set(QStringLiteral("m-1"), 0.5);
        QCOMPARE(overlay.mode(), UploadRingMode::Determinate);
        QCOMPARE(overlay.fraction(), 0.5);
        progress.set(QStringLiteral("m-1"), 1.0);
        // At 1.0 the message is still pending, so the ring goes back to spinning until
        // setPending(false) removes it.
        QCOMPARE(overlay.mode(), UploadRingMode::Spinning);
        overlay.setPending(false);
        QCOMPARE(overlay.mode(), UploadRingMode::None);
        // Clicks have to go through the overlay to the picture beneath it.
        QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
        // The store outlives this test, so its entry is taken out again.
        progress.clear(QStringLiteral("m-1"));
    }

    // --- Attach bar ---

    void sixFilesShowFourThumbsAndPlusTwo()
    {
        UlvoAttachController c;
        QList<FileHandle> files;
        for (int i = 0; i < 6; ++i)
            files << handle(QStringLiteral("/x/f%1.txt").arg(i));
        c.stage(files);
        UlvoAttachBar bar(&c, {}, {});
        // The bar shows at most four thumbnails and counts the rest: 6 - 4 = 2.
        QCOMPARE(bar.thumbCount(), 4);
        QCOMPARE(bar.overflowCount(), 2);
        // The same bar is kept, so the counts below also show that it follows the controller's
        // changes and does not hold on to the old overflow.
        c.cancel();
        c.stage({handle("/x/one.txt")});
        QCOMPARE(bar.thumbCount(), 1);
        QCOMPARE(bar.overflowCount(), 0);
    }

    // Staged pictures are decoded on a worker: a picture that cannot be read yet (a pipe nobody
    // writes to) holds up neither the tray nor the window, and its thumbnail follows. A file
    // that stays staged is not decoded again when the set changes.
    void thumbnailsAreDecodedOffTheUiThread()
    {
        // The picture has a single colour and PNG is lossless, so scaling it down to a thumbnail
        // leaves the centre pixel exactly as it was filled.
        QImage picture(1200, 900, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 40));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));
        const QString path = m_dir.filePath("pipe.png");
        UlvoAttachController c;
        // Declared outside the block so that the bar outlives the feeder, and optional so that it
        // is built only after the pipe has been staged.
        std::optional<UlvoAttachBar> bar;
        {
            PipeFeeder feeder(path, png);
            QVERIFY(feeder.isValid());
            c.stage({handle(path), handle(writePng("second.png", Qt::blue))});
            bar.emplace(&c, std::function<void()> {}, std::function<void()> {});
            bar->show();
            QTest::qWait(20); // a few turns of the event loop while the pipe stays empty
            // Nothing has come through the pipe, yet the wait above returned: decoding it on the
            // UI thread would have blocked right there.
            QVERIFY(!bar->thumbHasImage(0));
            feeder.release();
            QTRY_VERIFY(bar->thumbHasImage(0));
            QVERIFY(!feeder.wroteUnreleased());
        }
        QTRY_VERIFY(bar->thumbHasImage(1));
        // Grabs the thumbnail as it is painted, so the check covers what the user sees and not
        // just that an image was stored.
        const QImage shown = bar->thumbs().at(0)->grab().toImage();
        QCOMPARE(shown.pixelColor(shown.rect().center()), QColor(200, 30, 40));
        // The pipe is gone: only a picture that was kept can still show.
        QFile::remove(path);
        c.stage({handle(writePng("third.png", Qt::green))});
        QCOMPARE(bar->thumbCount(), 3);
        // Checked at once, without polling: a picture that was kept is there right after the
        // change, while the new third one is still being decoded and has to be waited for.
        QVERIFY(bar->thumbHasImage(0));
        QTRY_VERIFY(bar->thumbHasImage(2));
    }

    // Enter sends and leaves the caption as it is, Shift+Enter adds a line break instead, and an
    // empty caption does not stop a send. Keys and modifiers are stored as int and cast back where
    // the key is pressed.
    void captionKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("after");
        QTest::newRow("enter") << int(Qt::Key_Return) << 0 << "cap" << 1 << "cap";
        QTest::newRow("keypad enter")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "cap" << 1 << "cap";
        QTest::newRow("shift+enter")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "cap" << 0 << "cap\n";
        QTest::newRow("empty caption still sends") << int(Qt::Key_Return) << 0 << "" << 1 << "";
    }
    void captionKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, caption);
        QFETCH(int, sends);
        QFETCH(QString, after);
        UlvoAttachController c;
        c.stage({handle("/x/a.png")});
        int sent = 0;
        QWidget window;
        // The second callback is the bar's request to send. Here it just counts, so nothing clears
        // the caption and its text can be compared afterwards.
        auto *bar = new UlvoAttachBar(
            &c, {}, [&] { ++sent; }, &window);
        bar->resize(400, bar->sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The caption takes the focus once the bar is shown with files.
        QTRY_VERIFY(bar->captionField()->hasFocus());
        // The controller has to know about the focus as well, not just the field.
        QVERIFY(c.captionFocused());
        c.setCaptionText(caption);
        // With the caret at the end, the line break of Shift+Enter lands behind "cap" and gives
        // "cap\n", wherever the caret stood after the text was set.
        bar->captionField()->moveCursor(QTextCursor::End);
        QTest::keyClick(bar->captionField(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(sent, sends);
        // Read from the controller, so a line break typed into the field must have been passed on
        // to it.
        QCOMPARE(c.captionText(), after);
    }
};

// QTEST_MAIN creates the QApplication that the widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstAttach)
#include "tst_attach.moc"
