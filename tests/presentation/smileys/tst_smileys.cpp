// The smiley sets: frames and the shared clock, the sheet cache, the generated pictures, and
// the pictures drawn in message text and in the picker.

#include "domain/smiley_catalog.h"
#include "manual_scheduler.h"
#include "presentation/chat/rows/inline_smileys.h"
#include "presentation/chat/rows/message_text_layout.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/smileys/smiley_sheets.h"
#include "presentation/smileys/ulvo_smiley_picker.h"
#include "presentation/theme/ulvo_type.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTest>

#include <cmath>
#include <limits>

using namespace morvex;
using morvex::test::ManualScheduler;

namespace {

const QList<QColor> kFrameColors = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};

// A sheet of three flat frames, red, green and blue, 16 px each.
QImage threeFrames()
{
    QImage img(48, 16, QImage::Format_ARGB32_Premultiplied);
    for (int f = 0; f < 3; ++f) {
        QPainter p(&img);
        p.fillRect(QRect(f * 16, 0, 16, 16), kFrameColors[f]);
    }
    return img;
}

QByteArray webp(const QImage &image)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, "webp");
    w.setQuality(100);
    w.write(image);
    return bytes;
}

} // namespace

class TstSmileys : public QObject {
    Q_OBJECT

    ManualScheduler m_clockTime;

private slots:
    void initTestCase() { SmileyClock::instance().setScheduler(m_clockTime); }

