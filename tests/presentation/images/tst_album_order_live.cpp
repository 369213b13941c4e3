// Encrypted albums through the real server: two accounts with real keys, the pictures uploaded
// to the server's upload service, the receiver's decryptions held back so that they end out of
// the order the messages came in.
#include "live_bloc.h"
#include "picked_photos.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chat_send_port.h"
#include "presentation/chat/media/ulvo_media_album_group.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <chrono>

using namespace morvex;
using namespace morvex::test;

namespace {

// How long each of the receiver's decryptions is held after it ends, in the order they start;
// none while it is not armed.
struct DecryptDelays {
    bool armed = false;
    QList<int> delaysMs;
    int started = 0;
};

QCoro::Task<std::optional<QString>> heldBack(QCoro::Task<std::optional<QString>> decrypting,
                                             std::chrono::milliseconds delay)
{
    std::optional<QString> plain = co_await std::move(decrypting);
    if (delay.count() > 0)
        co_await Scheduler::system().sleep(delay);
    co_return plain;
}

QList<int> picksOf(const ChatRowItem &row)
{
    QList<int> out;
    for (const QString &url : row.albumUrls)
        out << pickOf(url);
    return out;
}

} // namespace

class TstAlbumOrderLive : public QObject {
    Q_OBJECT

    LiveBlocCase m_case;
    std::unique_ptr<BlocSide> m_sender;
    std::unique_ptr<BlocSide> m_receiver;
    std::shared_ptr<DecryptDelays> m_delays = std::make_shared<DecryptDelays>();
    int m_albums = 0;

