// The pure rules of pictures in chats: reading a message's images, folding bursts into album
// rows, the unread divider among rows, the media-frame sizes and the viewer's paging.

#include "presentation/chat/media/ulvo_chat_media_frame.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/media/ulvo_media_album_group.h"
#include "presentation/chat/media/ulvo_media_lightbox.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"

#include "shared_metatypes.h"

#include <QTest>

using namespace morvex;

using MessagePtr = std::shared_ptr<const ChatMessage>;

namespace {

const QString kPeer = QStringLiteral("team@conference.morvex.test");
const QString kAlbumOwn = QStringLiteral("me@morvex.test");

// A message of the chat: own, or from the sender named by `from` ("alice", "bob").
std::shared_ptr<ChatMessage> albumMessage(const QString &id, qint64 ts, const QString &from)
{
    auto m = std::make_shared<ChatMessage>();
    m->localId = id;
    m->chatJid = kPeer;
    m->timestamp = ts;
    m->isOutgoing = from == u"me";
    m->fromJid = m->isOutgoing ? kAlbumOwn : kPeer + QLatin1Char('/') + from;
    m->deliveryStatus = 2;
    return m;
}

QString urlOf(const QString &id)
{
    return QStringLiteral("https://f.example/%1.jpg").arg(id);
}

// A single-image message; `edit` changes it further (caption, reply, retraction...).
MessagePtr image(const QString &id, qint64 ts, const QString &from = QStringLiteral("me"),
                 const std::function<void(ChatMessage &)> &edit = {})
{
    auto m = albumMessage(id, ts, from);
    m->attachmentUrl = urlOf(id);
    m->attachmentMime = QStringLiteral("image/jpeg");
    if (edit)
        edit(*m);
    return m;
}

MessagePtr withCaption(const QString &id, qint64 ts, const QString &caption)
{
    return image(id, ts, QStringLiteral("me"), [caption](ChatMessage &m) { m.body = caption; });
}

} // namespace

