// Animated smileys: a 1280 px chat column with 60 classic smileys in view, animated by the shared
// clock as in the program. Prints:
//   paint per tick     the UI thread's work that each tick causes (the tick itself and the
//                      repaint it asks for), median and p95, by the clock and by the thread's
//                      own CPU time;
//   full window        a repaint of the whole window at one tick (an expose), for comparison;
//   stall              the frame-rate probe over the ticks;
// and the decoded size of the whole classic set.
//
//   smiley_bench [--ticks N] [--json FILE] [--check]

#include "bench_figures.h"
#include "bench_samples.h"
#include "domain/smiley_catalog.h"
#include "presentation/chat/rows/inline_smileys.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/smileys/smiley_sheets.h"
#include "presentation/theme/ulvo_type.h"
#include "stall_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace morvex;
using namespace morvex::bench;

namespace {

// The time the UI thread spends delivering events, by the clock and by its own CPU time, summed
// since the last take().
class WorkApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *o, QEvent *e) override
    {
        if (depth_ > 0)
            return QApplication::notify(o, e);
        ++depth_;
        QElapsedTimer t;
        t.start();
        const qint64 cpu = StallProbe::threadCpuNs();
        const bool r = QApplication::notify(o, e);
        cpuNs_ += StallProbe::threadCpuNs() - cpu;
        wallNs_ += t.nsecsElapsed();
        --depth_;
        return r;
    }
    // (wall ms, CPU ms) since the last call.
    std::pair<double, double> take()
    {
        const std::pair<double, double> r {wallNs_ / 1e6, cpuNs_ / 1e6};
        wallNs_ = cpuNs_ = 0;
        return r;
    }

private:
    int depth_ = 0;
    qint64 wallNs_ = 0;
    qint64 cpuNs_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    WorkApp app(argc, argv);
    int ticks = 300;
    QString json;
    bool checkGoals = false; // --check: exit 1 when a goal is missed; else only report

    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--ticks") && i + 1 < args.size())
            ticks = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            json = args[++i];
        else if (args[i] == QLatin1String("--check"))
            checkGoals = true;
        else {
            std::printf("usage: smiley_bench [--ticks N] [--json FILE] [--check]\n");
            return 2;
        }
    }

    QWidget window;
    window.resize(1280, 800);
    auto *column = new QVBoxLayout(&window);
    TextStyle style = UlvoType::sansStyle();
    style.color = QColor(Qt::black);
    for (int row = 0; row < 12; ++row) {
        QString text = QStringLiteral("Row %1 ").arg(row);
        for (int k = 0; k < 5; ++k)
            text += QStringLiteral(":%1: word ").arg((row * 5 + k) % kClassicSmileyCount);
        column->addWidget(new InlineSmileys(text, 32, style, &window));
    }
    window.show();

    QElapsedTimer wait;
    wait.start();
    auto allLoaded = [] {
        for (int i = 0; i < kClassicSmileyCount; ++i)
            if (!SmileyAtlas::instance().loaded(i))
                return false;
        return true;
    };
    for (int i = 0; i < kClassicSmileyCount; ++i)
        SmileyAtlas::instance().request(i);
    while (!allLoaded() && wait.elapsed() < 10'000)
        app.processEvents();
    // The first frames with every sheet in.
    for (int i = 0; i < 10; ++i)
        app.processEvents();

    // The ticks as the program runs them: each tick's work is what the thread delivered from
    // that tick to the next one (nothing else runs here).
    Samples tickWall;
    Samples tickCpu;
    int seen = -1;
    auto phase = [&](const std::function<void()> &onTick) {
        seen = -1;
        QMetaObject::Connection c =
            QObject::connect(&SmileyClock::instance(), &SmileyClock::ticked, &window, [&] {
                if (onTick)
                    onTick();
                if (++seen >= ticks)
                    app.quit();
            });
        app.exec();
        QObject::disconnect(c);
    };
    {
        QMetaObject::Connection c =
            QObject::connect(&SmileyClock::instance(), &SmileyClock::ticked, &window, [&] {
                const auto [wall, cpu] = app.take();
                if (seen >= 0) { // the first span began before the first tick
                    tickWall.add(wall);
                    tickCpu.add(cpu);
                }
            });
        app.take();
        phase({});
        QObject::disconnect(c);
    }

    // A repaint of the whole window at each tick.
    Samples full;
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    phase([&] {
        QElapsedTimer t;
        t.start();
        window.render(&target);
        full.add(elapsedMs(t));
    });

    // The frame-rate probe over the ticks.
    StallProbe probe;
    probe.start();
    phase({});
    probe.stop();

    BenchFigures f;
    f.load("start");
    std::printf("%-34s %10s %10s\n", "figure", "value", "goal");
    f.add("smileys in view", 60);
    f.add("ticks", double(tickWall.ms.size()));
    f.add("paint per tick median ms", tickWall.at(0.5));
    f.add("paint per tick p95 ms", tickWall.at(0.95), 2.0);
    f.add("paint per tick cpu median ms", tickCpu.at(0.5));
    f.add("paint per tick cpu p95 ms", tickCpu.at(0.95));
    f.add("full window paint median ms", full.at(0.5));
    f.add("full window paint p95 ms", full.at(0.95));
    probe.report(f, "ticks");
    f.add("classic set decoded MB", SmileyAtlas::instance().decodedBytes() / 1048576.0, 24.0);
    f.verdict();
    if (!json.isEmpty()) {
        QFile out(json);
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(f.json).toJson());
    }
    return checkGoals && !f.met ? 1 : 0;
}
