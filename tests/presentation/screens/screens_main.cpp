// Renders every registered screen to PNG files, so that each screen can be judged by eye and
// compared between changes. Not part of the product.
//
//   morvex_screens [--out DIR] [--filter REGEX] [--list]    (default DIR: <build>/screens)

#include "screen_registry.h"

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

namespace {
QList<ScreenDef> &registry()
{
    static QList<ScreenDef> defs;
    return defs;
}

void runEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (t.elapsed() < ms);
}
} // namespace

const QList<QSize> &standardSizes()
{
    static const QList<QSize> sizes {{390, 844}, {800, 1000}, {1280, 800}};
    return sizes;
}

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
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Motion::setReducedSetting(true); // still pictures: every motion at its end

    QString out = QStringLiteral(MORVEX_SCREENS_DEFAULT_DIR);
    QRegularExpression filter;
    bool list = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == QLatin1String("--filter") && i + 1 < args.size())
            filter.setPattern(args[++i]);
        else if (args[i] == QLatin1String("--list"))
            list = true;
    }

    QList<ScreenDef> defs = registeredScreens();
    std::sort(defs.begin(), defs.end(),
              [](const ScreenDef &a, const ScreenDef &b) { return a.name < b.name; });
    QTextStream log(stdout);
    if (list) {
        for (const auto &d : defs)
            log << d.name << '\n';
        return 0;
    }
    QDir().mkpath(out);

    int written = 0, failed = 0;
    for (const auto &def : defs) {
        if (!filter.pattern().isEmpty() && !filter.match(def.name).hasMatch())
            continue;
        for (const QSize &size : def.sizes) {
            for (bool dark : {false, true}) {
                const QStringList langs =
                    def.langs.isEmpty() ? QStringList {"en", "ru"} : def.langs;
                for (const QString &lang : langs) {
                    ThemeController::instance().setDark(dark, false);
                    ThemeController::instance().applyToApplication();
                    AppLocalizations::setCurrent(lookupAppLocalizations(lang));
                    QLocale::setDefault(QLocale(lang));

                    QTemporaryDir data(QDir::tempPath() + QStringLiteral("/morvex-screen-XXXXXX"));
                    ScreenEnv env {dark, lang, size, data.path()};
                    Screen screen = def.make(env);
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
                    runEventsFor(20);
                    if (screen.afterShow)
                        screen.afterShow(screen.widget);
                    if (screen.ready) {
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
                    delete screen.widget;
                    runEventsFor(10);
                    screen.keep.reset();
                    runEventsFor(10);
                }
            }
        }
    }
    log << "screens: wrote " << written << " pictures to " << out << '\n';
    return failed ? 1 : 0;
}
