#pragma once

// The unread badges of the tray and the taskbar, drawn from the program's own mark: the mark
// alone for 0, and for 1 to 99 the mark with a pill in the palette's danger red holding the white
// bold count. The file names are those the packaged icons are written under.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace morvex {

class BadgeIcons {
public:
    // Tray icon sizes drawn into each icon.
    static const QList<int> &traySizes();

    // "assets/tray/traybadge/<count>.ico" (0 to 99) and "assets/tray/taskbar/<count>.ico" (1 to
    // 99).
    static QString trayAssetPath(int count);
    static QString taskbarAssetPath(int count);

    // The tray icon for a count (clamped to 0..99), drawn for each size when first asked for.
    static QIcon trayIcon(int count);
    static QImage paintTray(int count, int size);
    // The taskbar overlay: the pill alone, for 1 to 99.
    static QImage paintTaskbar(int count, int size);

    // The danger red of the pill and where the pill sits on a tray icon of a size.
    static QColor pillColor();
    static QRectF trayPillRect(int count, int size);
};

} // namespace morvex