    void resolution_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("set"); // -1: stays text
        QTest::addColumn<int>("index");
        QTest::newRow(":smile:") << ":smile:" << int(SmileyRef::Set::Classic) << 1;
        QTest::newRow(":1:") << ":1:" << int(SmileyRef::Set::Classic) << 1;
        QTest::newRow(":007:") << ":007:" << int(SmileyRef::Set::Classic) << 7;
        QTest::newRow(":49:") << ":49:" << -1 << -1;
        QTest::newRow(":Smile:") << ":Smile:" << -1 << -1;
        QTest::newRow(":laugh:") << ":laugh:" << int(SmileyRef::Set::Pixel) << -1;
        QTest::newRow(":zarn-beer:") << ":zarn-beer:" << int(SmileyRef::Set::Zarn) << -1;
        QTest::newRow(":nope:") << ":nope:" << -1 << -1;
        QTest::newRow("arabic-indic one") << QStringLiteral(":\u0661:") << -1 << -1;
        QTest::newRow("fullwidth seven") << QStringLiteral(":\uff17:") << -1 << -1;
    }
    void resolution()
    {
        QFETCH(QString, body);
        QFETCH(int, set);
        QFETCH(int, index);
        std::optional<SmileyRef> ref;
        for (const BodyToken &t : tokenizeMessageText(body)) {
            if (t.kind == BodyToken::Kind::Smiley)
                ref = t.smiley;
        }
        QCOMPARE(ref.has_value(), set >= 0);
        if (!ref)
            return;
        QCOMPARE(int(ref->set), set);
        QCOMPARE(ref->classicIndex, index);
    }

    void frame_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("expected");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("t = 0") << qint64(0) << 10 << 10.0 << 0;
        QTest::newRow("one tick") << qint64(33) << 10 << 10.0 << 0;
        QTest::newRow("second frame") << qint64(100) << 10 << 10.0 << 1;
        QTest::newRow("33 ticks wrap") << qint64(33 * 33) << 10 << 10.0 << 0;
        QTest::newRow("30 ticks, last frame") << qint64(30 * 33) << 10 << 10.0 << 9;
        QTest::newRow("one frame") << qint64(5000) << 1 << 10.0 << 0;
        QTest::newRow("fps 0") << qint64(5000) << 10 << 0.0 << 0;
        QTest::newRow("fps NaN") << qint64(5000) << 10 << nan << 0;
        QTest::newRow("fps inf") << qint64(5000) << 10 << inf << 0;
        QTest::newRow("negative t") << qint64(-500) << 10 << 10.0 << 0;
        QTest::newRow("huge t")
            << std::numeric_limits<qint64>::max() << 12 << 10.0
            << int(std::fmod(std::floor(double(std::numeric_limits<qint64>::max()) / 100.0), 12.0));
    }
    void frame()
    {
        QFETCH(qint64, elapsed);
        QFETCH(int, frames);
        QFETCH(double, fps);
        QFETCH(int, expected);
        QCOMPARE(smileyFrame(elapsed, frames, fps), expected);
    }

    // Steps: a acquire, r release, p pause, u resume, t one 33 ms step of the timer.
    void clock_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("holders");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("ticks");
        QTest::newRow("held runs") << "att" << 1 << true << 2;
        QTest::newRow("two holders, one leaves") << "aarrt" << 0 << false << 0;
        QTest::newRow("two holders, one stays") << "aartt" << 1 << true << 2;
        QTest::newRow("release at 0") << "rr" << 0 << false << 0;
        QTest::newRow("release at 0 then hold") << "rat" << 1 << true << 1;
        QTest::newRow("acquire while paused") << "patt" << 1 << false << 0;
        QTest::newRow("resume starts it") << "patut" << 1 << true << 1;
        QTest::newRow("pause freezes") << "atptt" << 1 << false << 1;
        QTest::newRow("resume unheld") << "pu" << 0 << false << 0;
    }
    void clock()
    {
        QFETCH(QString, steps);
        QFETCH(int, holders);
        QFETCH(bool, running);
        QFETCH(int, ticks);
        SmileyClock &c = SmileyClock::instance();
        while (c.holders() > 0)
            c.release();
        c.resume();
        const qint64 start = c.elapsedMs();
        int told = 0;
        const auto conn = connect(&c, &SmileyClock::ticked, this, [&] { ++told; });
        for (const QChar s : steps) {
            switch (s.unicode()) {
            case 'a':
                c.acquire();
                break;
            case 'r':
                c.release();
                break;
            case 'p':
                c.pause();
                break;
            case 'u':
                c.resume();
                break;
            case 't':
                m_clockTime.advance(SmileyClock::stepMs);
                break;
            }
        }
        disconnect(conn);
        QCOMPARE(c.holders(), holders);
        QCOMPARE(c.running(), running);
        QCOMPARE(told, ticks);
        QCOMPARE(c.elapsedMs() - start, qint64(ticks) * SmileyClock::stepMs);
        while (c.holders() > 0)
            c.release();
        c.resume();
    }

    void atlasSharesOneRead()
    {
        SmileyAtlas &atlas = SmileyAtlas::instance();
        int sheetReads = 0;
        const QByteArray sheet = webp(threeFrames());
        atlas.setReader([&](const QString &path) -> std::optional<QByteArray> {
            if (path == QLatin1String(kSmileyMetaPath))
                return QByteArray(R"({"5": {"frames": 3, "fps": 10, "size": 16}})");
            ++sheetReads;
            return sheet;
        });
        QObject a, b;
        const SmileySheet *got[2] = {nullptr, nullptr};
        int answers = 0;
        atlas.sheet(5, &a, [&](const SmileySheet *s) { got[0] = s, ++answers; });
        atlas.sheet(5, &b, [&](const SmileySheet *s) { got[1] = s, ++answers; });
        QTRY_COMPARE(answers, 2);
        QCOMPARE(sheetReads, 1);
        QVERIFY(got[0] && got[0] == got[1]);
        QCOMPARE(got[0]->frames, 3);
        QCOMPARE(got[0]->image.width(), 48);
        // Loaded: answered from the cache.
        atlas.sheet(5, &a, [&](const SmileySheet *) { ++answers; });
        QTRY_COMPARE(answers, 3);
        QCOMPARE(sheetReads, 1);
        atlas.setReader({});
    }

    void atlasForgetsFailures_data()
    {
        QTest::addColumn<QByteArray>("badMeta");
        QTest::newRow("frames 0") << QByteArray(R"({"2": {"frames": 0, "fps": 10, "size": 16}})");
        QTest::newRow("size 0") << QByteArray(R"({"2": {"frames": 3, "fps": 10, "size": 0}})");
        QTest::newRow("fps text") << QByteArray(R"({"2": {"frames": 3, "fps": "x", "size": 16}})");
        QTest::newRow("not an object") << QByteArray(R"({"2": 7})");
        QTest::newRow("meta a list") << QByteArray(R"([1, 2])");
        QTest::newRow("meta broken") << QByteArray("{");
    }
    void atlasForgetsFailures()
    {
        QFETCH(QByteArray, badMeta);
        SmileyAtlas &atlas = SmileyAtlas::instance();
        QByteArray meta = badMeta;
        int metaReads = 0;
        const QByteArray sheet = webp(threeFrames());
        atlas.setReader([&](const QString &path) -> std::optional<QByteArray> {
            if (path == QLatin1String(kSmileyMetaPath))
                return ++metaReads, meta;
            return sheet;
        });
        QObject ctx;
        std::optional<const SmileySheet *> first;
        atlas.sheet(2, &ctx, [&](const SmileySheet *s) { first = s; });
        QTRY_VERIFY(first.has_value());
        QCOMPARE(*first, nullptr);
        // A good entry now: the sheet is tried again and loads.
        const bool metaKept = QJsonDocument::fromJson(badMeta).isObject();
        meta = R"({"2": {"frames": 3, "fps": 10, "size": 16}})";
        std::optional<const SmileySheet *> second;
        atlas.sheet(2, &ctx, [&](const SmileySheet *s) { second = s; });
        QTRY_VERIFY(second.has_value());
        if (metaKept) {
            // A parsed meta object is kept; its bad entry stays bad.
            QCOMPARE(*second, nullptr);
            QCOMPARE(metaReads, 1);
        } else {
            QVERIFY(*second != nullptr);
            QCOMPARE(metaReads, 2);
        }
        atlas.setReader({});
    }

    void atlasIgnoresGoneWaiters()
    {
        SmileyAtlas &atlas = SmileyAtlas::instance();
        bool called = false;
        {
            QObject gone;
            atlas.sheet(3, &gone, [&](const SmileySheet *) { called = true; });
        }
        bool other = false;
        QObject here;
        atlas.sheet(3, &here, [&](const SmileySheet *) { other = true; });
        QTRY_VERIFY(other);
        QVERIFY(!called);
    }

    void generatedAssets()
    {
        QFile metaFile(QString::fromLatin1(kSmileyMetaPath));
        QVERIFY(metaFile.open(QIODevice::ReadOnly));
        const QJsonObject meta = QJsonDocument::fromJson(metaFile.readAll()).object();
        QCOMPARE(meta.size(), kClassicSmileyCount);
        QVERIFY(QImageReader::supportedImageFormats().contains("webp"));
        qint64 decoded = 0;
        for (int i = 0; i < kClassicSmileyCount; ++i) {
            const QJsonObject e = meta.value(QString::number(i)).toObject();
            QVERIFY2(!e.isEmpty(), qPrintable(QString::number(i)));
            QImageReader r(smileyAssetPath(i));
            QCOMPARE(r.format(), QByteArray("webp"));
            const QImage img = r.read();
            QVERIFY2(!img.isNull(), qPrintable(r.errorString()));
            const int frames = e.value(u"frames").toInt(), size = e.value(u"size").toInt();
            QVERIFY(frames > 1);
            QVERIFY(e.value(u"fps").toDouble() > 0);
            QCOMPARE(img.width(), frames * size);
            QCOMPARE(img.height(), size);
            // The 1 px margin round every cell is clear.
            for (int f = 0; f < frames; ++f) {
                QCOMPARE(qAlpha(img.pixel(f * size, size / 2)), 0);
                QCOMPARE(qAlpha(img.pixel(f * size + size / 2, 0)), 0);
            }
            // The frames differ: the smiley moves.
            int moving = 0;
            for (int f = 1; f < frames; ++f)
                moving += img.copy(0, 0, size, size) != img.copy(f * size, 0, size, size) ? 1 : 0;
            QVERIFY2(moving >= frames / 2, qPrintable(classicSmileys()[i].name));
            decoded += qint64(img.width()) * img.height() * 4;
        }
        QVERIFY(decoded < 24 * 1024 * 1024);
        qInfo("classic set decoded: %.1f MB", decoded / 1048576.0);
        for (const QString &name : zarnSmileyNames()) {
            QImageReader r(zarnSmileyAsset(name));
            QVERIFY2(r.format() == "webp", qPrintable(name));
            QVERIFY2(!r.read().isNull(), qPrintable(name));
        }
        QVERIFY(QFile::exists(QStringLiteral(":/assets/smilyes/LICENSE-emoji.txt")));
    }

    void sheetShowsFrameByTime()
    {
        const SmileySheet sheet {threeFrames(), 3, 10.0};
        for (int frame = 0; frame < 3; ++frame) {
            QImage canvas(50, 50, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            QPainter p(&canvas);
            paintSmileySheet(p, QRectF(0, 0, 50, 50), sheet,
                             smileyFrame(qint64(frame * 1000 / 10), 3, 10.0));
            p.end();
            QCOMPARE(canvas.pixelColor(25, 25), kFrameColors[frame]);
            QCOMPARE(canvas.pixelColor(1, 1).alpha(), 0); // 4 % inset
        }
    }

    // ":smile: :Smile:" draws a picture for the first token and keeps the second as text.
    void tokensBecomePictures()
    {
        SmileyAtlas::instance().setReader({});
        TextStyle style = UlvoType::sansStyle();
        style.color = QColor(Qt::black);
        InlineSmileys view(QStringLiteral(":smile: :Smile:"), 32, style);
        view.resize(400, view.heightForWidth(400));
        view.show();
        QTRY_VERIFY(SmileyAtlas::instance().loaded(1) != nullptr);
        QCOMPARE(view.textLayout().smileyCount(), 1);
        QVERIFY(SmileyClock::instance().holders() >= 1); // the caption animates
        QImage shot(view.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::white);
        view.render(&shot);
        // The face's yellow fills the picture's middle.
        const QColor mid = shot.pixelColor(2 + 16, view.height() / 2);
        QVERIFY2(mid.red() > 200 && mid.green() > 150 && mid.blue() < 120, qPrintable(mid.name()));
        // The second token is written out: ink right of the picture.
        int ink = 0;
        for (int x = 40; x < view.width(); ++x)
            for (int y = 0; y < view.height(); ++y)
                ink += shot.pixelColor(x, y).lightness() < 100 ? 1 : 0;
        QVERIFY(ink > 30);
        const int before = SmileyClock::instance().holders();
        view.setText(QStringLiteral("plain"));
        QCOMPARE(SmileyClock::instance().holders(), before - 1);
    }

    // Where a tick repaints: the squares of the classic smileys and nothing of the text. Only
    // the smileys are drawn (the text is transparent); all their ink lies in the region, and
    // every square of it holds ink.
    void smileyRegionCoversTheSmileys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::newRow("one in a line") << QStringLiteral("before :1: after") << 400 << 1;
        QTest::newRow("side by side") << QStringLiteral("a :1::1::2: b") << 400 << 3;
        QTest::newRow("wrapped lines")
            << QStringLiteral("some words :3: then more words and :4: a third :5: at the end")
            << 120 << 3;
        QTest::newRow("after a line break")
            << QStringLiteral("first line\n\nthird :6:") << 400 << 1;
        QTest::newRow("stills do not move")
            << QStringLiteral(":zarn-beer: :laugh: :1:") << 400 << 1;
        QTest::newRow("no smileys") << QStringLiteral("just words :Smile:") << 400 << 0;
    }
    void smileyRegionCoversTheSmileys()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, count);
        SmileyAtlas &atlas = SmileyAtlas::instance();
        atlas.setReader({});
        for (int i = 1; i <= 6; ++i)
            atlas.request(i);
        QTRY_VERIFY(atlas.loaded(1) && atlas.loaded(2) && atlas.loaded(3) && atlas.loaded(4) &&
                    atlas.loaded(5) && atlas.loaded(6));
        TextStyle style = UlvoType::sansStyle();
        style.color = QColor(Qt::transparent);
        MessageTextLayout layout;
        MessageTextLayout::Options o;
        o.smileySize = 24;
        layout.setText(text, style, o);
        // Room below the text: a line that grows for a smiley is drawn a little lower.
        const int height = int(layout.heightForWidth(width)) + 24;
        const QList<QRectF> squares = layout.animatedSmileySquares(width);
        const QRegion region = layout.animatedSmileyRegion(width);
        QCOMPARE(squares.size(), count);
        QImage shot(width, height, QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        QPainter p(&shot);
        layout.paint(p, QPointF(0, 0), width);
        p.end();
        // The stills (a Zarn picture, a pixel smiley) have ink outside the region; the classic
        // ones do not.
        QImage classicOnly = shot;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (!region.contains(QPoint(x, y)))
                    classicOnly.setPixelColor(x, y, Qt::transparent);
        for (const QRectF &square : squares) {
            const QRect r = square.toAlignedRect();
            QVERIFY2(region.contains(r), qPrintable(text));
            int ink = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    ink += classicOnly.pixelColor(x, y).alpha() > 0 ? 1 : 0;
            // The face fills most of its square.
            QVERIFY2(ink > r.width() * r.height() / 3, qPrintable(text));
        }
        if (!text.contains(QLatin1String("zarn"))) {
            // Without stills, all ink belongs to the classic smileys.
            QCOMPARE(classicOnly, shot);
        }
    }

    // A tick repaints the smileys of a caption, not its whole text.
    void tickRepaintsOnlyTheSmileys()
    {
        SmileyAtlas::instance().setReader({});
        TextStyle style = UlvoType::sansStyle();
        style.color = QColor(Qt::black);
        QWidget top;
        top.resize(420, 120);
        auto *view = new InlineSmileys(
            QStringLiteral("a long caption with words before :1: and after :2: it"), 24, style,
            &top);
        view->setGeometry(0, 0, 400, view->heightForWidth(400));
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QTRY_VERIFY(SmileyAtlas::instance().loaded(1) && SmileyAtlas::instance().loaded(2));
        QTest::qWait(20);
        struct Regions : QObject {
            QList<QRegion> seen;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    seen << static_cast<QPaintEvent *>(e)->region();
                return false;
            }
        } regions;
        const QImage before = view->grab().toImage();
        view->installEventFilter(&regions);
        SmileyClock::instance().resume();
        QVERIFY(SmileyClock::instance().running());
        m_clockTime.advance(SmileyClock::stepMs * 3);
        QTRY_VERIFY(!regions.seen.isEmpty());
        view->removeEventFilter(&regions);
        const QRegion expected = view->animatedSmileyRegion();
        QCOMPARE(view->textLayout().animatedSmileyCount(), 2);
        QVERIFY(!expected.isEmpty());
        for (const QRegion &r : regions.seen)
            QVERIFY((r - expected).isEmpty());
        // The text outside the smileys is drawn as before.
        const QImage after = view->grab().toImage();
        for (int y = 0; y < after.height(); y += 2)
            for (int x = 0; x < after.width(); x += 2)
                if (!expected.contains(QPoint(x, y)))
                    QCOMPARE(after.pixel(x, y), before.pixel(x, y));
    }

    void pickerHoverHoldsTheClock()
    {
        SmileyClock &c = SmileyClock::instance();
        const int before = c.holders();
        QStringList picked;
        UlvoSmileyPicker picker([&](const QString &n) { picked << n; }, {}, false);
        picker.resize(760, picker.sizeHint().height());
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        SmileyGridView *grid = picker.classicGrid();
        QCOMPARE(grid->columns(), 20);
        QVERIFY(picker.scrollArea()->height() <= 200);
        QCOMPARE(c.holders(), before); // nothing moves without the pointer
        const QPoint cell = grid->cellRect(3).center().toPoint();
        QTest::mouseMove(grid, cell);
        QTRY_COMPARE(grid->hovered(), 3);
        QCOMPARE(c.holders(), before + 1);
        QTest::mouseMove(grid, grid->cellRect(4).center().toPoint());
        QTRY_COMPARE(grid->hovered(), 4);
        QCOMPARE(c.holders(), before + 1); // still one: only the hovered smiley
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(grid, &leave);
        QCOMPARE(c.holders(), before);
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(0).center().toPoint());
        QTest::mouseClick(picker.zarnGrid(), Qt::LeftButton, {},
                          picker.zarnGrid()->cellRect(0).center().toPoint());
        QCOMPARE(picked, (QStringList {QStringLiteral("angel"), QStringLiteral("zarn-beer")}));
    }

    void pickerCompactSizes()
    {
        UlvoSmileyPicker picker({}, {}, true);
        picker.resize(360, picker.sizeHint().height());
        picker.show();
        QCOMPARE(picker.classicGrid()->columns(), 8);
        QCOMPARE(picker.classicGrid()->cellHeight(), 36);
        QVERIFY(picker.scrollArea()->height() <= 220);
        QCOMPARE(picker.classicGrid()->cellAt(QPointF(-1, 5)), -1);
        // Past the 49th cell of the last row nothing is hit.
        const QRectF last = picker.classicGrid()->cellRect(48);
        QCOMPARE(picker.classicGrid()->cellAt(last.center() + QPointF(last.width() + 2, 0)), -1);
    }
};

QTEST_MAIN(TstSmileys)
#include "tst_smileys.moc"
