#pragma once

#include "presentation/widgets/ulvo_shell_view.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace morvex {

// One entry of the rail, top to bottom.
struct RailEntry {
    enum class Kind { Mark, Divider, Button, ThemeToggle };
    Kind kind = Kind::Button;
    UlvoShellView view = UlvoShellView::messages; // for buttons
    bool scrolls = false; // in the scrolling middle part
    bool operator==(const RailEntry &) const = default;
};

// The rail's entries: with the demo chrome the mark, the view items with their dividers, contacts;
// without it only messages; then always the theme toggle and settings.
QList<RailEntry> railEntries(bool showDemoChrome);

struct UlvoRailInputs {
    UlvoShellView view = UlvoShellView::messages;
    std::function<void(UlvoShellView)> onGo;
    qint64 messagesBadge = 0;
    qint64 contactsBadge = 0;
    QHash<UlvoShellView, int> badges;
    bool dark = false;
    std::function<void()> onToggleTheme;
    bool showDemoChrome = false;
};

// messages gives messagesBadge, contacts contactsBadge, any other view its entry or 0.
qint64 railBadgeFor(const UlvoRailInputs &inputs, UlvoShellView view);

// A 36 x 36 rail button with hover, active fill and an optional count badge. The widget is a
// little larger than the square so that the badge can stand over its corner.
class UlvoRailIconButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSquare = 36;
    static constexpr int kTopGap = 4; // space above every button
    static constexpr int kOverhang = 4; // how far the badge reaches past the square

    UlvoRailIconButton(const QString &icon, const QString &label, QWidget *parent = nullptr);

    void setIcon(const QString &icon);
    void setLabel(const QString &label);
    QString label() const { return label_; }
    void setActive(bool active);
    bool active() const { return active_; }
    void setBadge(qint64 badge);
    qint64 badge() const { return badge_; }
    bool hovered() const { return hovered_; }

    QRectF squareRect() const;
    // The badge pill in widget coordinates; empty when the count is 0.
    QRectF badgeRect() const;
    // 16 high, at least 16 wide, 4 px either side of the digits.
    static qreal badgeWidth(qint64 count);
    static QString badgeText(qint64 count) { return QString::number(count); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString icon_;
    QString label_;
    bool active_ = false;
    qint64 badge_ = 0;
    bool hovered_ = false;
};

// The product mark at the top of the rail while the demo chrome is shown.
class UlvoWorkspaceMark : public QWidget {
    Q_OBJECT
public:
    explicit UlvoWorkspaceMark(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(36, 36); }

protected:
    void paintEvent(QPaintEvent *) override;
};

// The 52 px navigation rail.
class UlvoRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 52;

    explicit UlvoRail(QWidget *parent = nullptr);

    void setInputs(const UlvoRailInputs &inputs);
    const UlvoRailInputs &inputs() const { return inputs_; }
    // The window's left system inset on a wide handset; the content keeps clear of it.
    void setLeftInset(qreal inset);
    qreal railWidth() const { return kWidth + leftInset_; }

    // The built entries in order, for tests.
    QList<RailEntry> shownEntries() const { return shown_; }
    UlvoRailIconButton *buttonFor(UlvoShellView view) const;
    UlvoRailIconButton *themeToggle() const { return themeToggle_; }
    bool hasMark() const { return mark_ != nullptr; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void rebuild();
    void refresh();

    UlvoRailInputs inputs_;
    bool built_ = false;
    qreal leftInset_ = 0;
    QList<RailEntry> shown_;
    QVBoxLayout *outer_ = nullptr;
    QWidget *content_ = nullptr;
    QPointer<UlvoWorkspaceMark> mark_;
    QHash<UlvoShellView, UlvoRailIconButton *> buttons_;
    UlvoRailIconButton *themeToggle_ = nullptr;
};

// The rail sliding in over the layout from the left, with a dark backdrop that closes it.
class UlvoRailDrawerOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 220;
    static constexpr quint32 kBackdrop = 0x6A001E14;

    explicit UlvoRailDrawerOverlay(QWidget *parent = nullptr);

    // The layout under the drawer; reparented into the overlay.
    void setChild(QWidget *child);
    QWidget *child() const { return child_; }
    // The rail the drawer shows; reparented into it.
    void setRail(UlvoRail *rail);
    UlvoRail *rail() const { return rail_; }
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    void setOpen(bool open);
    bool isOpen() const { return open_; }

    QWidget *backdrop() const { return backdrop_; }
    QWidget *drawerSurface() const { return surface_; }
    // The surface's left edge for an open or closed drawer.
    qreal drawerLeft(bool open) const;
    QVariantAnimation *slideAnimation() const { return slide_; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void place();

    QPointer<QWidget> child_;
    QPointer<UlvoRail> rail_;
    QWidget *backdrop_ = nullptr;
    QWidget *surface_ = nullptr;
    QVariantAnimation *slide_ = nullptr;
    std::function<void()> onClose_;
    bool open_ = false;
    qreal left_ = 0;
};

} // namespace morvex
