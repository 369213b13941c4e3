// Two root views set up the way the run command sets up the program: the connection settings are
// read from the run command's variables and the test server's authority is trusted only through
// them (this test never adds it itself), the accounts sign in at start and the server is the
// fixture's, as scripts/run.sh starts it. What works here works under the run command.

#include "app/connection_settings.h"
#include "app/morvex_app.h"
#include "app_rig.h"
#include "build_paths.h"
#include "data/feedback/feedback_log.h"
#include "data/local/chat_database.h"
#include "data/local/credential_store.h"
#include "data/local/keychain_secret_store.h"
#include "data/local/presence_store.h"
#include "data/local/store_error.h"
#include "data/network/session/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "loopback_https.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/ulvo_chat_pane_slots.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/login_screen/login_screen.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "prosody_fixture.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The buffer writes straight into the returned array, so the array holds the complete PNG once
// save() is done. RGB32 has no transparency, so fill() gives a single solid colour.
QByteArray png(QColor color, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Returns an empty path when the file cannot be opened or not all bytes were written, which the
// caller checks before sending. The file is closed, and so flushed, on return, and it lasts only
// as long as the given folder.
QString writeFile(const TempDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

// The cases reach the server only through m_settings, without a client hook as a shortcut, so a
// mistake in reading the variables or in trusting the authority fails them. Helpers that return a
// value report trouble as false, because QVERIFY leaves a function with a plain return and fits
// only into the cases themselves.
class TestAppRunSettings : public QObject {
    Q_OBJECT
private:
    ProsodyFixture m_server;
    // Filled once in initTestCase() and copied into the options of each window.
    ConnectionSettings m_settings;

    // The root view as the program's start makes it under the run command.
    std::unique_ptr<MorvexApp> makeApp(const QString &dataDir, const QString &profile,
                                       std::optional<StoredCredentials> signIn)
    {
        // Two options carry this set-up: the connection settings and the login to use at start.
        // Without a login, the window falls back to the stored credentials, or to the login screen
        // if there are none.
        AppControllerOptions o;
        o.dataDir = dataDir;
        o.instanceProfile = profile;
        o.defaultDomain = m_server.domain();
        o.xmppLogger = FeedbackLog::xmppLogger();
        o.connection = m_settings;
        o.signInAtStart = std::move(signIn);
        auto app = std::make_unique<MorvexApp>(std::move(o));
        app->resize(1100, 800);
        app->show();
        app->activateWindow();
        app->start();
        return app;
    }

    // Waits for the face on show, not just for the controller's; this does not yet mean that the
    // stream is connected.
    static bool signedIn(MorvexApp &app)
    {
        return settle([&] { return app.shownFace() == AppFace::SignedIn; }, 30000);
    }

    // The recovery code of a fresh account is saved away, as its user would.
    static bool dismissRecovery(MorvexApp &app)
    {
        // The dialog appears only after the new account has set up its keys, hence the long limit.
        if (!settle([&] { return app.recoveryDialog() != nullptr; }, 60000))
            return false;
        // The modal could hold something else; then the cast gives null and the helper reports
        // false instead of clicking.
        auto *dialog = qobject_cast<RecoveryBackupDialog *>(app.recoveryDialog()->content());
        if (!dialog)
            return false;
        QTest::mouseClick(dialog->savedButton(), Qt::LeftButton);
        return settle([&] { return app.recoveryDialog() == nullptr; });
    }

    StoredCredentials loginOf(const QString &jid) const
    {
        return StoredCredentials(jid, ProsodyFixture::passwordFor(jid), m_server.domain());
    }

    // The bloc is missing before the sign-in, and the presence is missing until the store has been
    // read. Both count as not yet, so this can be called straight after makeApp(). The whole value
    // is compared, not just the status id.
    static bool presenceIs(MorvexApp &app, const StoredPresence &expected)
    {
        return settle(
            [&] {
                ChatBloc *bloc = app.controller()->bloc();
                return bloc && bloc->state().ownPresence && *bloc->state().ownPresence == expected;
            },
            30000);
    }

    // Text for failed checks only; "none" stands for a missing bloc as well as for a presence not
    // yet known.
    static QString describePresence(MorvexApp &app)
    {
        ChatBloc *bloc = app.controller()->bloc();
        if (!bloc || !bloc->state().ownPresence)
            return QStringLiteral("none");
        return QString::fromUtf8(bloc->state().ownPresence->toJsonText());
    }

    // Until the window that went has let its account's store go, as a program that ended has.
    static bool storeReleased(const QString &dataDir, const QString &jid)
    {
        // Tries to open the same store file until it works. A StoreError means that it is still
        // held, so the next poll tries again; other exceptions are not caught. The opened store is
        // dropped at once, which leaves the file free for the next window.
        return settle(
            [&] {
                try {
                    return waitTask(ChatDatabase::open(dataDir, dbNameForJid(jid), {})) !=
                        nullptr;
                } catch (const StoreError &) {
                    return false;
                }
            },
            20000);
    }

    // Takes full service names: the default service for an empty profile, or that name with a
    // slash and the profile after it, as for ann.
    static void clearPresenceEntries(const QStringList &services)
    {
        for (const QString &service : services)
            waitTask(KeychainSecretStore(service).remove(PresenceStore::kEntryKey));
    }

    // Takes the first visible composer anywhere below the window and gives null when no chat is
    // open. Callers wait for a result before they use it.
    static ComposerStripSlot *composerOf(MorvexApp &app)
    {
        for (ComposerStripSlot *c : app.findChildren<ComposerStripSlot *>())
            if (c->isVisible())
                return c;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        if (!ProsodyFixture::available())
            QSKIP("needs the test server");
        m_server = ProsodyFixture::fromEnvironment();
        // The variables scripts/run.sh exports, read the way the program's start reads them.
        QProcessEnvironment env;
        // A variable set is built by hand instead of changing the process environment, so
        // variables from the developer's shell have no say. For port 5281 the value would be wss
        // on localhost:5281 with the path /xmpp-websocket.
        env.insert(QStringLiteral("MORVEX_DEV_XMPP_ENDPOINT"),
                   QStringLiteral("wss://localhost:%1/xmpp-websocket").arg(m_server.httpsPort()));
        env.insert(QStringLiteral("MORVEX_DEV_CA_FILE"), m_server.caFile());
        m_settings = ConnectionSettings::fromVariables(env);
        QVERIFY(m_settings.endpoint);
        // The only place in this class where the authority becomes trusted. It has to come before
        // the first window connects, or the TLS handshake would refuse the server.
        QVERIFY(m_settings.installTrust());
        FeedbackLog::instance().install();
    }

    // Clears only the login and the log. Presence entries stay in the keyring between cases, so
    // the cases that depend on them clear or write them themselves.
    void init()
    {
        FeedbackLog::instance().resetForTesting();
        CredentialStore store(std::make_shared<KeychainSecretStore>());
        waitTask(store.clear());
    }

    // Compares three things with one string: the text the screen reports, a label that is really
    // visible, and after the login the address the client uses.
    void loginScreenShowsTheEndpointItConnectsTo()
    {
        TempDir data;
        auto app = makeApp(data.path(), QStringLiteral("alice"), std::nullopt);
        QVERIFY(settle([&] { return app->shownFace() == AppFace::Login; }, 20000));
        const QString expected =
            QStringLiteral("wss://localhost:%1/xmpp-websocket").arg(m_server.httpsPort());
        QCOMPARE(app->loginScreen()->endpointText(), expected);
        const QList<QLabel *> labels = app->loginScreen()->findChildren<QLabel *>();
        // The reported text could be right while nothing is drawn, so a visible label with the
        // same text is required as well.
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel *l) { return l->isVisible() && l->text() == expected; }));
        spin(300);
        const QString screens = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(screens));
        QVERIFY(app->grab().save(screens + QStringLiteral("/app-run-login-1100x800.png")));

        // Signed in from that screen, the stream goes where the line said.
        const QString jid = m_server.createUser(QStringLiteral("re"));
        waitTask(
            app->controller()->onLogin(jid, ProsodyFixture::passwordFor(jid), m_server.domain()));
        QCOMPARE(app->shownFace(), AppFace::SignedIn);
        // Closes the circle: the client must have been given the same address that the user read
        // before signing in.
        QCOMPARE(app->controller()->xmpp()->clientForTesting()->endpoint().toString(), expected);
    }

    // Two windows of two profiles on one keyring, as the run command starts them: each keeps
    // its own status across a restart, and a fresh profile of a third account takes neither.
    void eachProfileKeepsItsOwnStatus()
    {
        const QString annJid = m_server.createUser(QStringLiteral("pa"));
        const QString benJid = m_server.createUser(QStringLiteral("pb"));
        const QString newJid = m_server.createUser(QStringLiteral("pc"));
        const QString base = KeychainSecretStore::kDefaultService;
        // The keyring outlives a test run, so entries of an earlier one would break the check for
        // an empty start.
        clearPresenceEntries({base, base + QStringLiteral("/ann"), base + QStringLiteral("/ben"),
                              base + QStringLiteral("/fresh")});
        // The folders are declared outside the inner block, so they outlast the first pair of
        // windows and the second pair opens the same stores.
        TempDir annData, benData, freshData;
        // The two statuses differ in every field: one has texts and an icon id, the other has none
        // of them but the birthday flag set. A mix-up of the profiles cannot go unnoticed.
        const StoredPresence lunch(QStringLiteral("lunch"), QStringLiteral("Soup"), false,
                                   QStringLiteral("status_038"), QStringLiteral("back at two"));
        const StoredPresence away(QStringLiteral("away"), std::nullopt, true);
        {
            // The end of this block destroys both windows, which stands for ending the programs.
            // Everything that must survive has to be in the keyring or the store by then.
            auto ann = makeApp(annData.path(), QStringLiteral("ann"), loginOf(annJid));
            auto ben = makeApp(benData.path(), QStringLiteral("ben"), loginOf(benJid));
            QVERIFY(settle([&] { return ann->controller()->everConnected(); }, 30000));
            QVERIFY(settle([&] { return ben->controller()->everConnected(); }, 30000));
            // Nothing stored yet: each starts from the empty presence once it has looked.
            QVERIFY(presenceIs(*ann, StoredPresence::empty()));
            QVERIFY(presenceIs(*ben, StoredPresence::empty()));
            // ben first: the last one to choose used to be the status of both.
            ben->controller()->bloc()->dispatch(
                SetOwnPresence {away.standardId, away.xStatus, away.birthday, away.xstatusId,
                                away.xstatusDesc});
            QVERIFY(presenceIs(*ben, away));
            // Chosen after ben's, so with one shared entry ben would come back with lunch. The
            // checks after the restart would then fail for him.
            ann->controller()->bloc()->dispatch(
                SetOwnPresence {lunch.standardId, lunch.xStatus, lunch.birthday, lunch.xstatusId,
                                lunch.xstatusDesc});
            QVERIFY(presenceIs(*ann, lunch));
            // The saves run on their own; both are in the keyring before the windows go.
            const auto saved = [](const QString &service, const QString &jid) {
                // The stored text must contain the account's address, because an entry names its
                // owner. An older entry without a name therefore does not count as saved.
                return settle(
                    [&] {
                        const auto v = waitTask(KeychainSecretStore(service).read(
                            PresenceStore::kEntryKey));
                        return v && v->contains(jid);
                    },
                    10000);
            };
            QVERIFY(saved(base + QStringLiteral("/ann"), annJid));
            QVERIFY(saved(base + QStringLiteral("/ben"), benJid));
        }
        // The stores are let go some time after the windows are gone, and the second pair could
        // not open them before that.
        QVERIFY(storeReleased(annData.path(), annJid));
        QVERIFY(storeReleased(benData.path(), benJid));
        // Same folder, profile and account as before, so the status can only come from what was
        // stored. The check below expects lunch for ann and away for ben.
        auto ann = makeApp(annData.path(), QStringLiteral("ann"), loginOf(annJid));
        auto ben = makeApp(benData.path(), QStringLiteral("ben"), loginOf(benJid));
        QVERIFY2(presenceIs(*ann, lunch), qPrintable(describePresence(*ann)));
        QVERIFY2(presenceIs(*ben, away), qPrintable(describePresence(*ben)));
        // Started while the keyring already holds the entries of ann and ben; a new profile with a
        // new account must not pick up either.
        auto fresh = makeApp(freshData.path(), QStringLiteral("fresh"), loginOf(newJid));
        QVERIFY2(presenceIs(*fresh, StoredPresence::empty()), qPrintable(describePresence(*fresh)));
    }

    // A presence stored before entries named their account is taken only by a login from the
    // stored credentials, which is whose it was.
    void unownedPresenceBelongsToTheStoredLogin_data()
    {
        // Both rows use the same unowned entry and differ only in where the login comes from. The
        // column names must match the QFETCH calls.
        QTest::addColumn<bool>("storedLogin");
        QTest::addColumn<bool>("taken");
        QTest::newRow("login from the stored credentials") << true << true;
        QTest::newRow("login given at start") << false << false;
    }

    void unownedPresenceBelongsToTheStoredLogin()
    {
        QFETCH(bool, storedLogin);
        QFETCH(bool, taken);
        const QString jid = m_server.createUser(QStringLiteral("pu"));
        KeychainSecretStore keychain;
        // The JSON has no account in it. It is written under the default service, which is also
        // the one a window with an empty profile reads.
        waitTask(keychain.write(PresenceStore::kEntryKey,
                                QStringLiteral(R"({"standardId":"dnd","xStatus":"Busy day"})")));
        // init() has already emptied the login store, so in the second row there really is no
        // stored login.
        if (storedLogin)
            waitTask(CredentialStore(std::make_shared<KeychainSecretStore>()).save(loginOf(jid)));
        TempDir data;
        // Without a login the window has to find the one just saved; otherwise it gets the same
        // account handed in directly. The account is the same, so only the origin of the login can
        // make the difference.
        auto app = makeApp(data.path(), QString(),
                           storedLogin ? std::nullopt : std::optional(loginOf(jid)));
        QVERIFY(settle([&] { return app->controller()->everConnected(); }, 30000));
        // Stored login: the entry is taken and shows as dnd with "Busy day". Login given at start:
        // the entry belongs to nobody known, so the presence stays empty.
        const StoredPresence expected = taken
            ? StoredPresence(QStringLiteral("dnd"), QStringLiteral("Busy day"))
            : StoredPresence::empty();
        QVERIFY2(presenceIs(*app, expected), qPrintable(describePresence(*app)));
        // The window goes first, so that it is no longer there to write a status after the entry
        // has been removed.
        app.reset();
        clearPresenceEntries({KeychainSecretStore::kDefaultService});
    }

    void photoFileAndVoiceReachThePeer()
    {
        const QString aliceJid = m_server.createUser(QStringLiteral("ra"));
        const QString bobJid = m_server.createUser(QStringLiteral("rb"));
        TempDir aliceData, bobData, files;
        auto alice = makeApp(
            aliceData.path(), QStringLiteral("alice"),
            StoredCredentials(aliceJid, ProsodyFixture::passwordFor(aliceJid), m_server.domain()));
        auto bob = makeApp(
            bobData.path(), QStringLiteral("bob"),
            StoredCredentials(bobJid, ProsodyFixture::passwordFor(bobJid), m_server.domain()));
        QVERIFY(signedIn(*alice));
        QVERIFY(signedIn(*bob));
        // Both dialogs must be closed before the composer is used, since a modal over the window
        // would take the Return key.
        QVERIFY(dismissRecovery(*alice));
        QVERIFY(dismissRecovery(*bob));
        AppController *a = alice->controller();
        AppController *b = bob->controller();

        a->bloc()->dispatch(CreateChat {bareJid(bobJid), std::nullopt, std::nullopt, std::nullopt});
        QVERIFY(settle([&] { return a->bloc()->state().activeChatJid == bareJid(bobJid); }));
        // Bob opens the chat as well, so that his window shows the arriving rows in the picture at
        // the end.
        b->bloc()->dispatch(
            CreateChat {bareJid(aliceJid), std::nullopt, std::nullopt, std::nullopt});
        QVERIFY(settle([&] { return b->bloc()->state().activeChatJid == bareJid(aliceJid); }));

        // A photo and a file staged in the composer and sent with Enter, as a user sends them,
        // and a recorded voice message as the recorder hands it over.
        const QByteArray photo = png(QColor(0x2a, 0x9d, 0x8f), 64, 48);
        // The line has 23 bytes, so 40 of them make a file of 920 bytes.
        const QByteArray document = QByteArray("minutes of the meeting\n").repeated(40);
        // The length is given because the bytes start with zeros, and a plain C string would end
        // at the first one. The literal is split because the hex escape would otherwise take in
        // the letter f that follows. Repeated 64 times, the 12 bytes give 768.
        const QByteArray voice = QByteArray("\x00\x00\x00\x18"
                                            "ftypM4A ",
                                            12)
                                     .repeated(64);
        // The file names matter: they come back as the last part of the links, and the received
        // files are matched by them.
        const QString photoPath = writeFile(files, QStringLiteral("harbour.png"), photo);
        const QString documentPath = writeFile(files, QStringLiteral("minutes.txt"), document);
        const QString voicePath = writeFile(files, QStringLiteral("voice-note.m4a"), voice);
        QVERIFY(!photoPath.isEmpty() && !documentPath.isEmpty() && !voicePath.isEmpty());

        // Bob's window was made last and asked to be the active one, so alice's has to be brought
        // back before keys are sent to it.
        alice->activateWindow();
        QVERIFY(settle([&] { return composerOf(*alice) != nullptr; }));
        // The files go one at a time, each with its own Return, so they become two messages. The
        // short pauses let the composer take in the file before the key, and finish the send
        // before the next file is staged.
        for (const QString &path : {photoPath, documentPath}) {
            composerOf(*alice)->stage({QUrl::fromLocalFile(path)});
            spin(300);
            QTest::keyClick(alice->windowHandle(), Qt::Key_Return);
            spin(300);
        }
        a->bloc()->dispatch(SendVoiceMessage {voicePath});

        // Bob gets all three, each a link to the file share holding the very bytes sent.
        const QHash<QString, QByteArray> sent {{QStringLiteral("harbour.png"), photo},
                                               {QStringLiteral("minutes.txt"), document},
                                               {QStringLiteral("voice-note.m4a"), voice}};
        QList<ChatMessage> received;
        // Called again on each poll, so the list is emptied first; otherwise the same rows would
        // add up to three by repetition.
        const auto arrived = [&] {
            received.clear();
            for (const ChatMessage &m : waitTask(b->database()->getMessages(bareJid(aliceJid), 20)))
                if (m.attachmentUrl)
                    received << m;
            return received.size() >= 3;
        };
        // Text for failed checks: delivery status and link of each of alice's rows, for example "2
        // -" for a row without a link. It shows whether the trouble lay in the upload or on the
        // way to Bob.
        const auto ownRows = [&] {
            QStringList out;
            for (const ChatMessage &m : waitTask(a->database()->getMessages(bareJid(bobJid), 20)))
                out << QStringLiteral("%1 %2")
                           .arg(m.deliveryStatus)
                           .arg(m.attachmentUrl.value_or(QStringLiteral("-")));
            return out.join(QStringLiteral(", "));
        };
        QVERIFY2(settle(arrived, 60000), qPrintable(ownRows()));
        // The wait accepts three or more; this exact check is what catches a file that was
        // delivered twice.
        QCOMPARE(received.size(), 3);
        QNetworkAccessManager network;
        QSet<QString> kinds;
        for (const ChatMessage &m : std::as_const(received)) {
            const QUrl url(*m.attachmentUrl);
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            // The link must lead to the test server's own HTTPS port.
            QCOMPARE(url.port(), m_server.httpsPort());
            const QString name = url.fileName();
            QVERIFY2(sent.contains(name), qPrintable(name));
            // Downloads the file from its link and compares all bytes with what was sent, so a cut
            // or changed upload fails here.
            QCOMPARE(waitTask(httpGet(network, url)), sent.value(name));
            kinds.insert(name);
        }
        // Three messages could still be the same file three times; three different names rule that
        // out.
        QCOMPARE(kinds.size(), 3);
        // None of alice's rows is left failed.
        for (const ChatMessage &m : waitTask(a->database()->getMessages(bareJid(bobJid), 20)))
            QVERIFY2(m.deliveryStatus != 3, qPrintable(ownRows()));

        // Time for both chats to show the media before the pictures are taken.
        spin(600);
        const QString screens = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(screens));
        QVERIFY(alice->grab().save(screens + QStringLiteral("/app-run-media-alice-1100x800.png")));
        QVERIFY(bob->grab().save(screens + QStringLiteral("/app-run-media-bob-1100x800.png")));
    }

    // A link to the run's own server: on both sides the card's placeholder settles, into the
    // card or into the plain link, within the fetch's limit, and stays settled.
    void linkCardsSettleOnBothSides()
    {
        const QString aliceJid = m_server.createUser(QStringLiteral("la"));
        const QString bobJid = m_server.createUser(QStringLiteral("lb"));
        TempDir aliceData, bobData;
        auto alice = makeApp(
            aliceData.path(), QStringLiteral("alice"),
            StoredCredentials(aliceJid, ProsodyFixture::passwordFor(aliceJid), m_server.domain()));
        auto bob = makeApp(
            bobData.path(), QStringLiteral("bob"),
            StoredCredentials(bobJid, ProsodyFixture::passwordFor(bobJid), m_server.domain()));
        QVERIFY(signedIn(*alice));
        QVERIFY(signedIn(*bob));
        QVERIFY(dismissRecovery(*alice));
        QVERIFY(dismissRecovery(*bob));
        AppController *a = alice->controller();
        AppController *b = bob->controller();
        a->bloc()->dispatch(CreateChat {bareJid(bobJid), std::nullopt, std::nullopt, std::nullopt});
        // The chat must be open before the send, because the checks below look only at message
        // bodies that are visible.
        QVERIFY(settle([&] { return a->bloc()->state().activeChatJid == bareJid(bobJid); }));
        b->bloc()->dispatch(
            CreateChat {bareJid(aliceJid), std::nullopt, std::nullopt, std::nullopt});
        QVERIFY(settle([&] { return b->bloc()->state().activeChatJid == bareJid(aliceJid); }));

        // A page on the test server itself, so the preview needs no other network and its
        // certificate is covered by the trust installed at the start.
        const QString link = QStringLiteral("https://localhost:%1/").arg(m_server.httpsPort());
        const QString text = QStringLiteral("the server is at ") + link;
        a->bloc()->dispatch(SendMessage {text, bareJid(bobJid)});
        // Finds the widgets anew on each call and keeps none, because the chat may replace them as
        // the message changes. The visible ones are matched by the full text.
        const auto bodies = [&](MorvexApp &app) {
            QList<UlvoMessageBody *> out;
            for (UlvoMessageBody *body : app.findChildren<UlvoMessageBody *>())
                if (body->isVisible() && body->inputs().text == text)
                    out << body;
            return out;
        };
        // The check for an empty list is needed, as none_of is true for no elements and a message
        // not yet shown would count as settled.
        const auto settled = [&](MorvexApp &app) {
            const QList<UlvoMessageBody *> shown = bodies(app);
            return !shown.isEmpty() &&
                std::none_of(shown.begin(), shown.end(),
                             [](UlvoMessageBody *body) { return body->showsPlaceholder(); });
        };
        QVERIFY(settle([&] { return !bodies(*alice).isEmpty(); }, 10000));
        // Alice sees her own message after a short wait, while on Bob's side it has to be
        // encrypted, sent and decrypted first, so the limit is longer.
        QVERIFY(settle([&] { return !bodies(*bob).isEmpty(); }, 60000));
        // The fetch's own limit is 8 s; a card or the plain link well within a few more.
        const auto describe = [&](MorvexApp &app) {
            // Text for failed checks, with flags printed as 0 or 1. For example, "fetch 1 loading
            // 1 dropped 0 card 0 visible 1" is a body on the screen whose fetch has begun and not
            // ended.
            QStringList out;
            for (UlvoMessageBody *body : bodies(app))
                out << QStringLiteral("fetch %1 loading %2 dropped %3 card %4 visible %5")
                           .arg(body->preview().fetchStarted())
                           .arg(body->preview().loading())
                           .arg(body->preview().dropped())
                           .arg(body->card() != nullptr)
                           .arg(!body->visibleRegion().isEmpty());
            return out.join(QStringLiteral("; "));
        };
        // The limit of 12 s leaves 4 s beyond the fetch's own.
        QVERIFY2(settle([&] { return settled(*alice); }, 12000), qPrintable(describe(*alice)));
        QVERIFY2(settle([&] { return settled(*bob); }, 12000), qPrintable(describe(*bob)));
        // Checked a second time after a pause, because a redraw or a new fetch could bring the
        // placeholder back after it had settled once.
        spin(1000);
        QVERIFY(settled(*alice));
        QVERIFY(settled(*bob));
        const QString screens = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(screens));
        QVERIFY(alice->grab().save(screens + QStringLiteral("/app-run-link-alice-1100x800.png")));
        QVERIFY(bob->grab().save(screens + QStringLiteral("/app-run-link-bob-1100x800.png")));
    }
};

// The windows need the QApplication that this main function makes; the moc include after it
// supplies the code for the class's slots.
QTEST_MAIN(TestAppRunSettings)
#include "tst_app_run_settings.moc"
