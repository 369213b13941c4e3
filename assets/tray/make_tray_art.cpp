// Writes the tray and taskbar badge icons that the program draws for itself, as the icon files
// of packaged builds: <out>/assets/tray/traybadge/0.ico ... 99.ico and
// <out>/assets/tray/taskbar/1.ico ... 99.ico.

#include "presentation/desktop_integration/badge_icons.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

using namespace morvex;

namespace {

bool write(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "ico");
    if (writer.write(image))
        return true;
    std::fprintf(stderr, "make_tray_art: %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tray_art OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.filePath(QStringLiteral("assets/tray/traybadge"))) ||
        !QDir().mkpath(out.filePath(QStringLiteral("assets/tray/taskbar"))))
        return 1;
    bool ok = true;
    for (int n = 0; n <= 99; ++n) {
        ok = write(BadgeIcons::paintTray(n, 32), out.filePath(BadgeIcons::trayAssetPath(n))) && ok;
        if (n > 0)
            ok = write(BadgeIcons::paintTaskbar(n, 16),
                       out.filePath(BadgeIcons::taskbarAssetPath(n))) &&
                ok;
    }
    return ok ? 0 : 1;
}
