// A signed-in window with conversations switches its language the way the options window does:
// every text of the contact list, its footer and the open chat reads the new language at once,
// also on the way back to English.

#include "app/morvex_app.h"
#include "app_rig.h"
#include "build_paths.h"
#include "data/network/session/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "presentation/chat/ulvo_chat_pane.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/i18n/language_controller.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "presentation/roster/ulvo_conv_row.h"
#include "presentation/roster/ulvo_roster_footer.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/roster/ulvo_roster_tree.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/widgets/ulvo_modal.h"
#include "prosody_fixture.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QAbstractButton>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The texts of the contact list's tree, rows and footer and of the composer, as the Parts give
// them for each language.
struct Expected {
    // The order is fixed: the case reads entry i together with the i-th of its own group ids.
    QStringList groups; // unread, friends, groups
    // Stands before the last message when it is an own one, as in "You: hi".
    QString ownPrefix;
    QString offline;
    QString savedMessages;
    QString writeNote;
    QString away;
    // Joined with the away text to give the whole tooltip, for example "Status: Away".
    QString statusTooltipPrefix;
    QString xStatusNotSet;
    QString signOut;
    // Only the start of the composer's placeholder; what follows it is not compared.
    QString messagePrefix;
};

// Any code other than ru and uk gets the English texts. The values are assigned by position, so
// their order must follow the fields of Expected. They are written out here instead of being
// looked up in the program, so a wrong translation fails as well as a missing redraw.
Expected expectedFor(const QString &lang)
{
    if (lang == u"ru")
        return {{"Непрочитанные", "Друзья", "Группы"},
                "Вы: ",
                "не в сети",
                "Избранное",
                "Напишите заметку…",
                "Отошёл",
                "Статус: ",
                "X-статус: не установлен",
                "Выйти",
                "Сообщение для "};
    if (lang == u"uk")
        return {{"Непрочитані", "Друзі", "Групи"},
                "Ви: ",
                "офлайн",
                "Збережене",
                "Напишіть нотатку…",
                "Відійшов",
                "Статус: ",
                "X-статус: не встановлено",
                "Вийти",
                "Повідомлення для "};
    return {{"Unread", "Friends", "Groups"},
            "You: ",
            "offline",
            "Saved messages",
            "Write a note…",
            "Away",
            "Status: ",
            "X-status: not set",
            "Sign out",
            "Message "};
}

} // namespace

// One long case on one signed-in window: it first brings the window to rest with three kinds of
// conversation, then changes the language four times and compares the texts after each change.
class TestAppLanguagesLive : public QObject {
    Q_OBJECT
private:
    ProsodyFixture m_server;

private slots:
    void initTestCase()
    {
        if (!ProsodyFixture::available())
            QSKIP("needs the test server");
        m_server = ProsodyFixture::fromEnvironment();
        QVERIFY(addTestCaToDefaultSslConfiguration(m_server.caFile()));
    }

