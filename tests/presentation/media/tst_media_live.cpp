// Video and voice messages in the program itself: two root views signed in to the test server
// (as the run command starts them) exchange a video and a voice message through its upload
// service; the sender's bubble keeps itself when its file becomes the uploaded URL, and the
// receiver's video plays over TLS and its voice pill shows the recording's real waveform.

#include "app/app_rig.h"
#include "app/connection_settings.h"
#include "app/morvex_app.h"
#include "build_paths.h"
#include "data/feedback/feedback_log.h"
#include "data/local/credential_store.h"
#include "data/local/keychain_secret_store.h"
#include "domain/jid_helpers.h"
#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_video_message.h"
#include "presentation/chat/media/video_controller.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "presentation/media/media_test_support.h"
#include "presentation/widgets/mpv_player.h"
#include "prosody_fixture.h"
#include "wait_task.h"

#include <QDir>
#include <QTest>

#include <numeric>

using namespace morvex;
using namespace morvex::test;

class TstMediaLive : public QObject {
    Q_OBJECT

    ProsodyFixture server_;
    ConnectionSettings settings_;
    TempDir files_;

    std::unique_ptr<MorvexApp> makeApp(const QString &dataDir, const QString &profile,
                                       const QString &jid)
    {
        AppControllerOptions o;
        o.dataDir = dataDir;
        o.instanceProfile = profile;
        o.defaultDomain = server_.domain();
        o.xmppLogger = FeedbackLog::xmppLogger();
        o.connection = settings_;
        o.signInAtStart =
            StoredCredentials(jid, ProsodyFixture::passwordFor(jid), server_.domain());
        auto app = std::make_unique<MorvexApp>(std::move(o));
        app->resize(1100, 800);
        app->show();
        app->start();
        return app;
    }

    static bool ready(MorvexApp &app)
    {
        if (!settle([&] { return app.shownFace() == AppFace::SignedIn; }, 30000))
            return false;
        if (!settle([&] { return app.recoveryDialog() != nullptr; }, 60000))
            return false;
        auto *dialog = qobject_cast<RecoveryBackupDialog *>(app.recoveryDialog()->content());
        if (!dialog)
            return false;
        QTest::mouseClick(dialog->savedButton(), Qt::LeftButton);
        return settle([&] { return app.recoveryDialog() == nullptr; });
    }

    template<typename T> static T *shown(MorvexApp &app, const std::function<bool(T *)> &which)
    {
        for (T *w : app.findChildren<T *>())
            if (w->isVisible() && which(w))
                return w;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        if (!ProsodyFixture::available())
            QSKIP("needs the test server");
        server_ = ProsodyFixture::fromEnvironment();
        MpvPlayer::setAudioOutputOverride(QStringLiteral("null"));
        QProcessEnvironment env;
        env.insert(QStringLiteral("MORVEX_DEV_XMPP_ENDPOINT"),
                   QStringLiteral("wss://localhost:%1/xmpp-websocket").arg(server_.httpsPort()));
        env.insert(QStringLiteral("MORVEX_DEV_CA_FILE"), server_.caFile());
        settings_ = ConnectionSettings::fromVariables(env);
        QVERIFY(settings_.installTrust());
        FeedbackLog::instance().install();
        CredentialStore store(std::make_shared<KeychainSecretStore>());
        waitTask(store.clear());
        // Made once: a 3 s clip, and a voice of 1 s of silence and 1 s of tone.
        QVERIFY(makeTestVideo(files_.filePath("clip.mp4"), 3, true));
        QVERIFY(runTool("sox",
                        {"-n", "-r", "16000", "-c", "1", files_.filePath("tone.wav"), "synth", "1",
                         "sine", "440", "pad", "1", "0"}));
        QVERIFY(ffmpeg({"-i", files_.filePath("tone.wav"), "-c:a", "aac", "-b:a", "32k",
                        files_.filePath("voice_1.m4a")}));
    }

