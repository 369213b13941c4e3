// The forward dialog and the key-verification panel against the real test server: three keyed
// accounts, a chat state holder over the first.

#include "chat_fixture.h"
#include "crypto/pgp_native.h"
#include "live_rig.h"
#include "presentation/chat/chrome/ulvo_fingerprint_verify_panel.h"
#include "presentation/chat/chrome/ulvo_forward_dialog.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/widgets/ulvo_modal.h"
#include "prosody_fixture.h"
#include "temp_dir.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The fingerprint of an armoured public key as the sq or rnp command line tool reads it.
QString cliFingerprint(const QString &armored)
{
    TempDir dir;
    const QString path = dir.path() + QStringLiteral("/key.asc");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(armored.toUtf8());
    f.close();
    QProcess p;
    QRegularExpression re;
    if (!QStandardPaths::findExecutable(QStringLiteral("sq")).isEmpty()) {
        p.start(QStringLiteral("sq"), {QStringLiteral("inspect"), path});
        re.setPattern(QStringLiteral("Fingerprint:\\s*([0-9A-Fa-f]{40,64})"));
    } else {
        p.start(QStringLiteral("rnp"),
                {QStringLiteral("--list-packets"), QStringLiteral("--grips"), path});
        re.setPattern(QStringLiteral("fingerprint:\\s*([0-9A-Fa-f]{40,64})"));
    }
    if (!p.waitForFinished(30000))
        return {};
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toUpper() : QString();
}

QString hexOnly(QString s)
{
    s.remove(QRegularExpression(QStringLiteral("[^0-9A-Fa-f]")));
    return s.toUpper();
}

QList<ChatMessage> forwardsFrom(Account &acc, const QString &peer)
{
    QList<ChatMessage> out;
    for (const ChatMessage &m : waitTask(acc.db->getMessages(peer, 200)))
        if (m.forwardBody)
            out << m;
    return out;
}

} // namespace

