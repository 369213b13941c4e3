// The contact list over a seeded store: the tree expanded and folded, the new-chat dialog with
// matches and without, the footer while connecting and after a failure, the status menu and the
// extended-status picker.

#include "screen_registry.h"

#include "chat_fixture.h"
#include "presentation/roster/roster_host.h"
#include "presentation/roster/ulvo_new_chat_dialog.h"
#include "presentation/widgets/ulvo_modal.h"
#include "wait_task.h"

#include <QDateTime>
#include <QLineEdit>

namespace morvex::screens {

namespace {

using test::ChatFixture;
using test::ChatSeed;
using test::RosterHost;

// Draws the contact list over a store filled with known chats. seededRoster adds its sessions to
// the fixture's store, then creates the bloc and opens a chat; rosterScreen puts a RosterHost on
// top and returns it beside its Screen as a Built. The registered screens then fold groups, set
// connection flags or add an afterShow that opens a menu or dialog. Flags are set before
// rebuild(), which brings them into the view. The fixture stays in the Screen's keep because the
// host works on its bloc.
const QList<QSize> &rosterSizes()
{
    static const QList<QSize> sizes {QSize(1280, 800), QSize(900, 800), QSize(390, 844)};
    return sizes;
}

struct RosterKeep {
    std::unique_ptr<ChatFixture> fx;
};

// Builds a session from the values the list shows. The time is in milliseconds since the epoch.
ChatSession extra(const QString &jid, const QString &name, qint64 at, bool online, qint64 unread,
                  const QString &last, bool fromMe)
{
    ChatSession s;
    s.remoteJid = jid;
    s.displayName = name;
    s.lastActivityAt = at;
    s.isOnline = online;
    s.unreadCount = unread;
    s.lastMessage = last;
    s.lastMessageFromMe = fromMe;
    // An offline contact keeps the default status.
    if (online)
        s.standardId = QStringLiteral("online");
    return s;
}

// The seed plus a typing friend, an offline friend with an extended status, a chat with 250
// unread and a read group; alice's chat open.
std::unique_ptr<ChatFixture> seededRoster()
{
    const qint64 minute = 60'000;
    // The base time lies three minutes back, so Erin's message, eight minutes before it, is eleven
    // minutes old when the picture is made.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() - 3 * minute;
    ChatFixture::Options o;
    o.now = now;
    // The bloc is held back until the extra sessions are in the store; it is created further down.
    o.createBloc = false;
    auto fx = std::make_unique<ChatFixture>(o);
    QList<ChatSession> more;
    {
        ChatSession s = extra(QStringLiteral("erin@morvex.test"), QStringLiteral("Erin Walsh"),
                              now - 8 * minute, true, 0, QStringLiteral("See you at six"), true);
        // Marks the contact as typing, next to a last message that is still set.
        s.chatState = QStringLiteral("composing");
        more << s;
    }
    {
        // 26 hours before the base time, so this chat always falls on an earlier day than today.
        ChatSession s = extra(QStringLiteral("frank@morvex.test"), QStringLiteral("Frank Ortega"),
                              now - 26 * 60 * minute, false, 0,
                              QStringLiteral("The photos from the trip are up"), false);
        s.xstatusId = QStringLiteral("status_012");
        s.statusText = QStringLiteral("On the road");
        more << s;
    }
    // A three-digit unread count, to see how the row deals with a wide number.
    more << extra(QStringLiteral("news@morvex.test"), QStringLiteral("Office news"),
                  now - 15 * minute, true, 250, QStringLiteral("Lunch menu for Thursday"), false);
    {
        ChatSession g = extra(QStringLiteral("books@conference.morvex.test"),
                              QStringLiteral("Book club"), now - 3 * 24 * 60 * minute, false, 0,
                              QStringLiteral("Next: the lighthouse one"), false);
        g.standardId.reset();
        g.groupSubject = QStringLiteral("March reading");
        more << g;
    }
    // Each write is waited for, so the store is complete before the bloc is created over it.
    for (ChatSession &s : more)
        test::waitTask(fx->db().upsertSession(s));
    // The order matters: create the bloc, wait until it has its sessions, and then open a chat
    // from among them.
    fx->createBloc();
    fx->waitForSessions();
    fx->open(ChatSeed::alice());
    return fx;
}

// Carries the host with its own type, since the Screen knows it as a plain widget and callers need
// its members.
struct Built {
    Screen screen;
    RosterHost *host = nullptr;
};

Built rosterScreen(const ScreenEnv &env)
{
    auto keep = std::make_shared<RosterKeep>();
    keep->fx = seededRoster();
    RosterHost::Options options;
    options.prefsDir = env.dataDir;
    // Of the sizes above, 390 is embedded, while 900 and 1280 are not.
    options.embedded = env.size.width() < 768;
    auto *host = new RosterHost(&keep->fx->bloc(), options);
    host->rebuild();
    Built b;
    b.host = host;
    b.screen.widget = host;
    // Keeps the fixture alive past the host, which was given a pointer to the fixture's bloc.
    b.screen.keep = keep;
    return b;
}

// Opens or folds every group of the tree.
void foldAll(RosterHost *host, bool collapsed)
{
    for (const char *id : {"unread", "friends", "groups"}) {
        const QString key = QString::fromLatin1(id);
        // Toggles a group when its state differs from the wanted one, so a second call changes
        // nothing. A group missing from the map counts as open.
        if (host->collapse().value(key, false) != collapsed)
            host->toggle(key);
    }
}

// Opens the new-chat dialog over the roster with a search whose answer is fixed by matches; the
// typed text starts the search but does not affect what it returns.
Screen newChatScreen(const ScreenEnv &env, bool matches)
{
    Built b = rosterScreen(env);
    const UlvoUserSearch search = [matches](QString) -> QCoro::Task<QList<SearchResult>> {
        QList<SearchResult> out;
        if (matches) {
            out.append({QStringLiteral("bob@morvex.test"), QStringLiteral("Bob Stone")});
            out.append({QStringLiteral("bobby@morvex.test"), QStringLiteral("Bobby Tables")});
            // A result without a display name, to show a row that has just the address.
            out.append({QStringLiteral("boris@morvex.test"), QString()});
        }
        co_return out;
    };
    // Shared between the two callbacks: afterShow stores the dialog here and ready reads it. The
    // QPointer turns null if the dialog is deleted.
    auto dialog = std::make_shared<QPointer<UlvoNewChatDialog>>();
    b.screen.afterShow = [search, dialog, matches](QWidget *w) {
        UlvoModalOverlay *overlay = openUlvoNewChatDialog(w, search);
        *dialog = overlay->findChild<UlvoNewChatDialog *>();
        if (*dialog)
            (*dialog)->field()->setText(matches ? QStringLiteral("bo") : QStringLiteral("zed"));
    };
    b.screen.ready = [dialog, matches] {
        if (!*dialog)
            return false;
        // Not loading is also true before the search has begun, so the expected outcome is checked
        // as well.
        return !(*dialog)->loading() &&
            (matches ? !(*dialog)->results().isEmpty() : (*dialog)->showsNoMatches());
    };
    return b.screen;
}

} // namespace

MORVEX_SCREEN("roster-expanded", rosterSizes(), [](const ScreenEnv &env) {
    Built b = rosterScreen(env);
    // Groups are folded before the window is shown, so no afterShow is needed.
    foldAll(b.host, false);
    return b.screen;
});

MORVEX_SCREEN("roster-collapsed", rosterSizes(), [](const ScreenEnv &env) {
    Built b = rosterScreen(env);
    foldAll(b.host, true);
    return b.screen;
});

MORVEX_SCREEN("roster-new-chat-results", rosterSizes(),
              [](const ScreenEnv &env) { return newChatScreen(env, true); });

MORVEX_SCREEN("roster-new-chat-no-match", rosterSizes(),
              [](const ScreenEnv &env) { return newChatScreen(env, false); });

MORVEX_SCREEN("roster-footer-connecting", rosterSizes(), [](const ScreenEnv &env) {
    Built b = rosterScreen(env);
    b.host->connecting = true;
    // Setting the member alone does not refresh the footer; the rebuild picks it up.
    b.host->rebuild();
    return b.screen;
});

MORVEX_SCREEN("roster-footer-retry", rosterSizes(), [](const ScreenEnv &env) {
    Built b = rosterScreen(env);
    b.host->connectError = QStringLiteral("Connection refused");
    b.host->rebuild();
    return b.screen;
});

MORVEX_SCREEN("roster-footer-store-blocked", rosterSizes(), [](const ScreenEnv &env) {
    Built b = rosterScreen(env);
    // Set together with connecting, so the picture shows the footer when both conditions hold at
    // once.
    b.host->storeBlocked = true;
    b.host->connecting = true;
    b.host->rebuild();
    return b.screen;
});

MORVEX_SCREEN("roster-status-menu", rosterSizes(), [](const ScreenEnv &env) {
    Built b = rosterScreen(env);
    RosterHost *host = b.host;
    // Opened after showing, when the footer has its place in the window. The captured host is the
    // screen's own widget and lives until the picture is taken.
    b.screen.afterShow = [host](QWidget *) { host->panel()->footer()->showStandardStatusPicker(); };
    return b.screen;
});

MORVEX_SCREEN("roster-xstatus-picker", rosterSizes(), [](const ScreenEnv &env) {
    Built b = rosterScreen(env);
    RosterHost *host = b.host;
    b.screen.afterShow = [host](QWidget *) { host->panel()->footer()->showXStatusPicker(); };
    return b.screen;
});

} // namespace morvex::screens
