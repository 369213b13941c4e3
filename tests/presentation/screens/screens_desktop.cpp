// Screens of the desktop area: the tray's unread icons and taskbar counts at the sizes a desktop
// asks for, and the version chip idle, hovered, checking and with its check mark.

#include "screen_registry.h"

#include "presentation/desktop_integration/badge_icons.h"
#include "presentation/desktop_integration/version_badge.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "services/updater/app_updater.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QPainter>

namespace morvex::screens {

namespace {

// An updater that reports a check as running, and its end only when told.
class ShowcaseUpdater final : public UpdaterBackend {
public:
    QCoro::Task<void> setFeedUrl(QUrl) override { co_return; }
    QCoro::Task<void> setScheduledCheckInterval(int) override { co_return; }
    // The check is announced as running and, unless answer is set, never reported as finished,
    // which holds the chip in its checking state for the picture.
    QCoro::Task<void> checkForUpdates(bool) override
    {
        notifyChecking();
        if (answer)
            notifyNotAvailable();
        co_return;
    }
    // Has to be set before the check starts, because checkForUpdates reads it once during the
    // call.
    bool answer = false;
};

// Answers a method call with an empty QVariant, so the updaters can be built without a host behind
// them.
class NoChannel final : public HostChannel {
public:
    QString name() const override { return AppUpdater::kChannelName; }
    QCoro::Task<QVariant> invokeMethod(QString) override { co_return QVariant(); }
};

// The order of members matters: the updaters are constructed from the backends and the channel, so
// those come first, and in destruction the updaters go before them.
struct Showcase {
    ShowcaseUpdater checking, answering;
    NoChannel channel;
    AppUpdater checkingUpdater {checking, channel};
    AppUpdater answeringUpdater {answering, channel};
};

// Paints the tray and taskbar icons itself and carries four real version chips as child widgets
// along its bottom edge.
class BadgeBoard final : public QWidget {
public:
    explicit BadgeBoard(std::shared_ptr<Showcase> showcase) : m_showcase(std::move(showcase))
    {
        // Set before the tap on the marked chip below, or its check would stay open like the other
        // one.
        m_showcase->answering.answer = true;
        auto deps = [](AppUpdater *u) {
            VersionBadgeDeps d;
            d.updater = u;
            // A fixed version and build number keep the pictures the same from one build to the
            // next.
            d.loadVersion = []() -> QCoro::Task<AppVersionInfo> {
                co_return AppVersionInfo {QStringLiteral("0.1.0"), QStringLiteral("57")};
            };
            d.log = [](const QString &) {};
            return d;
        };
        // These two have no updater and start out alike; the hovered one differs once the screen's
        // afterShow sends it an enter event.
        idle = new VersionBadge(deps(nullptr), this);
        hovered = new VersionBadge(deps(nullptr), this);
        checking = new VersionBadge(deps(&m_showcase->checkingUpdater), this);
        marked = new VersionBadge(deps(&m_showcase->answeringUpdater), this);
        // The taps start the checks. The first backend stops at "checking", while the second goes
        // on to report that no update is available.
        checking->model().tap();
        marked->model().tap();
        // The palette is read while painting, so a change of theme needs a repaint to show.
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                [this] { update(); });
    }

    VersionBadge *idle, *hovered, *checking, *marked;

protected:
    // Places the chips from left to right with 18 pixels between them, each start depending on the
    // width of the chip before. In a board 300 high their tops are at 256.
    void resizeEvent(QResizeEvent *) override
    {
        int x = 24;
        for (VersionBadge *b : {idle, hovered, checking, marked}) {
            b->move(x, height() - 44);
            x += b->width() + 18;
        }
    }

    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.fillRect(rect(), c.panel);
        const TextStyle caption = UlvoType::sansStyle({.color = c.textMuted, .size = 11});
        const QList<int> counts {0, 1, 7, 42, 99};
        const QList<int> sizes {16, 24, 32, 64};
        qreal y = 20;
        for (int size : sizes) {
            qreal x = 24;
            UlvoText::paint(p, QRectF(x, y, 48, size), QStringLiteral("%1 px").arg(size), caption,
                            Qt::AlignLeft | Qt::AlignVCenter);
            x += 56;
            for (int n : counts) {
                // Small icons still get a column of 24 pixels: size 16 advances by 40 and size 64
                // by 80.
                p.drawImage(QPointF(x, y), BadgeIcons::paintTray(n, size));
                x += std::max(size, 24) + 16;
            }
            // The taskbar counts are drawn at 16 pixels whatever the row, and the 64-pixel row
            // goes without them.
            if (size <= 32) {
                for (int n : {3, 99}) {
                    // Centred on the row's height: in the 32-pixel row the icon starts 8 pixels
                    // below the top.
                    p.drawImage(QPointF(x, y + (size - 16) / 2.0), BadgeIcons::paintTaskbar(n, 16));
                    x += 24;
                }
            }
            // The rows start at 20, 50, 88 and 134, and the last one ends at 198, above the chips.
            y += size + 14;
        }
    }

private:
    std::shared_ptr<Showcase> m_showcase;
};

} // namespace

MORVEX_SCREEN("desktop-badges", (QList<QSize> {{560, 300}}), [](const ScreenEnv &) {
    auto showcase = std::make_shared<Showcase>();
    auto *board = new BadgeBoard(showcase);
    // The board holds the showcase too; keeping it in the Screen as well makes it outlive the
    // chips that point to its updaters.
    Screen s {board, {}, showcase, {}};
    s.afterShow = [](QWidget *w) {
        auto *b = static_cast<BadgeBoard *>(w);
        // No real pointer is over the widget, so the event is sent directly. sendEvent delivers it
        // before returning, which allows an event on the stack.
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QCoreApplication::sendEvent(b->hovered, &enter);
    };
    return s;
});

} // namespace morvex::screens
