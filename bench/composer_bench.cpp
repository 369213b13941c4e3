// Typing and sending in a 20,000-message chat, offscreen: the time from a key press to the
// painted character in the composer, and from Enter to the painted new row of the chat.
//
//   composer_bench [--messages N] [--keys N] [--sends N] [--json FILE]

#include "../tests/presentation/composer/composer_test_support.h"
#include "../tests/presentation/composer/composer_window.h"
#include "chat_fixture.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace morvex;
using namespace morvex::test;

namespace {

// Counts paint events of a widget.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(QWidget *w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Stats {
    double median = 0;
    double p95 = 0;
};

Stats stats(QList<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.isEmpty())
        return {};
    return {v[v.size() / 2], v[std::min<qsizetype>(v.size() - 1, qsizetype(v.size() * 0.95))]};
}

// Runs the loop until the probe has counted a paint after `before`, at most timeoutMs.
bool waitPaint(QWidget *top, PaintProbe &probe, int before, int timeoutMs = 2000)
{
    QElapsedTimer t;
    t.start();
    while (probe.paints == before && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        top->repaint(); // offscreen: a repaint is the frame
    }
    return probe.paints > before;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"messages", "Messages in the open chat.", "n", "20000"});
    parser.addOption({"keys", "Keystrokes to time.", "n", "200"});
    parser.addOption({"sends", "Sends to time.", "n", "30"});
    parser.addOption({"json", "Write the figures here.", "file"});
    parser.process(app);

    ChatFixture::Options fo;
    fo.historySize = parser.value("messages").toInt();
    ChatFixture fx(fo);
    if (!fx.waitForSessions(60000) || !fx.open(ChatSeed::alice(), 60000)) {
        std::fprintf(stderr, "composer_bench: the chat did not open\n");
        return 1;
    }
    RecordingPort port(&fx.bloc());
    port.mode = RecordingPort::SubmitMode::Detach; // the delivery is not timed
    ComposerWindow window(&port, &fx.bloc());
    window.resize(1280, 800);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    window.activateWindow();
    window.composer->field()->setFocus();
    QCoreApplication::processEvents();

    // Keystroke to painted character.
    PaintProbe fieldProbe(window.composer->field()->viewport());
    QList<double> keys;
    const int keyCount = parser.value("keys").toInt();
    for (int i = 0; i < keyCount; ++i) {
        const char ch = char('a' + i % 26);
        const int before = fieldProbe.paints;
        QElapsedTimer t;
        t.start();
        QTest::keyClick(window.windowHandle(), ch);
        if (!waitPaint(&window, fieldProbe, before))
            break;
        keys << t.nsecsElapsed() / 1e6;
        if (i % 40 == 39)
            window.composer->field()->clear();
    }
    window.composer->field()->clear();

    // Enter to the new row: here the chat state holds the stored message and the window
    // repaints; the message list paints its rows from that state.
    QList<double> sends;
    const int sendCount = parser.value("sends").toInt();
    for (int i = 0; i < sendCount; ++i) {
        const QString text = QStringLiteral("bench %1").arg(i);
        window.composer->field()->setPlainText(text);
        QElapsedTimer t;
        t.start();
        QTest::keyClick(window.windowHandle(), Qt::Key_Return);
        QElapsedTimer guard;
        guard.start();
        bool seen = false;
        while (!seen && guard.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto &msgs = fx.state().activeMessages;
            seen = !msgs.isEmpty() && msgs.first()->body == text;
        }
        if (!seen)
            break;
        window.repaint();
        sends << t.nsecsElapsed() / 1e6;
        for (QElapsedTimer w; w.isValid() ? w.elapsed() < 20000 : (w.start(), true);) {
            if (!window.composer->sending())
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    const Stats k = stats(keys);
    const Stats s = stats(sends);
    std::printf("keystroke to painted character: median %.2f ms, p95 %.2f ms (goal <= 8 ms), "
                "%lld samples\n",
                k.median, k.p95, qlonglong(keys.size()));
    std::printf("Enter to the stored new row, repainted: median %.2f ms, p95 %.2f ms (goal <= "
                "50 ms), %lld samples\n",
                s.median, s.p95, qlonglong(sends.size()));
    if (parser.isSet("json")) {
        QJsonObject o {{"messages", fo.historySize},
                       {"keystrokeMedianMs", k.median},
                       {"keystrokeP95Ms", k.p95},
                       {"sendMedianMs", s.median},
                       {"sendP95Ms", s.p95}};
        QFile f(parser.value("json"));
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(o).toJson());
    }
    return keys.isEmpty() || sends.isEmpty() ? 1 : 0;
}
