// Renders every registered screen to PNG files, so that each screen can be judged by eye and
// compared between changes. Not part of the product.
//
//   morvex_screens [--out DIR] [--filter REGEX] [--shard K/N] [--list]
//                                                          (default DIR: <build>/screens)
// --shard K/N draws only every N-th screen in name order, starting with the K-th (1-based), so
// that ctest can draw the screens in several processes at once.

#include "build_paths.h"
#include "screen_registry.h"

#include "event_wait.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace morvex::screens {

using test::runEventsFor;

namespace {
// Holds the list of screens and draws them. Screen files add themselves through registerScreen,
// and main sorts a copy of the list by name, picks its shard and filter, and loops over sizes,
// themes and languages. For each picture it sets the theme and language, calls the screen's
// factory, shows the widget, runs afterShow, waits for ready, grabs the image and tears everything
// down. The list is a static inside a function, so it exists as soon as the first registration
// asks for it, even before main.
QList<ScreenDef> &registry()
{
    static QList<ScreenDef> defs;
    return defs;
}

} // namespace

// A function-local static is built on first use, so other files may call this during their own
// static initialisation.
const QList<QSize> &standardSizes()
{
    static const QList<QSize> sizes {{390, 844}, {800, 1000}, {1280, 800}};
    return sizes;
}

// Called from static initialisers in several files. Their order between files is not fixed, which
// is why main sorts by name.
void registerScreen(ScreenDef def)
{
    registry().append(std::move(def));
}

const QList<ScreenDef> &registeredScreens()
{
    return registry();
}

} // namespace morvex::screens

using namespace morvex;
using namespace morvex::screens;

int main(int argc, char **argv)
{
    // Must come before QApplication, which chooses its platform plugin when constructed. A
    // platform set by the caller is kept; otherwise no display is needed.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Motion::setReducedSetting(true); // still pictures: every motion at its end

    QString out = morvex::test::besideProgram(MORVEX_SCREENS_DEFAULT_DIR);
    QRegularExpression filter;
    bool list = false;
    int shard = 0, shards = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == QLatin1String("--filter") && i + 1 < args.size())
            filter.setPattern(args[++i]);
        else if (args[i] == QLatin1String("--list"))
            list = true;
        else if (args[i] == QLatin1String("--shard") && i + 1 < args.size()) {
            // "2/4" gives k = 2 and n = 4. value() returns an empty string for a missing part, so
            // "2" alone fails the conversion and is refused below.
            const QStringList kn = args[++i].split(QLatin1Char('/'));
            bool okK = false, okN = false;
            const int k = kn.value(0).toInt(&okK), n = kn.value(1).toInt(&okN);
            if (kn.size() != 2 || !okK || !okN || n < 1 || k < 1 || k > n) {
                QTextStream(stderr) << "screens: --shard wants K/N with 1 <= K <= N\n";
                return 2;
            }
            // Stored zero-based to compare with a remainder: 2/4 becomes shard 1 of 4 and draws
            // the screens at 1, 5, 9 and so on.
            shard = k - 1;
            shards = n;
        }
    }

    QList<ScreenDef> defs = registeredScreens();
    // Every process must see the same order, or the shards would overlap or leave screens out.
    std::sort(defs.begin(), defs.end(),
              [](const ScreenDef &a, const ScreenDef &b) { return a.name < b.name; });
    QTextStream log(stdout);
    // Lists the names regardless of filter and shard, and returns before the output directory is
    // made.
    if (list) {
        for (const auto &d : defs)
            log << d.name << '\n';
        return 0;
    }
    QDir().mkpath(out);

    int written = 0, failed = 0;
    for (qsizetype index = 0; index < defs.size(); ++index) {
        const ScreenDef &def = defs[index];
        // The index counts screens before filtering, so a filter does not move a screen to another
        // shard.
        if (index % shards != shard)
            continue;
        // The pattern may match anywhere in the name; anchors are needed to select a single screen
        // whose name begins another.
        if (!filter.pattern().isEmpty() && !filter.match(def.name).hasMatch())
            continue;
        for (const QSize &size : def.sizes) {
            for (bool dark : {false, true}) {
                // With no languages of its own a screen is drawn in two, so three sizes and two
                // themes make 12 pictures.
                const QStringList langs =
                    def.langs.isEmpty() ? QStringList {"en", "ru"} : def.langs;
                for (const QString &lang : langs) {
                    // Theme, language and locale are set before the factory runs, because
                    // factories may read them while building.
                    ThemeController::instance().setDark(dark, false);
                    ThemeController::instance().applyToApplication();
                    AppLocalizations::setCurrent(lookupAppLocalizations(lang));
                    QLocale::setDefault(QLocale(lang));

                    // A new directory for each picture keeps saved settings from leaking into the
                    // next. It is declared before the Screen and so removed after it.
                    QTemporaryDir data(QDir::tempPath() + QStringLiteral("/morvex-screen-XXXXXX"));
                    ScreenEnv env {dark, lang, size, data.path()};
                    Screen screen = def.make(env);
                    // For example login-busy-dark-en-390x844.png inside the output directory.
                    const QString file = QStringLiteral("%1/%2-%3-%4-%5x%6.png")
                                             .arg(out, def.name, dark ? "dark" : "light", lang)
                                             .arg(size.width())
                                             .arg(size.height());
                    if (!screen.widget) {
                        log << "screens: " << def.name << " made no widget\n";
                        ++failed;
                        continue;
                    }
                    screen.widget->resize(size);
                    screen.widget->show();
                    // Lets the show and layout events run, so that afterShow meets a window
                    // already laid out.
                    runEventsFor(20);
                    if (screen.afterShow)
                        screen.afterShow(screen.widget);
                    if (screen.ready) {
                        // A screen that is still not ready after the deadline is drawn anyway; the
                        // log says so, but it does not count as failed.
                        QDeadlineTimer deadline(5000);
                        while (!screen.ready() && !deadline.hasExpired())
                            runEventsFor(10);
                        if (!screen.ready())
                            log << "screens: " << def.name << " not ready after 5 s\n";
                    }
                    runEventsFor(60);
                    const QPixmap shot = screen.widget->grab();
                    if (shot.save(file)) {
                        ++written;
                    } else {
                        log << "screens: could not write " << file << '\n';
                        ++failed;
                    }
                    // The widget goes first, because it may point to objects that keep owns.
                    // Events run in between so that work left over from the widget can finish
                    // while those objects still exist.
                    delete screen.widget;
                    runEventsFor(10);
                    screen.keep.reset();
                    runEventsFor(10);
                }
            }
        }
    }
    log << "screens: wrote " << written << " pictures to " << out << '\n';
    // 1 means that a screen made no widget or a file could not be written; a bad --shard has
    // already ended with 2.
    return failed ? 1 : 0;
}
