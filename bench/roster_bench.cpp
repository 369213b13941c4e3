// Contact list benchmark: builds the roster panel over N conversations (the three-group tree) in
// a desktop-sized window and applies new messages one at a time (the conversation moves to the
// top of its group). Each step runs until the window has painted what changed, as it would in the
// program (the build: layout and the first full paint).
//
//   roster_bench [--conversations N] [--builds B] [--updates U] [--json FILE]
//
// Prints one JSON object (also written to FILE): p50/p95 of the build and of one update in
// milliseconds, and the resident memory before and after building the panels.

#include "bench_samples.h"
#include "domain/jid_helpers.h"
#include "presentation/roster/ulvo_roster_filter.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace morvex;

using namespace morvex::bench;

namespace {

qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

const QString kOwn = QStringLiteral("me@bench.test");

// A mix like a real account: a third online, some unread, one group in twenty, previews.
RosterSessionList makeSessions(int n, qint64 now)
{
    std::mt19937 rng(20260305);
    RosterSessionList list;
    list.reserve(n + 1);
    ChatSession own;
    own.remoteJid = kOwn;
    own.lastActivityAt = now;
    list.append(std::make_shared<const ChatSession>(own));
    for (int i = 0; i < n; ++i) {
        ChatSession s;
        s.remoteJid = i % 20 == 7 ? QStringLiteral("room%1@conference.bench.test").arg(i)
                                  : QStringLiteral("contact%1@bench.test").arg(i);
        s.displayName = QStringLiteral("Contact %1").arg(i);
        s.lastActivityAt = now - qint64(i) * 60'000;
        s.isOnline = rng() % 3 == 0;
        s.unreadCount = rng() % 9 == 0 ? qint64(rng() % 40) : 0;
        s.lastMessage = QStringLiteral("message number %1 about the release").arg(i);
        s.lastMessageFromMe = rng() % 2 == 0;
        if (s.isOnline && rng() % 4 == 0)
            s.standardId = QStringLiteral("away");
        list.append(std::make_shared<const ChatSession>(s));
    }
    return list;
}

RosterPanelInputs inputsFor(const RosterSessionList &sessions)
{
    RosterPanelInputs in;
    in.view = UlvoShellView::messages;
    in.sessions = filterRosterSessions(sessions, QString(), kOwn);
    in.treeCollapse = TreeCollapse::defaults();
    in.treeCollapse->set(QStringLiteral("groups"), false);
    in.onToggleTreeGroup = [](const QString &) {};
    in.onNewChat = [] {};
    in.onSignOut = [] {};
    in.onOpenPalette = [] {};
    return in;
}

struct Host {
    QWidget window;
    UlvoRosterPanel *panel = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Motion::setReducedSetting(true);
    ThemeController::instance().applyToApplication();

    int conversations = 2000;
    int builds = 30;
    int updates = 300;
    QString jsonPath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--conversations") && i + 1 < args.size())
            conversations = args[++i].toInt();
        else if (args[i] == QLatin1String("--builds") && i + 1 < args.size())
            builds = args[++i].toInt();
        else if (args[i] == QLatin1String("--updates") && i + 1 < args.size())
            updates = args[++i].toInt();
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            jsonPath = args[++i];
        else if (args[i] == QLatin1String("--help")) {
            std::printf("roster_bench [--conversations N] [--builds B] [--updates U] "
                        "[--json FILE]\n");
            return 0;
        }
    }

    const qint64 now = 1'772'706'000'000;
    RosterSessionList sessions = makeSessions(conversations, now);
    const qint64 rssBefore = rssKb();

    // Build: the panel from nothing to its first painted frame.
    Samples build;
    auto host = std::make_unique<Host>();
    for (int i = 0; i < builds; ++i) {
        host = std::make_unique<Host>();
        host->window.resize(1280, 800);
        auto *row = new QHBoxLayout(&host->window);
        row->setContentsMargins(0, 0, 0, 0);
        host->window.show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        host->panel = new UlvoRosterPanel(nullptr, inputsFor(sessions));
        row->addWidget(host->panel);
        row->addStretch(1);
        host->panel->show();
        host->window.layout()->activate();
        QCoreApplication::sendPostedEvents();
        host->window.repaint();
        build.add(elapsedMs(t));
        if (host->panel->tree()->column(QStringLiteral("friends"))->builtRows().isEmpty()) {
            std::fprintf(stderr, "roster_bench: the panel built no rows\n");
            return 1;
        }
    }
    const qint64 rssAfter = rssKb();

    // Scroll half way down so that the moved rows are not all in view.
    if (auto *area = host->panel->tree()->scrollArea())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();

    // Update: a message arrives in a random conversation; the shell filters and hands the list in.
    Samples update;
    std::mt19937 rng(7);
    for (int i = 0; i < updates; ++i) {
        const int k = 1 + int(rng() % (sessions.size() - 1));
        ChatSession s = *sessions.at(k);
        s.lastActivityAt = now + 1000 * (i + 1);
        s.lastMessage = QStringLiteral("new message %1").arg(i);
        s.lastMessageFromMe = false;
        s.unreadCount += 1;
        sessions.removeAt(k);
        sessions.insert(1, std::make_shared<const ChatSession>(s));
        QElapsedTimer t;
        t.start();
        RosterPanelInputs in = inputsFor(sessions);
        host->panel->setInputs(in);
        // Layout and the repaint of the changed parts, as the event loop does them.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        update.add(elapsedMs(t));
    }

    QJsonObject out {{"conversations", conversations},
                     {"build", build.json()},
                     {"update", update.json()},
                     {"rss_before_kb", rssBefore},
                     {"rss_after_builds_kb", rssAfter},
                     {"goal_build_ms", 100},
                     {"goal_update_ms", 8}};
    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    if (!jsonPath.isEmpty()) {
        QFile f(jsonPath);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(json);
    }
    return 0;
}