class TestChatExtrasLive : public QObject {
    Q_OBJECT
    ProsodyFixture fx;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(useTestServer(&fx));
        QVERIFY(isPgpNativeAvailable());
    }

    void forwardAndFingerprint()
    {
        KeyedAccount a, b, c;
        QVERIFY(a.signIn(fx, QStringLiteral("xfa")));
        QVERIFY(b.signIn(fx, QStringLiteral("xfb")));
        QVERIFY(c.signIn(fx, QStringLiteral("xfc")));
        for (KeyedAccount *acc : {&a, &c})
            QVERIFY(acc->iq(
                QStringLiteral("<iq type=\"get\" id=\"%1\"><ping xmlns=\"urn:xmpp:ping\"/></iq>")));
        ChatBlocOptions o;
        o.presenceStorage = std::make_shared<InMemorySecretStore>();
        ChatBloc bloc(nullptr, a.db.get(), a.service.get(), o);
        auto waitState = [&](const std::function<bool(const ChatState &)> &pred) {
            return QTest::qWaitFor([&] { return pred(bloc.state()); }, 20000);
        };

        waitTask(b.service->sendMessage(a.jid, QStringLiteral("worth passing on"), std::nullopt,
                                        std::nullopt, std::nullopt, {}));
        bloc.dispatch(CreateChat {c.jid, std::nullopt, QStringLiteral("Carl"), std::nullopt});
        QVERIFY(waitState([&](const ChatState &s) {
            return s.sessionFor(b.jid) && s.sessionFor(c.jid) && s.activeChatJid == c.jid;
        }));
        waitTask(bloc.selectChat(b.jid));
        QVERIFY(waitState([&](const ChatState &s) {
            return !s.activeMessages.isEmpty() &&
                s.activeMessages.first()->body == QStringLiteral("worth passing on");
        }));
        const MessagePtr received = bloc.state().activeMessages.first();

        QWidget window;
        window.resize(900, 700);
        window.show();

        // Cancel: nothing goes out.
        {
            UlvoModalOverlay *overlay = showUlvoForwardDialog(&window, &bloc, received);
            auto *dialog = qobject_cast<UlvoForwardTargetDialog *>(overlay->content());
            QVERIFY(dialog);
            dialog->commentField()->setPlainText(QStringLiteral("not this"));
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        }

        // A pick of C with a padded comment.
        UlvoModalOverlay *overlay = showUlvoForwardDialog(&window, &bloc, received);
        auto *dialog = qobject_cast<UlvoForwardTargetDialog *>(overlay->content());
        QVERIFY(dialog);
        ForwardTargetRow *target = nullptr;
        for (ForwardTargetRow *row : dialog->rows())
            if (row->model().jid == c.jid)
                target = row;
        QVERIFY(target);
        QCOMPARE(target->model().label, QStringLiteral("Carl"));
        dialog->commentField()->setPlainText(QStringLiteral("  fyi "));
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 20));

        QVERIFY(QTest::qWaitFor([&] { return forwardsFrom(c, a.jid).size() == 1; }, 20000));
        const ChatMessage got = forwardsFrom(c, a.jid).first();
        QCOMPARE(got.body, QStringLiteral("fyi"));
        QCOMPARE(got.forwardBody.value_or(QString()), QStringLiteral("worth passing on"));
        // The receiver knows whom it came from, and its row says so.
        const QString bName = b.jid.section(u'@', 0, 0);
        QCOMPARE(got.forwardFromName.value_or(QString()), bName);
        QCOMPARE(got.forwardFromChat.value_or(QString()), bName);
        const std::optional<ForwardPanel> forwardPanel = forwardPanelFor(got, false);
        QVERIFY(forwardPanel);
        QVERIFY2(forwardPanel->author.contains(bName), qPrintable(forwardPanel->author));
        // The sender's own row names the first sender too.
        const std::optional<ChatMessage> own = waitTask(a.db->getByLocalId(got.localId));
        QVERIFY(own);
        QVERIFY(own->forwardFromName && !own->forwardFromName->isEmpty());
        QVERIFY(waitState([&](const ChatState &s) { return s.activeChatJid == c.jid; }));

        // A plain message after it arrives, and still only the one forward.
        waitTask(bloc.submitMessage(QStringLiteral("marker")));
        QVERIFY(QTest::qWaitFor(
            [&] { return !rowsWith(c, a.jid, QStringLiteral("marker")).isEmpty(); }, 20000));
        QCOMPARE(forwardsFrom(c, a.jid).size(), 1);

        // A photo of B's, uploaded to the server's file share, forwarded with a comment.
        {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(QColor(20, 140, 220));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&buffer, "PNG"));
            waitTask(b.service->sendMedia(a.jid, png, QStringLiteral("view.png"), std::nullopt,
                                          QStringLiteral("image/png"), {}));
        }
        waitTask(bloc.selectChat(b.jid));
        QVERIFY(waitState([&](const ChatState &s) {
            return !s.activeMessages.isEmpty() && s.activeChatJid == b.jid &&
                s.activeMessages.first()->attachmentUrl.value_or(QString()).startsWith(u"https://");
        }));
        const MessagePtr photo = bloc.state().activeMessages.first();
        bloc.dispatch(ForwardMessage {photo, c.jid, QStringLiteral(" the view ")});
        QVERIFY(QTest::qWaitFor(
            [&] { return !rowsWith(c, a.jid, QStringLiteral("the view")).isEmpty(); }, 20000));
        const ChatMessage gotPhoto = rowsWith(c, a.jid, QStringLiteral("the view")).first();
        QCOMPARE(gotPhoto.attachmentUrl, photo->attachmentUrl);
        QCOMPARE(gotPhoto.forwardFromName.value_or(QString()), bName);
        QVERIFY(!gotPhoto.forwardBody);
        QVERIFY(forwardPanelFor(gotPhoto, false));

        // A's panel for B: B's fingerprint as an independent tool reads B's published key.
        const QString published = b.pgp->publicKey().value_or(QString());
        QVERIFY(!published.isEmpty());
        const QString expected = cliFingerprint(published);
        QVERIFY2(!expected.isEmpty(), "the command line tool read no fingerprint");
        UlvoFingerprintVerifyPanel panel(b.jid, QStringLiteral("B"), {},
                                         FingerprintSources::of(a.service.get()));
        QSignalSpy loaded(&panel, &UlvoFingerprintVerifyPanel::loaded);
        QVERIFY(!panel.loading() || loaded.wait(20000));
        QCOMPARE(hexOnly(panel.peerShown()), expected);
        QCOMPARE(panel.ownShown(), a.pgp->fingerprint().value_or(QString()));
        QVERIFY(panel.ownShown() != panel.peerShown());
    }
};

QTEST_MAIN(TestChatExtrasLive)
#include "tst_chat_extras_live.moc"
