// The media libraries are opened on first use: a process that has not touched media has none of
// them mapped (they would cost every start their loading), and the first call opens the real one.

#include "data/services/media_libraries.h"

#include <QFile>
#include <QTest>

extern "C" {
#include <libavutil/frame.h>
#include <mpv/client.h>
}

using namespace morvex;

namespace {

bool mapped(const char *soname)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(soname);
}

} // namespace

class TestMediaLibraries : public QObject {
    Q_OBJECT
private slots:
    void notOpenAtStart_data()
    {
        QTest::addColumn<QByteArray>("soname");
        QTest::newRow("mpv") << QByteArray("/libmpv.so");
        QTest::newRow("avformat") << QByteArray("/libavformat.so");
        QTest::newRow("avcodec") << QByteArray("/libavcodec.so");
        QTest::newRow("avutil") << QByteArray("/libavutil.so");
        QTest::newRow("swresample") << QByteArray("/libswresample.so");
    }
    void notOpenAtStart()
    {
        QFETCH(QByteArray, soname);
        QVERIFY2(!mapped(soname.constData()), soname.constData());
    }

    void firstCallOpensTheLibrary()
    {
        AVFrame *frame = av_frame_alloc();
        QVERIFY(frame);
        QVERIFY(mapped("/libavutil.so"));
        QVERIFY(!mapped("/libmpv.so"));
        av_frame_free(&frame);
        QVERIFY(!frame);

        mpv_handle *h = mpv_create();
        QVERIFY(h);
        QVERIFY(mapped("/libmpv.so"));
        // A real player answers: an unknown property is its own error, not the stand-in's.
        QCOMPARE(mpv_set_property_string(h, "no-such-property-here", "1"),
                 int(MPV_ERROR_PROPERTY_NOT_FOUND));
        mpv_terminate_destroy(h);
    }

    void preloadOpensTheRest()
    {
        preloadMediaLibraries();
        QTRY_VERIFY_WITH_TIMEOUT(mapped("/libavformat.so") && mapped("/libswresample.so"), 20000);
    }
};

QTEST_GUILESS_MAIN(TestMediaLibraries)
#include "tst_media_libraries.moc"
