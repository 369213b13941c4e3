/*
 * Checks how a contact's extra status becomes a hint, where the hint's card goes on screen, and
 * whether the status pictures exist and differ. The first two are tables of inputs with expected
 * results, run against functions that take all they need as arguments. The picture test instead
 * walks the catalogue, renders each path at two pixel ratios and compares hashes of the pixels.
 * The slots share no state and can run in any order.
 */
#include "domain/status_catalogue.h"
#include "presentation/chat/chrome/ulvo_status_hint.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/widgets/status_pictures.h"

#include <QCryptographicHash>
#include <QImage>
#include <QSet>
#include <QtTest>

using namespace morvex;

namespace {

// A null pointer stands for "not set", which differs from a set but empty string. The input is
// read as UTF-8 because some rows hold accented letters.
std::optional<QString> opt(const char *s)
{
    return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt;
}

// True when at least a twentieth of the pixels are more than half opaque: 51 of the 1024 in a 32
// px picture. An image without pixels also passes, as 0 >= 0, so check the size first.
bool drawsSomething(const QPixmap &pm)
{
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            opaque += qAlpha(img.pixel(x, y)) > 128 ? 1 : 0;
    return opaque >= img.width() * img.height() / 20;
}

} // namespace

class TstStatusHint : public QObject {
    Q_OBJECT
private slots:
    // The title is the contact's own text if there is one, otherwise the status label in the given
    // language. How the description enters the message depends on which of the two was used.
    void composition_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("xstatus"); // empty: none
        QTest::addColumn<bool>("birthday");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QString>>("description");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("detail");
        QTest::newRow("label only")
            << "en"
            << "status_038" << false << opt(nullptr) << opt(nullptr) << "Coffee"
            << "Coffee" << opt(nullptr);
        QTest::newRow("label in russian")
            << "ru"
            << "status_038" << false << opt(nullptr) << opt(nullptr) << "Кофе"
            << "Кофе" << opt(nullptr);
        // With only a label, the trimmed description replaces it in the message instead of being
        // joined to it.
        QTest::newRow("label and description")
            << "en"
            << "status_038" << false << opt(nullptr) << opt(" black, no sugar ") << "Coffee"
            << "black, no sugar" << opt("black, no sugar");
        // With an own text, the message joins text and description with a dash, and the detail
        // repeats the description alone.
        QTest::newRow("text and description")
            << "en"
            << "status_038" << false << opt("At the café") << opt("back at two") << "At the café"
            << "At the café — back at two" << opt("back at two");
        // A description equal to the title gives no detail line, though the message still joins
        // the two.
        QTest::newRow("description equals text")
            << "en"
            << "status_038" << false << opt("Reading") << opt("Reading") << "Reading"
            << "Reading — Reading" << opt(nullptr);
        // A birthday alone is enough for a hint: it brings its own label and leaves picturePath
        // empty.
        QTest::newRow("birthday only") << "en"
                                       << "" << true << opt(nullptr) << opt(nullptr) << "Birthday"
                                       << "Birthday" << opt(nullptr);
        QTest::newRow("birthday in ukrainian")
            << "uk"
            << "" << true << opt(nullptr) << opt(nullptr) << "День народження"
            << "День народження" << opt(nullptr);
    }
    void composition()
    {
        QFETCH(QString, lang);
        QFETCH(QString, xstatus);
        QFETCH(bool, birthday);
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<QString>, description);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, detail);
        const auto picture = xstatus.isEmpty() ? std::nullopt : xStatusAssetById(xstatus);
        const XStatusInline x =
            xStatusInlineFor(picture, birthday, text, description, lookupAppLocalizations(lang));
        QVERIFY(!x.empty);
        QCOMPARE(x.hint.title, title);
        QCOMPARE(x.hint.message, message);
        QCOMPARE(x.hint.detail, detail);
        QCOMPARE(x.birthday, birthday);
        QCOMPARE(x.picturePath.isEmpty(), xstatus.isEmpty());
    }

    // Text and description alone do not produce a hint; it takes a picture or a birthday.
    void nothingWithoutPictureOrBirthday()
    {
        const XStatusInline x = xStatusInlineFor(std::nullopt, false, opt("busy"), opt("x"),
                                                 lookupAppLocalizations(QStringLiteral("en")));
        QVERIFY(x.empty);
    }

    // The card is 240 px wide and starts 6 px below the anchor, at 100 + 20 + 6 = 126. It lines up
    // with the anchor's left edge and keeps 8 px from the screen's sides, so on a 300 px screen
    // its x is at most 300 - 240 - 8 = 52.
    void placement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QRectF>("card");
        QTest::newRow("clamped at the right")
            << QRectF(200, 100, 40, 20) << QSizeF(300, 600) << QRectF(52, 126, 240, 60);
        QTest::newRow("inside") << QRectF(100, 100, 40, 20) << QSizeF(800, 600)
                                << QRectF(100, 126, 240, 60);
        QTest::newRow("clamped at the left")
            << QRectF(2, 100, 40, 20) << QSizeF(800, 600) << QRectF(8, 126, 240, 60);
        // Here the right-hand limit would be 250 - 240 - 8 = 2, less than the left margin of 8.
        // The left margin wins.
        QTest::newRow("narrow screen")
            << QRectF(120, 100, 40, 20) << QSizeF(250, 600) << QRectF(8, 126, 240, 60);
        // 60 px above the bottom: T + 88 is not above the screen's bottom, so the card goes up.
        QTest::newRow("near the bottom")
            << QRectF(100, 520, 40, 20) << QSizeF(800, 600) << QRectF(100, 454, 240, 60);
    }
    void placement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, screen);
        QFETCH(QRectF, card);
        QCOMPARE(statusHintCardRect(anchor, screen, 0, 60), card);
    }

    // The build draws a picture for every status the catalogue names, at 16 and 32 px, each
    // one different.
    void everyStatusHasItsPicture()
    {
        QStringList paths;
        for (const StandardStatus &s : standardStatuses())
            paths << s.assetPath();
        for (const XStatusAsset &x : xStatusAssets())
            paths << x.assetPath();
        // These pictures are used too but do not come from the two catalogue lists, so they are
        // added by hand.
        paths << standardStatusIcon(QStringLiteral("offline")) << kXStatusUnsetPicture
              << QStringLiteral("assets/statuses/xstatuses/brth_bl.png");
        QSet<QByteArray> seen;
        for (const QString &path : paths) {
            QVERIFY2(hasStatusPicture(path), qPrintable(path));
            const QPixmap small = statusPicture(path, 16, 1);
            // The same logical size at pixel ratio 2, which gives 32 real pixels a side.
            const QPixmap large = statusPicture(path, 16, 2);
            QCOMPARE(small.size(), QSize(16, 16));
            QCOMPARE(large.size(), QSize(32, 32));
            QVERIFY2(drawsSomething(large), qPrintable(path));
            // One fixed format makes the hashed bytes comparable between pictures. It uses four
            // bytes per pixel, so rows have no padding that could add stray bytes to the hash.
            const QImage img = large.toImage().convertToFormat(QImage::Format_ARGB32);
            const QByteArray hash = QCryptographicHash::hash(
                QByteArray(reinterpret_cast<const char *>(img.constBits()), img.sizeInBytes()),
                QCryptographicHash::Sha1);
            // Two different paths must not share pixels. A path that is listed more than once
            // naturally repeats its own hash, so it is let through.
            QVERIFY2(!seen.contains(hash) || paths.count(path) > 1, qPrintable(path));
            seen.insert(hash);
        }
        // An id without a picture has to be reported as missing, and a path that contains ".."
        // gives a null pixmap.
        QVERIFY(!hasStatusPicture(QStringLiteral("assets/statuses/xstatuses/status_013.png")));
        QVERIFY(statusPicture(QStringLiteral("assets/statuses/../statuses/x.png")).isNull());
    }
};

// QPixmap needs a running GUI application, which this macro sets up before the tests start.
QTEST_MAIN(TstStatusHint)
#include "tst_status_hint.moc"