    // The receiver's rows of the conversation, newest first, folded as its message list folds
    // them.
    QList<ChatRowItem> receivedRows()
    {
        QList<std::shared_ptr<const ChatMessage>> messages;
        for (const ChatMessage &m : waitTask(m_receiver->acc.db->getMessages(m_sender->jid, 40)))
            messages << std::make_shared<const ChatMessage>(m);
        return collapseImageAlbums(messages);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_case.begin());
        const QString sender = m_case.fx.createUser(QStringLiteral("albs"));
        const QString receiver = m_case.fx.createUser(QStringLiteral("albr"));
        m_sender = std::make_unique<BlocSide>();
        m_sender->acc.keyed = true;
        m_sender->start(sender, m_case.fx, true);
        m_receiver = std::make_unique<BlocSide>();
        m_receiver->acc.keyed = true;
        m_receiver->acc.tuneService = [delays = m_delays](XmppServiceOptions &o) {
            o.interceptDecrypt = [delays](QString, QString,
                                          QCoro::Task<std::optional<QString>> decrypting) {
                const int n = delays->armed ? delays->started++ : -1;
                const int ms = n >= 0 ? delays->delaysMs.value(n) : 0;
                return heldBack(std::move(decrypting), std::chrono::milliseconds(ms));
            };
        };
        m_receiver->start(receiver, m_case.fx, true);
        QVERIFY(m_sender->acc.waitLog(QStringLiteral("[openpgp] init done")));
        QVERIFY(m_receiver->acc.waitLog(QStringLiteral("[openpgp] init done")));
        QVERIFY(waitTask(m_sender->acc.service->ensurePeerKey(receiver)));
        QVERIFY(waitTask(m_receiver->acc.service->ensurePeerKey(sender)));
        QVERIFY(m_sender->acc.service->shouldEncryptTo(receiver));
        waitTask(m_sender->bloc->selectChat(receiver));
        QCOMPARE(m_sender->bloc->state().activeChatJid, receiver);
    }

    void cleanupTestCase()
    {
        m_sender.reset();
        m_receiver.reset();
        m_case.end();
    }

    // A picture whose upload fails at once (over the server's limit) does not let the ones
    // picked after it go out before the ones picked before it. First of all: the sender has
    // not learnt the server's limit yet, so the picture is stored and its upload refused.
    void aFailedUploadKeepsTheOthersInTheirOrder()
    {
        const QString separator = QStringLiteral("album %1 with a refused picture").arg(++m_albums);
        waitTask(m_sender->bloc->submitMessage(separator));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<ChatRowItem> rows = receivedRows();
                return !rows.isEmpty() && rows.first().message->body == separator;
            },
            30000));

        // The first is the largest the server takes, so its upload ends last; the second is
        // over the server's 1 MiB and is refused when its slot is asked for.
        TempDir picked;
        QList<FileHandle> files;
        const QList<QSize> sizes {{700, 520}, {1200, 900}, {60, 45}, {90, 60}};
        quint32 noise = 12345;
        for (int i = 1; i <= sizes.size(); ++i) {
            QImage photo(sizes.at(i - 1), QImage::Format_RGB32);
            for (int y = 0; y < photo.height(); ++y)
                for (int x = 0; x < photo.width(); ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    photo.setPixel(x, y, i == 2 ? (noise >> 8) | 0xff000000u
                                                : qRgb((x * 7 + i * 40) % 256, (noise >> 24),
                                                       (x * y + i) % 256));
                }
            const QString path = picked.filePath(QStringLiteral("pick%1.png").arg(i));
            QVERIFY(photo.save(path));
            if (i == 2)
                QVERIFY(QFileInfo(path).size() > 1024 * 1024);
            else
                QVERIFY(QFileInfo(path).size() < 1024 * 1024);
            files << FileHandle {path, QStringLiteral("image/png"), std::nullopt};
        }
        UlvoAttachController attach;
        attach.stage(files);
        ChatBlocSendPort port(m_sender->bloc.get());
        // The refused one may end as a failed row or be turned away before it is stored.
        QVERIFY(waitTask(attach.send(port)).dispatched >= 3);

        // The sender: the others went out.
        QVERIFY(m_sender->waitFor(
            [&](const ChatState &s) {
                int out = 0;
                for (const MessagePtr &m : s.activeMessages) {
                    if (m->body == separator)
                        return out == 3;
                    out += m->deliveryStatus >= 1 && m->deliveryStatus != 3 &&
                            m->attachmentUrl.value_or(QString()).startsWith(u"https://")
                        ? 1
                        : 0;
                }
                return false;
            },
            90000));

        // The receiver stored the three in the order they were picked.
        QList<int> got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                got.clear();
                for (const ChatMessage &m :
                     waitTask(m_receiver->acc.db->getMessages(m_sender->jid, 40))) {
                    if (m.body == separator)
                        break;
                    got.prepend(pickOf(m.attachmentUrl.value_or(QString())));
                }
                return got.size() == 3;
            },
            60000));
        QCOMPARE(got, (QList<int> {1, 3, 4}));
    }

    void encryptedAlbumArrivesInThePickedOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("caption");
        // How long the receiver holds each picture's decryption, in the order they arrive.
        QTest::addColumn<QList<int>>("delaysMs");
        QTest::newRow("seven with a caption, read last to first")
            << 7 << QStringLiteral("seven, read backwards")
            << QList<int> {1800, 1500, 1200, 900, 600, 300, 0};
        QTest::newRow("seven with a caption, the fourth read after the rest")
            << 7 << QStringLiteral("seven, the fourth late") << QList<int> {0, 0, 0, 1500, 0, 0, 0};
        QTest::newRow("four, the first read last") << 4 << QString() << QList<int> {1500, 0, 0, 0};
    }

    // An album whose pictures the receiver decrypts out of turn is stored, folded and announced
    // in the order they were picked, as one album with its caption.
    void encryptedAlbumArrivesInThePickedOrder()
    {
        QFETCH(int, count);
        QFETCH(QString, caption);
        QFETCH(QList<int>, delaysMs);
        // A text first, so that this album folds with nothing sent before; it arrives before the
        // receiver starts holding decryptions back.
        const QString separator =
            QStringLiteral("album %1 of %2 follows").arg(++m_albums).arg(count);
        waitTask(m_sender->bloc->submitMessage(separator));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<ChatRowItem> rows = receivedRows();
                return !rows.isEmpty() && rows.first().message->body == separator;
            },
            30000));
        *m_delays = DecryptDelays {true, delaysMs, 0};
        const auto disarm = qScopeGuard([this] { m_delays->armed = false; });

        // Very different sizes, so that the uploads end in another order too.
        const QList<int> sides {520, 60, 360, 90, 480, 140, 240};
        TempDir picked;
        QList<FileHandle> files;
        for (int i = 1; i <= count; ++i) {
            const int side = sides.at((i - 1) % sides.size());
            const std::optional<FileHandle> photo =
                savePickedPhoto(picked, i, QSize(side, side * 3 / 4));
            QVERIFY(photo);
            files << *photo;
        }
        UlvoAttachController attach;
        attach.stage(files);
        attach.setCaptionText(caption);
        ChatBlocSendPort port(m_sender->bloc.get());
        const AttachSendResult result = waitTask(attach.send(port));
        QCOMPARE(result.dispatched, count);

        QList<int> inOrder;
        for (int i = 1; i <= count; ++i)
            inOrder << i;

        // The sender: every picture uploaded and sent encrypted, one album in the picked order.
        QVERIFY(m_sender->waitFor(
            [&](const ChatState &s) {
                // Counted down to the text before them, which must be in the list: a list
                // without it would show the album before.
                int out = 0;
                for (const MessagePtr &m : s.activeMessages) {
                    if (m->body == separator)
                        return out == count;
                    out += m->deliveryStatus >= 1 &&
                            m->attachmentUrl.value_or(QString()).startsWith(u"https://")
                        ? 1
                        : 0;
                }
                return false;
            },
            90000));
        const QList<ChatRowItem> sent = collapseImageAlbums(m_sender->bloc->state().activeMessages);
        QVERIFY(!sent.isEmpty());
        QCOMPARE(picksOf(sent.first()), inOrder);

        // The receiver: every picture decrypted (the held ones too), then one album, in the
        // picked order, with the caption, right after the text before it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                int pictures = 0;
                for (const ChatMessage &m :
                     waitTask(m_receiver->acc.db->getMessages(m_sender->jid, 40))) {
                    if (m.body == separator)
                        break;
                    pictures += m.attachmentUrl ? 1 : 0;
                }
                return pictures == count && m_delays->started >= count;
            },
            60000));
        // Settled: a picture held longest is stored by now.
        QTest::qWait(300);
        const QList<ChatRowItem> rows = receivedRows();
        QVERIFY(rows.size() >= 2);
        QCOMPARE(picksOf(rows.first()), inOrder);
        QCOMPARE(rows.first().message->body, caption);
        QCOMPARE(rows.first().albumUrls, sent.first().albumUrls);
        QCOMPARE(rows.at(1).message->body, separator);
        // Stored one after the other in that order, their times never falling.
        QList<ChatMessage> stored = waitTask(m_receiver->acc.db->getMessages(m_sender->jid, count));
        std::reverse(stored.begin(), stored.end());
        for (int i = 1; i < count; ++i) {
            QCOMPARE(pickOf(stored.at(i).attachmentUrl.value_or(QString())), i + 1);
            QVERIFY(stored.at(i).timestamp >= stored.at(i - 1).timestamp);
        }
    }

};

QTEST_MAIN(TstAlbumOrderLive)
#include "tst_album_order_live.moc"
