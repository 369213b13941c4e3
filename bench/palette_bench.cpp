// Command palette benchmark: message-body search over the store benchmark's history, timed from
// the last keystroke to the painted result page.
//
//   palette_bench [--messages N] [--dir DIR] [--runs R] [--json FILE]
//
// The history is the one store_bench leaves in DIR (store_bench --messages N --dir DIR); when DIR
// holds none, store_bench (next to this program) is run first to make it. Prints one JSON
// object: median and p95 of keystroke-to-paint and of the same less the palette's debounce.

#include "bench_samples.h"
#include "data/local/chat_database.h"
#include "data/local/page_cache.h"
#include "presentation/command/ulvo_command_palette.h"
#include "presentation/i18n/app_localizations.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace morvex;

using namespace morvex::bench;

namespace {

const QString kName = QStringLiteral("morvex_v2_bench");

bool ensureHistory(const QString &dir, int messages)
{
    if (QFileInfo::exists(dir + QLatin1Char('/') + kName + QStringLiteral(".sqlite")))
        return true;
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/store_bench");
    std::fprintf(stderr, "palette_bench: making a %d-message history with store_bench\n", messages);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(tool, {"--messages", QString::number(messages), "--dir", dir});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "palette_bench: store_bench failed\n");
        return false;
    }
    return true;
}

QCoro::Task<int> run(int messages, QString dir, int runs, QString jsonPath)
{
    auto db = co_await ChatDatabase::open(dir, kName);
    QList<ChatSession> sessions = co_await db->getAllSessions();
    if (sessions.isEmpty()) {
        // The history has no conversation rows: the palette lists the generator's contacts.
        for (int k = 0; k < 300; ++k) {
            ChatSession s;
            s.remoteJid = QStringLiteral("contact%1@bench.test").arg(k);
            sessions << s;
        }
    }

    QWidget window;
    window.resize(1280, 800);
    ChatDatabase *store = db.get();
    UlvoCommandPaletteInputs in;
    in.sessions = sessions;
    in.ownJid = QStringLiteral("me@bench.test");
    in.inMessagesView = true;
    double lastSearchMs = 0; // the store's share of the last run
    in.bodySearch = [store, &lastSearchMs](QString text) -> QCoro::Task<QSet<QString>> {
        QElapsedTimer t;
        t.start();
        const QStringList jids = co_await store->chatJidsMatchingQuery(text);
        lastSearchMs = double(t.nsecsElapsed()) / 1e6;
        co_return QSet<QString>(jids.begin(), jids.end());
    };
    in.onClose = [] {};
    auto *palette = new UlvoCommandPalette(in, nullptr, &window);
    palette->setGeometry(window.rect());
    window.show();

    // Words of the generated history, whole and cut short, Latin and Cyrillic, and one that
    // occurs nowhere.
    const QStringList queries = {"coffee", "rel", "deploy please", "привет", "проект", "tom",
                                 "review", "зав", "zzqx",          "check",  "Москва", "lunch"};
    Samples total;
    Samples afterDebounce;
    Samples searchTimes;
    const double debounce = double(UlvoCommandPalette::kBodyDebounce.count());
    QJsonArray perQuery;
    for (int r = 0; r < runs; ++r) {
        const QString q = queries.at(r % queries.size());
        palette->field()->clear();
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        bool applied = false;
        QElapsedTimer t;
        auto conn = QObject::connect(palette, &UlvoCommandPalette::bodyHitsApplied, palette, [&] {
            palette->repaint(); // the result page, painted now
            applied = true;
        });
        // The last keystroke: the whole word lands in the field at once.
        t.start();
        palette->field()->setText(q);
        while (!applied)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        const double ms = double(t.nsecsElapsed()) / 1e6;
        QObject::disconnect(conn);
        total.ms.push_back(ms);
        afterDebounce.ms.push_back(std::max(0.0, ms - debounce));
        searchTimes.add(lastSearchMs);
        perQuery.append(QJsonObject {{"query", q},
                                     {"ms", ms},
                                     {"search_ms", lastSearchMs},
                                     {"rows", int(palette->model().flat().size())}});
    }

    QJsonObject out;
    out.insert("messages", messages);
    out.insert("debounce_ms", debounce);
    out.insert("keystroke_to_paint", total.json("runs", "median_ms"));
    out.insert("after_debounce", afterDebounce.json("runs", "median_ms"));
    out.insert("store_search", searchTimes.json("runs", "median_ms"));
    out.insert("goal_after_debounce_ms", 80);
    std::fprintf(stderr, "after the debounce: median %.1f ms, p95 %.1f ms (goal p95 <= 80 ms)%s; "
                         "the store's search: median %.1f ms, p95 %.1f ms\n",
                 afterDebounce.at(0.5), afterDebounce.at(0.95),
                 afterDebounce.at(0.95) <= 80 ? "" : " MISSED", searchTimes.at(0.5),
                 searchTimes.at(0.95));
    out.insert("runs", perQuery);
    const QByteArray text = QJsonDocument(out).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    if (!jsonPath.isEmpty()) {
        QDir().mkpath(QFileInfo(jsonPath).absolutePath());
        QFile f(jsonPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
    }
    delete palette;
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    reserveStorePageCache(); // as the program does, before anything opens a database
    int messages = 1000000;
    int runs = 36;
    QString dir, json;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages") && i + 1 < args.size())
            messages = args[++i].toInt();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            json = args[++i];
        else {
            std::fprintf(stderr,
                         "usage: palette_bench [--messages N] [--dir DIR] [--runs R] "
                         "[--json FILE]\n");
            return 2;
        }
    }
    AppLocalizations::setCurrent(*new AppLocalizationsEn);
    QTemporaryDir temp;
    if (dir.isEmpty())
        dir = temp.path();
    QDir().mkpath(dir);
    if (!ensureHistory(dir, messages))
        return 1;
    int rc = 1;
    QTimer::singleShot(0, [&] {
        [](int m, QString d, int r, QString j, int *out) -> QCoro::Task<void> {
            try {
                *out = co_await run(m, d, r, j);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "palette_bench failed: %s\n", e.what());
                *out = 1;
            }
            QCoreApplication::quit();
        }(messages, dir, runs, json, &rc);
    });
    app.exec();
    return rc;
}
