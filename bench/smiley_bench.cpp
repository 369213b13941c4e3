// Animated smileys: a 1280 px chat column with 60 classic smileys in view, painted on every tick
// of the shared clock. Prints the paint time per tick (median, p95) and the decoded size of the
// whole classic set.
//
//   smiley_bench [--ticks N] [--json FILE]

#include "bench_figures.h"
#include "domain/smiley_catalog.h"
#include "presentation/chat/rows/inline_smileys.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/smileys/smiley_sheets.h"
#include "presentation/theme/ulvo_type.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QVBoxLayout>

#include <algorithm>

using namespace morvex;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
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

    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    QList<double> samples;
    QObject::connect(&SmileyClock::instance(), &SmileyClock::ticked, &window, [&] {
        QElapsedTimer t;
        t.start();
        window.render(&target);
        samples.append(t.nsecsElapsed() / 1e6);
        if (samples.size() >= ticks)
            app.quit();
    });
    app.exec();

    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples.isEmpty()
            ? 0.0
            : samples[std::min<qsizetype>(samples.size() - 1, qsizetype(q * samples.size()))];
    };
    BenchFigures f;
    f.add("smileys in view", 60);
    f.add("paint per tick median ms", at(0.5));
    f.add("paint per tick p95 ms", at(0.95), 2.0);
    f.add("classic set decoded MB", SmileyAtlas::instance().decodedBytes() / 1048576.0, 24.0);
    if (!json.isEmpty()) {
        QFile out(json);
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(f.json).toJson());
    }
    return checkGoals && !f.met ? 1 : 0;
}