    // The rows are chosen for their different second lines: bob has an own message, carol has
    // none, and the account's own address is the notes chat.
    void everyTextFollowsTheLanguage()
    {
        const QString jid = m_server.createUser(QStringLiteral("lang"));
        const QString bob = bareJid(m_server.createUser(QStringLiteral("lb")));
        const QString carol = bareJid(m_server.createUser(QStringLiteral("lc")));
        TempDir data;
        AppControllerOptions o;
        o.dataDir = data.path();
        o.instanceProfile = QStringLiteral("lang");
        o.defaultDomain = m_server.domain();
        // This case hands in its own secret store, so a login kept from elsewhere cannot decide
        // which face the window starts with.
        o.secrets = std::make_shared<CountingSecretStore>();
        const QUrl endpoint = m_server.wssUrl();
        o.configureClient = [endpoint](xmpp::Client &c) { c.setEndpoint(endpoint); };
        auto app = std::make_unique<MorvexApp>(std::move(o));
        app->resize(960, 760);
        app->show();
        app->start();
        AppController *c = app->controller();
        QVERIFY(settle([&] { return c->face() == AppFace::Login; }, 20000));
        waitTask(c->onLogin(jid, ProsodyFixture::passwordFor(jid), m_server.domain()));
        QVERIFY(settle([&] { return c->everConnected() && app->shell(); }, 30000));
        QVERIFY(settle([&] { return app->recoveryDialog() != nullptr; }, 60000));
        auto *dialog = qobject_cast<RecoveryBackupDialog *>(app->recoveryDialog()->content());
        QVERIFY(dialog);
        // The dialog of a fresh account has to be closed first, as it would cover the window in
        // the pictures.
        QTest::mouseClick(dialog->savedButton(), Qt::LeftButton);
        QVERIFY(settle([&] { return app->recoveryDialog() == nullptr; }));

        // The own notes, a contact without messages, and an open chat with an own message.
        ChatBloc *bloc = c->bloc();
        // A chat with the account's own bare address is the notes chat, whose name and second line
        // are translated too.
        const QString own = bareJid(jid);
        bloc->dispatch(CreateChat {own, std::nullopt, std::nullopt, std::nullopt});
        bloc->dispatch(CreateChat {carol, std::nullopt, std::nullopt, std::nullopt});
        // Bob's chat is created last so that it ends up as the open one, which the wait below
        // confirms before the message is sent.
        bloc->dispatch(CreateChat {bob, std::nullopt, std::nullopt, std::nullopt});
        QVERIFY(settle([&] { return bloc->state().activeChatJid == bob; }, 10000));
        bloc->dispatch(SendMessage {QStringLiteral("hi"), bob});
        // Sets a status that the footer has to name in words, which gives its label and tooltip a
        // translated text to compare.
        bloc->dispatch(SetOwnPresence {QStringLiteral("away"), std::nullopt, false, std::nullopt,
                                       std::nullopt});
        UlvoRosterPanel *panel = app->shell()->rosterPanel();
        // All three rows must exist before the first comparison, and bob's must already carry the
        // message.
        QVERIFY(settle(
            [&] {
                const SessionPtr s = bloc->state().sessionFor(bob);
                return s && s->lastMessage == QStringLiteral("hi") && panel->rowFor(bob) &&
                    panel->rowFor(carol) && panel->rowFor(own);
            },
            15000));

        // Quiet: nothing but the language changes from here on, so nothing else redraws a text.
        QVERIFY(settle(
            [&] {
                // The message starts below status 1, and its later change would redraw bob's row.
                // Waiting for it here keeps such a redraw from hiding a row that does not follow
                // the language by itself. It is the only message in the chat, so first() is the
                // right one.
                const auto messages = waitTask(c->database()->getMessages(bob, 5));
                return !messages.isEmpty() && messages.first().deliveryStatus >= 1;
            },
            15000));
        // Lets late updates, such as presence, run out before the quiet part begins.
        spin(1500);

        const QString screens = besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(screens));
        int step = 0;
        // English comes twice: first as the starting point, then as the way back from Ukrainian.
        // The step number tells the two apart in failure texts and in picture names, 1-en and
        // 4-en.
        for (const QString lang : {"en", "ru", "uk", "en"}) {
            ++step;
            // The task is awaited, so the preference is set before the single turn of the event
            // loop that follows. A longer wait here would hide a text that changes only later.
            waitTask(c->language()->setPref(lang));
            // The change is posted: one turn of the event loop, nothing else has to happen.
            QCoreApplication::processEvents();
            const Expected e = expectedFor(lang);
            const QString where = QStringLiteral("step %1 (%2)").arg(step).arg(lang);

            UlvoRosterTree *tree = panel->tree();
            QVERIFY(tree);
            const QStringList ids {"unread", "friends", "groups"};
            for (int i = 0; i < ids.size(); ++i)
                QVERIFY2(tree->group(ids.at(i))->title() == e.groups.at(i),
                         qPrintable(where + ": " + tree->group(ids.at(i))->title()));

            // The row is looked up each time, since a pointer kept from before the change may no
            // longer be the row on show. A missing row becomes a readable text that fails the
            // comparison instead of a null access.
            const auto second = [&](const QString &peer) {
                UlvoConvRow *row = panel->rowFor(peer);
                return row ? row->model().secondLine : QStringLiteral("(no row)");
            };
            // In step 2, for example, this must read the Russian prefix followed by "hi": the
            // prefix changes and the message does not.
            QCOMPARE(second(bob), e.ownPrefix + QStringLiteral("hi"));
            QCOMPARE(second(carol), e.offline);
            QCOMPARE(panel->rowFor(own)->model().name, e.savedMessages);
            QCOMPARE(second(own), e.writeNote);
            // Unlike the other texts, the expected title comes from the program's own lookup. This
            // checks that the panel follows the language, not how the title is worded.
            QCOMPARE(panel->headerModel().title,
                     rosterPanelTitle(UlvoShellView::messages, lookupAppLocalizations(lang)));

            UlvoRosterFooter *footer = panel->footer();
            QCOMPARE(footer->model().statusLabel, e.away);
            QCOMPARE(footer->statusCard()->toolTip(), e.statusTooltipPrefix + e.away);
            QCOMPARE(footer->xStatusCard()->toolTip(), e.xStatusNotSet);
            QCOMPARE(footer->signOutCard()->toolTip(), e.signOut);

            // The open chat's composer.
            QPlainTextEdit *field = nullptr;
            // Hidden editors and those without a placeholder are passed over; if several remain,
            // the last one counts.
            for (QPlainTextEdit *f : app->shell()->chatPane()->findChildren<QPlainTextEdit *>())
                if (f->isVisible() && !f->placeholderText().isEmpty())
                    field = f;
            QVERIFY2(field, qPrintable(where));
            // Only the start is compared, because the placeholder goes on after the prefix.
            QVERIFY2(field->placeholderText().startsWith(e.messagePrefix),
                     qPrintable(where + ": " + field->placeholderText()));

            QVERIFY(app->grab().save(
                screens + QStringLiteral("/app-language-%1-%2-960x760.png").arg(step).arg(lang)));
        }
    }
};

// Makes the QApplication and runs the slots in their order. The moc output must follow the class
// it describes.
QTEST_MAIN(TestAppLanguagesLive)
#include "tst_app_languages_live.moc"
