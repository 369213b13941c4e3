// The composer's decisions without widgets: Esc order, the window-wide key capture, text
// insertion, hints and labels, MIME types and file names, drop depth, upload ring, glow, dots.
#include "presentation/chat/attach/ulvo_attach.h"
#include "presentation/chat/chrome/ulvo_chat_drop_zone.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_media_upload_overlay.h"
#include "presentation/composer/composer_rules.h"
#include "presentation/composer/ulvo_attach_bar.h"
#include "presentation/i18n/app_localizations.h"

#include <QtTest>

using namespace morvex;

Q_DECLARE_METATYPE(morvex::ComposerEscAction)

class TstComposerLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void escAction_data()
    {
        QTest::addColumn<int>("flags"); // bits: staged plus smiley recording editing replying
        QTest::addColumn<ComposerEscAction>("action");
        using A = ComposerEscAction;
        // Every combination: the first set flag, in chain order, decides.
        for (int bits = 0; bits < 64; ++bits) {
            A expected = A::None;
            const A order[] = {A::CancelStaging,   A::ClosePlusMenu, A::CloseSmileyPicker,
                               A::CancelRecording, A::EndEdit,       A::EndReply};
            for (int i = 0; i < 6; ++i) {
                if (bits & (1 << i)) {
                    expected = order[i];
                    break;
                }
            }
            QTest::addRow("flags %02x", bits) << bits << expected;
        }
    }
    void escAction()
    {
        QFETCH(int, flags);
        QFETCH(ComposerEscAction, action);
        ComposerEscFlags f;
        f.staged = flags & 1;
        f.plusOpen = flags & 2;
        f.smileyOpen = flags & 4;
        f.recording = flags & 8;
        f.editing = flags & 16;
        f.replying = flags & 32;
        QCOMPARE(composerEscAction(f), action);
        f.mounted = false;
        QCOMPARE(composerEscAction(f), ComposerEscAction::None);
    }

    void globalKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("accepted");
        const int none = Qt::NoModifier;
        QTest::newRow("a") << "a" << none << "" << true;
        QTest::newRow("A with shift") << "A" << int(Qt::ShiftModifier) << "" << true;
        QTest::newRow("cyrillic") << QStringLiteral("ж") << none << "" << true;
        QTest::newRow("keypad digit") << "5" << int(Qt::KeypadModifier) << "" << true;
        QTest::newRow("tab") << "\t" << none << "" << false;
        QTest::newRow("del") << QString(QChar(127)) << none << "" << false;
        QTest::newRow("ctrl+a") << QString(QChar(1)) << int(Qt::ControlModifier) << "" << false;
        QTest::newRow("ctrl with text a") << "a" << int(Qt::ControlModifier) << "" << false;
        QTest::newRow("alt+x") << "x" << int(Qt::AltModifier) << "" << false;
        QTest::newRow("meta+x") << "x" << int(Qt::MetaModifier) << "" << false;
        QTest::newRow("no text") << "" << none << "" << false;
        QTest::newRow("line edit focused") << "a" << none << "foreign" << false;
        QTest::newRow("modal dialog") << "a" << none << "modal" << false;
        QTest::newRow("field focused") << "a" << none << "field" << false;
        QTest::newRow("recording") << "a" << none << "recording" << false;
        QTest::newRow("key release") << "a" << none << "release" << false;
    }
    void globalKey()
    {
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(QString, situation);
        QFETCH(bool, accepted);
        GlobalKeyFacts k;
        k.text = text;
        k.modifiers = Qt::KeyboardModifiers(modifiers);
        k.foreignEditableFocused = situation == QLatin1String("foreign");
        k.routeCurrent = situation != QLatin1String("modal");
        k.fieldFocused = situation == QLatin1String("field");
        k.recording = situation == QLatin1String("recording");
        k.keyDownOrRepeat = situation != QLatin1String("release");
        QCOMPARE(acceptGlobalKey(k), accepted);
    }

    void insertAt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("caret");
        QTest::newRow("no selection appends") << "ab" << -1 << -1 << "c"
                                              << "abc" << 3;
        QTest::newRow("caret in the middle") << "ab" << 1 << 1 << "x"
                                             << "axb" << 2;
        QTest::newRow("selection replaced") << "hello" << 1 << 4 << "@"
                                            << "h@o" << 2;
        QTest::newRow("clamped past the end") << "ab" << 5 << 9 << ":smile:"
                                              << "ab:smile:" << 9;
        QTest::newRow("reversed selection") << "abcd" << 3 << 1 << "-"
                                            << "a-d" << 2;
        QTest::newRow("empty text") << "" << 0 << 0 << "h"
                                    << "h" << 1;
    }
    void insertAt()
    {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, insert);
        QFETCH(QString, out);
        QFETCH(int, caret);
        const TextInsertion r = morvex::insertAt(text, start, end, insert);
        QCOMPARE(r.text, out);
        QCOMPARE(r.caret, caret);
    }

    void hintsAndLabels()
    {
        const AppLocalizationsEn en;
        const AppLocalizationsRu ru;
        QCOMPARE(composerHint(en, true, true, true, "Alice"), QStringLiteral("Write a note…"));
        QCOMPARE(composerHint(en, false, true, true, "Alice"), QStringLiteral("Edit message…"));
        QCOMPARE(composerHint(en, false, false, false, "Alice"), QStringLiteral("Message Alice"));
        QCOMPARE(composerHint(en, false, false, true, "Alice"), QStringLiteral("Reply to Alice…"));
        QCOMPARE(composerHint(ru, false, false, true, "Alice"), QStringLiteral("Ответ для Alice…"));
        QCOMPARE(replyLabel(en, "Team", true), QStringLiteral("Replying to yourself"));
        QCOMPARE(replyLabel(en, "Team", false), QStringLiteral("Replying to Team"));
        QCOMPARE(replyLabel(ru, "Team", true), QStringLiteral("Ответ себе"));
    }

    void sendEnabled()
    {
        QVERIFY(composerSendEnabled(false, false, false, " x "));
        QVERIFY(!composerSendEnabled(false, false, false, "  \n "));
        QVERIFY(composerSendEnabled(false, false, true, ""));
        QVERIFY(!composerSendEnabled(true, false, true, "x"));
        QVERIFY(!composerSendEnabled(false, true, false, "x"));
    }

    void glowAndDots()
    {
        // At rest: focused glows steadily, unfocused is dark.
        QCOMPARE(composerGlow(false, 1).lit, false);
        const ComposerGlow steady = composerGlow(true, 1);
        QVERIFY(steady.lit);
        QCOMPARE(steady.alpha, 0.35);
        QCOMPARE(steady.spread, 2.0);
        // Right after a send the glow is at full strength, focused or not, and fades.
        QCOMPARE(composerGlow(false, 0).alpha, 0.35);
        const ComposerGlow mid = composerGlow(false, 0.5);
        QVERIFY(mid.alpha > 0 && mid.alpha < 0.35);
        QCOMPARE(typingDotLift(0.1, 0), 0.5);
        QCOMPARE(typingDotLift(0.2, 0), 1.0);
        QCOMPARE(typingDotLift(0.5, 0), 0.0);
        QVERIFY(qAbs(typingDotLift(0.25, 1) - 0.5) < 1e-9); // phase 0.1
        QVERIFY(qAbs(typingDotLift(0.05, 2) - 0.0) < 1e-9); // phase 0.75
    }

    void elapsed_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0 << "0:00";
        QTest::newRow("9") << 9 << "0:09";
        QTest::newRow("59") << 59 << "0:59";
        QTest::newRow("60") << 60 << "1:00";
        QTest::newRow("725") << 725 << "12:05";
        QTest::newRow("3600") << 3600 << "60:00";
    }
    void elapsed()
    {
        QFETCH(int, seconds);
        QFETCH(QString, label);
        QCOMPARE(elapsedLabel(seconds), label);
    }

    void mime_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("upper JPG") << "photo.JPG"
                                   << "image/jpeg";
        QTest::newRow("mov") << "clip.mov"
                             << "video/mp4";
        QTest::newRow("double extension") << "archive.tar.gz"
                                          << "application/octet-stream";
        QTest::newRow("bare png") << "png"
                                  << "image/png";
        QTest::newRow("heic") << "a.HEIC"
                              << "image/heic";
        QTest::newRow("no extension") << "noext"
                                      << "application/octet-stream";
        QTest::newRow("m4a") << "voice.m4a"
                             << "audio/mp4";
        QTest::newRow("pdf") << "report.pdf"
                             << "application/pdf";
    }
    void mime()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(mimeForFilename(name), mime);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // Never the whole path: it names the user and the folders.
        QTest::newRow("unix") << "/home/alice/Pictures/cat.png"
                              << "cat.png";
        QTest::newRow("windows") << "C:\\Users\\alice\\cat.png"
                                 << "cat.png";
        QTest::newRow("mixed") << "C:\\Users\\alice/Desktop\\a b.txt"
                               << "a b.txt";
        QTest::newRow("trailing separator") << "/tmp/dir/"
                                            << "";
        QTest::newRow("bare") << "notes.txt"
                              << "notes.txt";
    }
    void fileNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(attachFileName(path), name);
    }

    void dropDepth()
    {
        DropDepth d;
        d.exit();
        QCOMPARE(d.depth(), 0); // never below 0
        d.update();
        QCOMPARE(d.depth(), 1); // an update without an enter counts as one
        d.update();
        QCOMPARE(d.depth(), 1);
        d.enter();
        d.enter();
        d.exit();
        QCOMPARE(d.depth(), 2);
        QVERIFY(d.active());
        d.done();
        QCOMPARE(d.depth(), 0);
        for (int i = 0; i < 1000; ++i)
            d.enter();
        QCOMPARE(d.depth(), DropDepth::kMax);
        d.exit();
        QCOMPARE(d.depth(), DropDepth::kMax - 1);
    }

    void ringMode_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("progress"); // < 0: no entry
        QTest::addColumn<int>("mode");
        QTest::newRow("half") << true << "id" << 0.5 << int(UploadRingMode::Determinate);
        QTest::newRow("zero spins") << true << "id" << 0.0 << int(UploadRingMode::Spinning);
        QTest::newRow("done spins") << true << "id" << 1.0 << int(UploadRingMode::Spinning);
        QTest::newRow("no entry spins") << true << "id" << -1.0 << int(UploadRingMode::Spinning);
        QTest::newRow("not pending") << false << "id" << 0.5 << int(UploadRingMode::None);
        QTest::newRow("empty key") << true << "" << 0.5 << int(UploadRingMode::None);
    }
    void ringMode()
    {
        QFETCH(bool, pending);
        QFETCH(QString, key);
        QFETCH(double, progress);
        QFETCH(int, mode);
        const std::optional<double> p = progress < 0 ? std::nullopt : std::optional(progress);
        QCOMPARE(int(uploadRingMode(pending, key, p)), mode);
    }

    void chipNameAndExtension_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("query cut") << "https://h/x/report.PDF?x=1"
                                   << ""
                                   << "report.PDF"
                                   << "pdf";
        QTest::newRow("mime wins") << "https://h/x/report.PDF?x=1"
                                   << "application/pdf"
                                   << "report.PDF"
                                   << "pdf";
        QTest::newRow("no dot") << "https://h/README"
                                << ""
                                << "README"
                                << "readme";
        QTest::newRow("zip sent as octet-stream") << "https://h/x/photos.zip"
                                                  << "application/octet-stream"
                                                  << "photos.zip"
                                                  << "zip";
        QTest::newRow("x- prefix") << "https://h/x/a.7z"
                                   << "application/x-7z-compressed"
                                   << "a.7z"
                                   << "7z";
        QTest::newRow("vendor type") << "https://h/x/plan.docx"
                                     << "application/vnd.openxmlformats-officedocument."
                                        "wordprocessingml.document"
                                     << "plan.docx"
                                     << "docx";
        QTest::newRow("parameters") << "https://h/x/notes"
                                    << "text/plain; charset=utf-8"
                                    << "notes"
                                    << "plain";
    }
    void chipNameAndExtension()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(QString, name);
        QFETCH(QString, subtitle);
        const std::optional<QString> m = mime.isEmpty() ? std::nullopt : std::optional(mime);
        QCOMPARE(UlvoFileAttachmentChip::nameOf(url), name);
        QCOMPARE(UlvoFileAttachmentChip::extensionOf(url, m), subtitle);
    }

    void thumbKind()
    {
        QCOMPARE(attachThumbKind("image/png", "/a.png"), AttachThumbKind::Image);
        QCOMPARE(attachThumbKind("image/png", ""), AttachThumbKind::File);
        QCOMPARE(attachThumbKind("video/mp4", ""), AttachThumbKind::Video);
        QCOMPARE(attachThumbKind("application/pdf", "/a.pdf"), AttachThumbKind::File);
    }
};

QTEST_GUILESS_MAIN(TstComposerLogic)
#include "tst_composer_logic.moc"
