// A peer's attachment that is not an http(s) URL reaches us through the real server and is
// drawn as an inert chip: nothing is opened, played or read, whatever the row is clicked with.

#include "data/network/stanza_builder.h"
#include "live_rig.h"
#include "open_spy.h"
#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/theme/motion.h"
#include "prosody_fixture.h"
#include "row_test_support.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

// One account sends the messages and the other stores them. Each stored message is then shown in a
// row of its own and clicked, while a spy watches the bait folder and the callbacks record open
// requests.
class TstPeerMediaLive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Motion::setReducedSetting(true);
        QVERIFY(useTestServer());
        QVERIFY(bait_.isValid());
        // A file a peer might name, in a folder watched for opens; the test runs one level below
        // it so that a relative "../" path points at it too.
        QVERIFY(QDir(bait_.path()).mkdir(QStringLiteral("cwd")));
        // The files really exist, so an attempt to open one by its path would succeed and be seen
        // by the spy.
        for (const char *name : {"secret.ogg", "secret.pdf"}) {
            QFile f(bait_.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not for peers");
        }
        // Relative paths are read from here: "../secret.ogg" leads from cwd to the bait file one
        // level up.
        QVERIFY(QDir::setCurrent(bait_.filePath(QStringLiteral("cwd"))));
    }

    void peerPathsAreInertChips()
    {
        ProsodyFixture fixture = ProsodyFixture::fromEnvironment();
        const QString a = fixture.createUser(QStringLiteral("pma"));
        const QString b = fixture.createUser(QStringLiteral("pmb"));
        Account accountA;
        Account accountB;
        QVERIFY(connectAccount(accountA, a, ProsodyFixture::passwordFor(a), fixture.wssUrl()));
        QVERIFY(connectAccount(accountB, b, ProsodyFixture::passwordFor(b), fixture.wssUrl()));

        const QString bait = bait_.path();
        // Address and declared type. The audio types matter because a voice message would
        // otherwise get a player.
        const QList<QPair<QString, QString>> sent {
            {QStringLiteral("/etc/hostname"), QStringLiteral("audio/ogg")},
            {QStringLiteral("file:///etc/hostname"), QStringLiteral("application/pdf")},
            {QStringLiteral("\\\\fileserver\\share\\x.wav"), QStringLiteral("audio/wav")},
            {QStringLiteral("../x"), QStringLiteral("application/octet-stream")},
            {QStringLiteral("../secret.ogg"), QStringLiteral("audio/ogg")},
            {bait + QStringLiteral("/secret.ogg"), QStringLiteral("audio/ogg")},
            {QStringLiteral("file://") + bait + QStringLiteral("/secret.pdf"),
             QStringLiteral("application/pdf")},
        };
        StanzaBuilder builder {StanzaCrypto {}};
        // The server assigns this address while connecting, so it is read after both accounts are
        // connected.
        const QString toA = accountA.service->clientForTesting()->boundJid();
        // The body repeats the address, and the third argument runs from peer-0 to peer-6, one for
        // each pair.
        for (int i = 0; i < sent.size(); ++i) {
            MessageOptions o;
            o.attachmentUrl = sent[i].first;
            o.attachmentMime = sent[i].second;
            QVERIFY(accountB.service->clientForTesting()->sendRaw(
                builder.plainMessage(toA, sent[i].first, QStringLiteral("peer-%1").arg(i), o)));
        }
        QList<ChatMessage> received;
        // Delivery is asynchronous, so the receiver's database is polled for up to 20 seconds. The
        // limit of 50 lies well above the seven messages expected.
        QVERIFY(QTest::qWaitFor(
            [&] {
                received = waitTask(accountA.db->getMessages(b, 50));
                return received.size() == sent.size();
            },
            20000));

        // Created after the bait files are written, so that writing them is not taken for an open
        // by the row.
        OpenSpy spy(bait);
        QVERIFY(spy.valid());
        {
            // The spy sees a plain read of the bait.
            QFile f(bait + QStringLiteral("/secret.pdf"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            f.readAll();
        }
        // Proves that the spy notices a read; without this the empty results further down would
        // mean nothing. It also takes the record of that read away before the first row is
        // checked.
        QVERIFY(!spy.take().isEmpty());
        QList<QString> opened;
        UlvoMessageRowContext ctx;
        // The bait folder lies under the temporary path, so the rows are tested with the bait
        // inside a folder listed as the user's own. An incoming message must stay inert even then.
        ctx.ownMediaFolders = {accountA.dir.path(), QDir::tempPath()};
        // This callback, openUrl and onOpenMedia all append to one list, so a request by any of
        // the three routes fails the comparison below.
        ctx.openAttachmentUrl = [&](const QString &url, const std::optional<QString> &, bool) {
            opened << url;
        };
        ctx.openUrl = [&](const QUrl &url) { opened << url.toString(); };
        for (const ChatMessage &m : std::as_const(received)) {
            QVERIFY(!m.isOutgoing);
            QVERIFY(m.attachmentUrl);
            RowHost host(&ctx, 1280);
            UlvoMessageRowInputs in = inputsFor(m);
            in.onOpenMedia = [&](const QStringList &urls, int) { opened << urls; };
            host.set(in);
            host.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));
            auto *preview = host.row->findChild<UlvoAttachmentPreview *>();
            QVERIFY2(preview, qPrintable(*m.attachmentUrl));
            QCOMPARE(preview->kind(), AttachmentKind::Inert);
            auto *chip = qobject_cast<UlvoFileAttachmentChip *>(preview->content());
            QVERIFY(chip && chip->inert());
            // Not a voice pill, so no player was ever made for it.
            QVERIFY(!host.row->findChild<UlvoMediaPreview *>());
            QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
            QTest::mouseDClick(chip, Qt::LeftButton, {}, chip->rect().center());
            // Gives an open that is queued or slightly delayed time to happen before the lists are
            // compared.
            QTest::qWait(50);
            QCOMPARE(opened, QList<QString> {});
            QCOMPARE(spy.take(), QStringList {});
        }
    }

private:
    QTemporaryDir bait_;
};

QTEST_MAIN(TstPeerMediaLive)
#include "tst_peer_media_live.moc"
