// A 200,000-character message from a peer in the open chat of the signed-in window (the shell
// over a seeded store, offscreen). The stall probe watches the UI thread while:
//   arrival    the message is stored and its row is drawn in the open chat;
//   keys       keys are typed into the composer below it (each key's time to its painted echo
//              is reported too);
//   scroll     the list is scrolled across the message and back;
//   reader     "Show more" opens the whole text (reader_open), which is then read to its end a
//              page at a time (reader_pages).
// Each phase reports the longest stall and the longest stretch of the thread's own CPU time
// between two turns. Goal: every stall at most 16 ms.
//
//   long_message_bench [--chars N] [--keys N] [--width W] [--height H] [--json FILE] [--check]

#include "bench_figures.h"
#include "chat_fixture.h"
#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat/rows/ulvo_text_reader.h"
#include "presentation/composer/ulvo_composer.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/theme/motion.h"
#include "stall_probe.h"
#include "temp_dir.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace morvex;
using namespace morvex::test;
using morvex::bench::StallProbe;

namespace {

// Runs the event loop as the program's would (QTest::qWait sleeps between its passes).
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

template<typename Pred> bool spinUntil(Pred pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        spin(5);
    }
    return true;
}

class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget *w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Figures : BenchFigures {
    void phase(const char *name, StallProbe &probe) { probe.report(*this, name); }
};

QString longBody(int chars)
{
    const QString words = QStringLiteral(
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor. ");
    QString body;
    body.reserve(chars + words.size());
    while (body.size() < chars)
        body += words;
    body.truncate(chars);
    return body;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int chars = 200'000;
    int keys = 30;
    int width = 1280;
    int height = 800;
    QString jsonFile;
    bool check = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--chars" && i + 1 < args.size())
            chars = args[++i].toInt();
        else if (args[i] == u"--keys" && i + 1 < args.size())
            keys = args[++i].toInt();
        else if (args[i] == u"--width" && i + 1 < args.size())
            width = args[++i].toInt();
        else if (args[i] == u"--height" && i + 1 < args.size())
            height = args[++i].toInt();
        else if (args[i] == u"--json" && i + 1 < args.size())
            jsonFile = args[++i];
        else if (args[i] == u"--check")
            check = true;
        else {
            std::fprintf(stderr,
                         "usage: long_message_bench [--chars N] [--keys N] [--width W] "
                         "[--height H] [--json FILE] [--check]\n");
            return 2;
        }
    }
    // Motion as the program runs it by default.
    Motion::setReducedSetting(false);
    AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("en")));

    ChatFixture fx;
    TempDir prefs;
    if (!fx.waitForSessions(20000)) {
        std::fprintf(stderr, "long_message_bench: no conversations\n");
        return 1;
    }
    AdaptiveChatShellInputs in;
    in.dataDir = prefs.path();
    in.languagePref = QStringLiteral("en");
    AdaptiveChatShellDeps deps;
    deps.bloc = &fx.bloc();
    deps.defaultHost = QStringLiteral("morvex.test");
    deps.adminProbe = []() -> QCoro::Task<bool> { co_return false; };
    // The program's own header, composer and panels.
    deps.chatPaneSlots = standardChatPaneSlots(&fx.bloc());
    AdaptiveChatShell shell(in, std::move(deps));
    shell.resize(width, height);
    shell.show();
    (void)QTest::qWaitForWindowExposed(&shell);
    if (!fx.open(ChatSeed::alice(), 20000)) {
        std::fprintf(stderr, "long_message_bench: the chat did not open\n");
        return 1;
    }
    spin(500);
    auto *list = shell.findChild<UlvoChatMessageList *>();
    auto *field = shell.findChild<ComposerEdit *>();
    if (!list || !field) {
        std::fprintf(stderr, "long_message_bench: no message list or composer\n");
        return 1;
    }

    std::printf("%-30s %10s %10s\n", "figure", "value", "goal");
    Figures out;
    out.load("start");
    out.json.insert(QStringLiteral("chars"), chars);
    StallProbe probe;
    probe.start();
    spin(500);
    out.add("idle_max_stall_ms", probe.stop());

    // Arrival: stored as the service stores a received message, then drawn.
    QElapsedTimer t;
    probe.start();
    t.start();
    const ChatMessage stored = fx.store(ChatFixture::incoming(
        ChatSeed::alice(), QStringLiteral("long-1"), fx.options().now + 60'000, longBody(chars)));
    const bool drawn = spinUntil(
        [&] {
            for (const UlvoMessageRow *r : list->findChildren<UlvoMessageRow *>())
                if (r->isVisible() && r->inputs().message &&
                    r->inputs().message->localId == stored.localId)
                    return true;
            return false;
        },
        60'000);
    out.add("arrival_to_row_ms", double(t.nsecsElapsed()) / 1e6);
    spin(500);
    out.phase("arrival", probe);
    if (!drawn) {
        std::fprintf(stderr, "long_message_bench: the message was not drawn\n");
        return 1;
    }

    // Keys into the composer, each to its painted echo.
    shell.activateWindow();
    field->setFocus();
    spin(50);
    PaintCount fieldPaints(field->viewport());
    QList<double> echoes;
    probe.start();
    for (int i = 0; i < keys; ++i) {
        const int before = fieldPaints.paints;
        QElapsedTimer k;
        k.start();
        QTest::keyClick(shell.windowHandle(), char('a' + i % 26));
        spinUntil([&] { return fieldPaints.paints > before; }, 20'000);
        echoes << double(k.nsecsElapsed()) / 1e6;
        spin(10);
    }
    spin(200);
    out.phase("keys", probe);
    std::sort(echoes.begin(), echoes.end());
    out.add("key_echo_median_ms", echoes.isEmpty() ? 0 : echoes[echoes.size() / 2]);
    out.add("key_echo_max_ms", echoes.isEmpty() ? 0 : echoes.last());
    field->clear();

    // Scrolling across the message and back, a wheel notch per step.
    probe.start();
    for (int i = 0; i < 40; ++i) {
        list->userScrollBy(i < 20 ? 100 : -100);
        spin(8);
    }
    list->endUserScroll();
    spin(300);
    out.phase("scroll", probe);

    // The reader: "Show more" under the clamped text, until the whole text is in and read to
    // its end a page at a time.
    UlvoMessageBody *clamped = nullptr;
    for (UlvoMessageBody *body : list->findChildren<UlvoMessageBody *>())
        if (body->inputs().fullText)
            clamped = body;
    if (!clamped) {
        std::fprintf(stderr, "long_message_bench: no clamped body to open\n");
        return 1;
    }
    probe.start();
    t.start();
    clamped->openReader();
    auto *reader = shell.findChild<UlvoTextReaderView *>();
    const bool filled = reader && spinUntil([&] { return reader->filled(); }, 60'000);
    out.add("reader_filled_ms", double(t.nsecsElapsed()) / 1e6);
    spin(200);
    out.phase("reader_open", probe);
    probe.start();
    for (int i = 0; reader && i < 400; ++i) {
        reader->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        spin(8);
        if (reader->verticalScrollBar()->value() == reader->verticalScrollBar()->maximum())
            break;
    }
    spin(200);
    out.phase("reader_pages", probe);
    if (!filled) {
        std::fprintf(stderr, "long_message_bench: the reader did not take the whole text\n");
        return 1;
    }

    out.verdict();
    if (!jsonFile.isEmpty()) {
        QFile f(jsonFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QJsonDocument(out.json).toJson());
    }
    return check && !out.met ? 1 : 0;
}