class TestChatAlbums : public QObject {
    Q_OBJECT

private slots:
    void folding_data()
    {
        QTest::addColumn<QList<MessagePtr>>("messages"); // newest first
        QTest::addColumn<QStringList>("rowIds");
        QTest::addColumn<QList<QStringList>>("rowUrls");
        const qint64 t = 1'000'000'000;
        const QString me = QStringLiteral("me");
        QTest::newRow("three 10 s apart, caption on the newest")
            << QList<MessagePtr> {withCaption("c", t + 20'000, "look"), image("b", t + 10'000),
                                  image("a", t)}
            << QStringList {"c"} << QList<QStringList> {{urlOf("a"), urlOf("b"), urlOf("c")}};
        QTest::newRow("a caption in the middle breaks the run")
            << QList<MessagePtr> {withCaption("c", t + 20'000, "x"),
                                  withCaption("b", t + 10'000, "y"), image("a", t)}
            << QStringList {"c", "b"}
            << QList<QStringList> {{urlOf("c")}, {urlOf("a"), urlOf("b")}};
        QTest::newRow("60,000 ms fold")
            << QList<MessagePtr> {image("b", t + 60'000), image("a", t)} << QStringList {"b"}
            << QList<QStringList> {{urlOf("a"), urlOf("b")}};
        QTest::newRow("60,001 ms do not")
            << QList<MessagePtr> {image("b", t + 60'001), image("a", t)} << QStringList {"b", "a"}
            << QList<QStringList> {{urlOf("b")}, {urlOf("a")}};
        QTest::newRow("a 50 s chain over 150 s")
            << QList<MessagePtr> {image("d", t + 150'000), image("c", t + 100'000),
                                  image("b", t + 50'000), image("a", t)}
            << QStringList {"d"}
            << QList<QStringList> {{urlOf("a"), urlOf("b"), urlOf("c"), urlOf("d")}};
        QTest::newRow("own and incoming")
            << QList<MessagePtr> {image("b", t + 1000, "alice"), image("a", t)}
            << QStringList {"b", "a"} << QList<QStringList> {{urlOf("b")}, {urlOf("a")}};
        QTest::newRow("two senders of a group")
            << QList<MessagePtr> {image("c", t + 2000, "bob"), image("b", t + 1000, "alice"),
                                  image("a", t, "alice")}
            << QStringList {"c", "b"}
            << QList<QStringList> {{urlOf("c")}, {urlOf("a"), urlOf("b")}};
        QTest::newRow("a reply between")
            << QList<MessagePtr> {image("c", t + 2000),
                                  image("b", t + 1000, me,
                                        [](ChatMessage &m) { m.replyToLocalId = "x"; }),
                                  image("a", t)}
            << QStringList {"c", "b", "a"}
            << QList<QStringList> {{urlOf("c")}, {urlOf("b")}, {urlOf("a")}};
        QTest::newRow("a retracted one between")
            << QList<MessagePtr> {image("c", t + 2000),
                                  image("b", t + 1000, me,
                                        [](ChatMessage &m) { m.isRetracted = true; }),
                                  image("a", t)}
            << QStringList {"c", "b", "a"}
            << QList<QStringList> {{urlOf("c")}, {urlOf("b")}, {urlOf("a")}};
        QTest::newRow("a voice message between")
            << QList<MessagePtr> {image("c", t + 2000),
                                  image("b", t + 1000, me,
                                        [](ChatMessage &m) {
                                            m.attachmentUrl = "https://f.example/v.m4a";
                                            m.attachmentMime = "audio/mp4";
                                        }),
                                  image("a", t)}
            << QStringList {"c", "b", "a"} << QList<QStringList> {{urlOf("c")}, {}, {urlOf("a")}};
        QTest::newRow("a two-picture album between")
            << QList<
                   MessagePtr> {image("c", t + 2000),
                                image(
                                    "b", t + 1000, me,
                                    [](ChatMessage &m) {
                                        m.attachmentUrl =
                                            R"(["https://f.example/1.jpg","https://f.example/2.jpg"])";
                                        m.attachmentMime = QString(kAlbumMime);
                                    }),
                                image("a", t)}
            << QStringList {"c", "b", "a"}
            << QList<QStringList> {{urlOf("c")},
                                   {"https://f.example/1.jpg", "https://f.example/2.jpg"},
                                   {urlOf("a")}};
        // A peer's pictures that cannot be shown each keep their own row (and chip).
        const auto inert = [&](const QString &id, qint64 ts, const QString &url) {
            return image(id, ts, "alice", [url](ChatMessage &m) { m.attachmentUrl = url; });
        };
        QTest::newRow("a peer's inert pictures stay apart")
            << QList<MessagePtr> {inert("c", t + 2000, "file:///etc/c.jpg"),
                                  inert("b", t + 1000, "/tmp/b.jpg"),
                                  inert("a", t, "smb://host/a.jpg")}
            << QStringList {"c", "b", "a"}
            << QList<QStringList> {{"file:///etc/c.jpg"}, {"/tmp/b.jpg"}, {"smb://host/a.jpg"}};
        QTest::newRow("an inert picture between a peer's showable ones")
            << QList<MessagePtr> {image("c", t + 2000, "alice"),
                                  inert("b", t + 1000, "file:///etc/b.jpg"), image("a", t, "alice")}
            << QStringList {"c", "b", "a"}
            << QList<QStringList> {{urlOf("c")}, {"file:///etc/b.jpg"}, {urlOf("a")}};
        QTest::newRow("no messages")
            << QList<MessagePtr> {} << QStringList {} << QList<QStringList> {};
        QTest::newRow("texts stay single")
            << QList<MessagePtr> {albumMessage("b", t + 1, me), albumMessage("a", t, me)}
            << QStringList {"b", "a"} << QList<QStringList> {{}, {}};
    }

    void folding()
    {
        QFETCH(QList<MessagePtr>, messages);
        QFETCH(QStringList, rowIds);
        QFETCH(QList<QStringList>, rowUrls);
        QList<int> rowOf;
        const QList<ChatRowItem> rows = collapseImageAlbums(messages, &rowOf);
        QStringList gotIds;
        QList<QStringList> gotUrls;
        for (const ChatRowItem &r : rows) {
            gotIds.append(r.message->localId);
            gotUrls.append(r.albumUrls);
        }
        QCOMPARE(gotIds, rowIds);
        QCOMPARE(gotUrls, rowUrls);
        // Every message maps to the row that shows it, in order.
        QCOMPARE(rowOf.size(), messages.size());
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QString &shownBy = rows.at(rowOf.at(i)).message->localId;
            QVERIFY(shownBy == messages.at(i)->localId ||
                    rows.at(rowOf.at(i)).albumUrls.contains(urlOf(messages.at(i)->localId)));
        }
        QCOMPARE(collapseImageAlbums(messages), rows);
    }

    void burstKeepsTheVeilWhileAnyPartUploads_data()
    {
        QTest::addColumn<int>("pendingPart"); // -1: none, 0 newest, 1 middle, 2 oldest
        QTest::addColumn<bool>("burstPending");
        QTest::newRow("all sent") << -1 << false;
        QTest::newRow("newest uploading") << 0 << false; // the row's own message says so
        QTest::newRow("middle uploading") << 1 << true;
        QTest::newRow("oldest uploading") << 2 << true;
    }

    void burstKeepsTheVeilWhileAnyPartUploads()
    {
        QFETCH(int, pendingPart);
        QFETCH(bool, burstPending);
        QList<MessagePtr> window;
        for (int i = 0; i < 3; ++i)
            window.append(
                image(QStringLiteral("l%1").arg(i), 1'000'000 - i * 10'000, QStringLiteral("me"),
                      [&](ChatMessage &m) { m.deliveryStatus = i == pendingPart ? 0 : 2; }));
        const QList<ChatRowItem> rows = collapseImageAlbums(window);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().albumUrls.size(), 3);
        QCOMPARE(rows.first().burstPending, burstPending);
    }

    void imageUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("two and a null")
            << R"(["https://a/1.jpg",null,"https://a/2.jpg"])" << kAlbumMime
            << QStringList {"https://a/1.jpg", "https://a/2.jpg"};
        QTest::newRow("empty entries left out")
            << R"(["","https://a/1.jpg"])" << kAlbumMime << QStringList {"https://a/1.jpg"};
        QTest::newRow("empty array") << "[]" << kAlbumMime << QStringList {};
        QTest::newRow("malformed with the album type") << "[oops" << kAlbumMime << QStringList {};
        QTest::newRow("brackets without the type") << R"(["https://a/x"])"
                                                   << "text/plain" << QStringList {"https://a/x"};
        QTest::newRow("a single image, upper case")
            << "https://a/p.JPG" << QString() << QStringList {"https://a/p.JPG"};
        QTest::newRow("by its type") << "https://a/p"
                                     << "image/png" << QStringList {"https://a/p"};
        QTest::newRow("a file") << "https://a/p.pdf" << QString() << QStringList {};
        QTest::newRow("no attachment") << QString() << QString() << QStringList {};
    }

    void imageUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(QStringList, urls);
        ChatMessage m;
        if (!url.isNull())
            m.attachmentUrl = url;
        if (!mime.isEmpty())
            m.attachmentMime = mime;
        QCOMPARE(imageUrlsFromMessage(m), urls);
        QCOMPARE(isImageBurstPart(m), urls.size() == 1);
    }

    void unreadDivider_data()
    {
        QTest::addColumn<QList<bool>>("outgoing"); // rows newest first
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("index");
        QTest::newRow("second incoming") << QList<bool> {false, true, false} << 2 << 2;
        QTest::newRow("zero") << QList<bool> {false, true, false} << 0 << -1;
        QTest::newRow("negative") << QList<bool> {false} << -3 << -1;
        QTest::newRow("too few") << QList<bool> {false, false} << 5 << -1;
        QTest::newRow("first") << QList<bool> {true, true, false} << 1 << 2;
    }

    void unreadDivider()
    {
        QFETCH(QList<bool>, outgoing);
        QFETCH(int, n);
        QFETCH(int, index);
        QList<ChatRowItem> rows;
        for (int i = 0; i < outgoing.size(); ++i)
            rows.append(ChatRowItem {
                albumMessage(QString::number(i), i, outgoing[i] ? "me" : "alice"), {}});
        QCOMPARE(unreadDividerRowIndex(rows, n), index);
    }

    // A burst of three counts once among the rows the divider counts.
    void unreadDividerCountsRows()
    {
        const qint64 t = 1'000'000'000;
        const QString alice = QStringLiteral("alice");
        const QList<MessagePtr> window {albumMessage("t", t + 90'000, alice),
                                        image("c", t + 2000, alice), image("b", t + 1000, alice),
                                        image("a", t, alice), albumMessage("o", t - 90'000, alice)};
        const QList<ChatRowItem> rows = collapseImageAlbums(window);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(unreadDividerRowIndex(rows, 3), 2);
    }

    void phoneSingleHeight_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("frame");
        QTest::addColumn<double>("listWidth");
        QTest::addColumn<double>("height");
        QTest::newRow("no size") << 0.0 << 0.0 << 300.0 << 390.0 << 225.0;
        QTest::newRow("wide, clamped") << 1000.0 << 500.0 << 300.0 << 390.0 << 180.0;
        QTest::newRow("tall, clamped") << 500.0 << 1000.0 << 300.0 << 390.0 << 288.0;
        QTest::newRow("below one pixel") << 0.5 << 100.0 << 300.0 << 390.0 << 225.0;
        QTest::newRow("wide list") << 500.0 << 1000.0 << 300.0 << 600.0 << 240.0;
    }

    void phoneSingleHeight()
    {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(double, frame);
        QFETCH(double, listWidth);
        QFETCH(double, height);
        const auto opt = [](double v) { return v > 0 ? std::optional(v) : std::nullopt; };
        if (listWidth < 600)
            QCOMPARE(legacyPhoneSingleAlbumHeight(opt(w), opt(h), frame), height);
        QCOMPARE(singleAlbumHeightForExtent(opt(w), opt(h), frame, listWidth), height);
    }

    // The frame by the window: phones draw the chat as inset panels, everything else has the
    // desktop frame.
    void frameByWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("desktop");
        QTest::newRow("phone") << QSize(390, 844) << false;
        QTest::newRow("desktop") << QSize(1280, 800) << true;
    }

    void frameByWindow()
    {
        QFETCH(QSize, window);
        QFETCH(bool, desktop);
        const ScreenMetrics m = ScreenMetrics::ofSize(window.width(), window.height());
        QCOMPARE(chatMediaUseDesktopFrame(m), desktop);
        QCOMPARE(chatMediaMaxWidth(m), desktop ? 400.0 : UlvoLayout::phoneMediaMaxWidth(m));
        QCOMPARE(chatVideoFrameHeight(m), desktop ? 240.0 : 180.0);
        // A bubble reads its frame from the window it is in, whenever it is measured.
        QWidget top;
        top.resize(QSize(640, 480)); // a handset's shortest side at first
        UlvoMediaAlbum::Inputs in;
        in.urls = {QStringLiteral("/own/a.png"), QStringLiteral("/own/b.png")};
        auto *album = new UlvoMediaAlbum(in, &top);
        top.resize(window);
        QCOMPARE(album->desktopFrame(), desktop);
        QCOMPARE(album->heightForWidth(302), desktop ? 202 : 162);
        QCOMPARE(album->preferredWidth(1000), int(chatMediaMaxWidth(m)));
    }

    void bubbleHeights_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<int>("height"); // the bubble: grid plus its 1 px border
        QTest::newRow("desktop single") << true << 1 << 1000.0 << 500.0 << 242;
        QTest::newRow("phone single, no size") << false << 1 << 0.0 << 0.0 << 227;
        QTest::newRow("phone single, wide") << false << 1 << 1000.0 << 500.0 << 182;
        QTest::newRow("phone single, tall") << false << 1 << 500.0 << 1000.0 << 290;
        QTest::newRow("desktop duo") << true << 2 << 0.0 << 0.0 << 202;
        QTest::newRow("phone duo") << false << 2 << 0.0 << 0.0 << 162;
        QTest::newRow("desktop tri") << true << 3 << 0.0 << 0.0 << 242;
        QTest::newRow("phone quad") << false << 7 << 0.0 << 0.0 << 202;
    }

    void bubbleHeights()
    {
        QFETCH(bool, desktop);
        QFETCH(int, count);
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(int, height);
        UlvoMediaAlbum::Inputs in;
        for (int i = 0; i < count; ++i)
            in.urls.append(QStringLiteral("/own/%1.png").arg(i));
        in.desktopFrame = desktop;
        in.phoneMediaMaxWidth = 300;
        if (w > 0) {
            in.imageWidth = w;
            in.imageHeight = h;
        }
        UlvoMediaAlbum album(in);
        QCOMPARE(album.heightForWidth(302), height);
        QCOMPARE(album.preferredWidth(1000), desktop ? 400 : 300);
        QCOMPARE(album.layoutKind(), mediaLayoutForCount(count));
    }

    void lightboxPaging_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("opensAt");
        QTest::addColumn<QString>("action"); // left, right, swipe:<px/s>
        QTest::addColumn<int>("after");
        QTest::newRow("index 7 of 3") << 3 << 7 << 2 << "left" << 1;
        QTest::newRow("index -2 of 3") << 3 << -2 << 0 << "right" << 1;
        QTest::newRow("first, left arrow") << 3 << 0 << 0 << "left" << 0;
        QTest::newRow("last, right arrow") << 3 << 2 << 2 << "right" << 2;
        QTest::newRow("first, swipe right") << 3 << 0 << 0 << "swipe:450" << 0;
        QTest::newRow("last, swipe left") << 3 << 2 << 2 << "swipe:-450" << 2;
        QTest::newRow("swipe right pages back") << 3 << 2 << 2 << "swipe:450" << 1;
        QTest::newRow("swipe left pages on") << 3 << 0 << 0 << "swipe:-450" << 1;
        QTest::newRow("slow swipe") << 3 << 1 << 1 << "swipe:300" << 1;
        QTest::newRow("slow swipe left") << 3 << 1 << 1 << "swipe:-300" << 1;
        QTest::newRow("single picture") << 1 << 0 << 0 << "right" << 0;
    }

    void lightboxPaging()
    {
        QFETCH(int, count);
        QFETCH(int, start);
        QFETCH(int, opensAt);
        QFETCH(QString, action);
        QFETCH(int, after);
        QStringList urls;
        for (int i = 0; i < count; ++i)
            urls.append(QStringLiteral("/own/%1.png").arg(i));
        QWidget window;
        window.resize(800, 600);
        UlvoMediaLightbox box(urls, start, &window);
        QCOMPARE(box.index(), opensAt);
        if (action == u"left")
            QTest::keyClick(&box, Qt::Key_Left);
        else if (action == u"right")
            QTest::keyClick(&box, Qt::Key_Right);
        else
            box.page(lightboxSwipeStep(action.mid(6).toDouble()));
        QCOMPARE(box.index(), after);
        QCOMPARE(box.hasPrevious() || box.hasNext(), count > 1);
    }

    void lightboxCounter()
    {
        QWidget window;
        const QStringList five = {"/a", "/b", "/c", "/d", "/e"};
        UlvoMediaLightbox box(five, 1, &window);
        QCOMPARE(box.counterText(), QStringLiteral("2 / 5"));
        QVERIFY(!UlvoMediaLightbox::show(&window, {}, 0));
    }

    // A press on a button inks it (its fill changes over 200 ms) and the release clears it;
    // a press beside the buttons inks nothing.
    void lightboxButtonsInk_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("button");
        QTest::newRow("close") << "close" << int(UlvoMediaLightbox::Button::Close);
        QTest::newRow("previous") << "previous" << int(UlvoMediaLightbox::Button::Previous);
        QTest::newRow("next") << "next" << int(UlvoMediaLightbox::Button::Next);
        QTest::newRow("the veil") << "veil" << int(UlvoMediaLightbox::Button::None);
    }
    void lightboxButtonsInk()
    {
        QFETCH(QString, at);
        QFETCH(int, button);
        const bool reduced = Motion::reducedSetting();
        Motion::setReducedSetting(false);
        QWidget window;
        window.resize(800, 600);
        UlvoMediaLightbox box({"/a", "/b", "/c"}, 1, &window);
        window.show();
        const QPointF pos = at == u"close" ? box.closeRect().center()
            : at == u"previous"            ? box.previousRect().center()
            : at == u"next"                ? box.nextRect().center()
                                           : QPointF(box.width() / 2.0, 4);
        QTest::mousePress(&box, Qt::LeftButton, {}, pos.toPoint());
        if (button == int(UlvoMediaLightbox::Button::None)) {
            QCOMPARE(box.ink(), 0.0);
        } else {
            QCOMPARE(int(box.inkButton()), button);
            QVERIFY(box.ink() < 1.0); // it moves, it does not jump
            QTRY_COMPARE_WITH_TIMEOUT(box.ink(), 1.0, 2000);
            // The release comes off the button, so nothing else happens.
            QTest::mouseRelease(&box, Qt::LeftButton, {},
                                QPoint(box.width() / 2, 4) + QPoint(0, 1));
            QTRY_COMPARE_WITH_TIMEOUT(box.ink(), 0.0, 2000);
        }
        Motion::setReducedSetting(reduced);
    }
};

QTEST_MAIN(TestChatAlbums)
#include "tst_chat_albums.moc"
