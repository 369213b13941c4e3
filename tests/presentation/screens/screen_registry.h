#pragma once

// The screen renderer's registry. Each area adds its screens in a file of its own in this folder
// (screens_<area>.cpp) with MORVEX_SCREEN; the renderer draws each of them in light and dark,
// English and Russian, at each of its sizes, to <out>/<name>-<theme>-<lang>-<w>x<h>.png.

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace morvex::screens {

struct ScreenEnv {
    bool dark = false;
    QString lang; // "en" or "ru"
    QSize size; // the window size to render at
    QString dataDir; // an empty folder of this render's own, removed afterwards
};

struct Screen {
    QWidget *widget = nullptr; // a top-level widget; the renderer resizes, shows and deletes it
    std::function<bool()> ready; // optional: polled (events running) until true, at most 5 s
    std::shared_ptr<void> keep; // whatever the widget needs alive (stores, holders, fixtures)
    // Optional: runs after the widget is shown and laid out, before waiting for ready().
    std::function<void(QWidget *)> afterShow;
};

using ScreenFactory = std::function<Screen(const ScreenEnv &)>;

struct ScreenDef {
    QString name;
    QList<QSize> sizes;
    ScreenFactory make;
    QStringList langs; // empty: English and Russian
};

// 390x844, 800x1000 and 1280x800.
const QList<QSize> &standardSizes();

void registerScreen(ScreenDef def);
const QList<ScreenDef> &registeredScreens();

struct ScreenRegistrar {
    ScreenRegistrar(const QString &name, const QList<QSize> &sizes, ScreenFactory make,
                    QStringList langs = {})
    {
        registerScreen({name, sizes, std::move(make), std::move(langs)});
    }
};

} // namespace morvex::screens

#define MORVEX_SCREEN_CONCAT2(a, b) a##b
#define MORVEX_SCREEN_CONCAT(a, b) MORVEX_SCREEN_CONCAT2(a, b)
// MORVEX_SCREEN("login-signin", standardSizes(), [](const ScreenEnv &env) { ... return screen; });
#define MORVEX_SCREEN(name, sizes, ...)                                                            \
    static const ::morvex::screens::ScreenRegistrar MORVEX_SCREEN_CONCAT(morvexScreen_, __LINE__)( \
        name, sizes, __VA_ARGS__)
// The same in the given languages ("en", "ru", "uk").
#define MORVEX_SCREEN_LANGS(name, sizes, langs, ...)                                               \
    static const ::morvex::screens::ScreenRegistrar MORVEX_SCREEN_CONCAT(morvexScreen_, __LINE__)( \
        name, sizes, __VA_ARGS__, langs)