    void videoAndVoiceBetweenTwoWindows()
    {
        const QString aliceJid = server_.createUser(QStringLiteral("ma"));
        const QString bobJid = server_.createUser(QStringLiteral("mb"));
        TempDir aliceData, bobData;
        auto alice = makeApp(aliceData.path(), QStringLiteral("alice"), aliceJid);
        auto bob = makeApp(bobData.path(), QStringLiteral("bob"), bobJid);
        QVERIFY(ready(*alice));
        QVERIFY(ready(*bob));
        AppController *a = alice->controller();
        AppController *b = bob->controller();
        a->bloc()->dispatch(CreateChat {bareJid(bobJid), std::nullopt, std::nullopt, std::nullopt});
        b->bloc()->dispatch(
            CreateChat {bareJid(aliceJid), std::nullopt, std::nullopt, std::nullopt});
        QVERIFY(settle([&] { return a->bloc()->state().activeChatJid == bareJid(bobJid); }));
        QVERIFY(settle([&] { return b->bloc()->state().activeChatJid == bareJid(aliceJid); }));

        // Bob sends the clip; his own bubble shows the file, then the uploaded URL, the same
        // bubble throughout.
        const QString clip = files_.filePath("clip.mp4");
        b->bloc()->dispatch(SendMedia {readAll(clip), QStringLiteral("clip.mp4"),
                                       QStringLiteral("video/mp4"), clip, std::nullopt});
        UlvoVideoMessage *own = nullptr;
        QVERIFY(settle(
            [&] {
                own = shown<UlvoVideoMessage>(*bob, [](UlvoVideoMessage *) { return true; });
                return own != nullptr;
            },
            20000));
        const QPointer<UlvoVideoMessage> sent(own);
        QVERIFY(settle([&] { return sent && sent->inputs().url.startsWith("https://"); }, 30000));
        QVERIFY(!sent->inputs().pending || settle([&] { return !sent->inputs().pending; }, 30000));
        b->bloc()->dispatch(SendVoiceMessage {files_.filePath("voice_1.m4a")});

        // Alice plays the video over TLS.
        UlvoVideoMessage *video = nullptr;
        QVERIFY(settle(
            [&] {
                video = shown<UlvoVideoMessage>(*alice, [](UlvoVideoMessage *v) {
                    return v->inputs().url.startsWith("https://");
                });
                return video != nullptr;
            },
            30000));
        QVERIFY(!video->inputs().outgoing);
        video->toggle();
        QVERIFY(
            settle([&] { return video->player() && video->player()->position() >= 0.5; }, 15000));
        QVERIFY(!video->failed());
        QVERIFY(settle([&] { return video->controller() && video->controller()->hasFrame(); }));

        // And her voice pill draws the recording: silence, then the tone.
        UlvoMediaPreview *pill = nullptr;
        QVERIFY(settle(
            [&] {
                pill = shown<UlvoMediaPreview>(*alice, [](UlvoMediaPreview *) { return true; });
                return pill != nullptr;
            },
            30000));
        pill->toggle();
        QVERIFY(settle([&] { return pill->bars().size() == 32; }, 15000));
        QVERIFY(!pill->failed());
        const QList<qreal> bars = pill->bars();
        const double first = std::accumulate(bars.begin(), bars.begin() + 16, 0.0) / 16;
        const double last = std::accumulate(bars.begin() + 16, bars.end(), 0.0) / 16;
        QVERIFY2(last - first >= 0.3, qPrintable(QStringLiteral("%1 %2").arg(first).arg(last)));

        // How the two windows look with it.
        const QString screens = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(screens));
        QVERIFY(alice->grab().save(screens + QStringLiteral("/app-media-live-alice-1100x800.png")));
        QVERIFY(bob->grab().save(screens + QStringLiteral("/app-media-live-bob-1100x800.png")));
    }
};

QTEST_MAIN(TstMediaLive)
#include "tst_media_live.moc"
