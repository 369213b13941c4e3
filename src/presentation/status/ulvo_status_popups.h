#pragma once

// The status popups: where they stand, how they open, and the standard-status menu. The frame
// and the extended-status picker have headers of their own and come with this one.

#include "domain/status_catalogue.h"
#include "presentation/status/status_popup_frame.h"
#include "presentation/status/ulvo_xstatus_popup.h"
#include "presentation/theme/ulvo_colors.h"

#include <QAbstractButton>
#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace morvex {

class UlvoDecoratedField;
class StatusPopupRoute;

// ---- Placements (pure) ----

// Where the anchored popup goes: its left edge, the distance of its bottom edge from the bottom
// of the screen, and the most height it may take.
struct AnchoredPopupPlacement {
    qreal left = 0;
    qreal bottom = 0;
    qreal maxHeight = 0;
    bool operator==(const AnchoredPopupPlacement &) const = default;
};

inline constexpr qreal kAnchoredStatusPopupWidth = 212;

// anchorX and anchorY: the anchor's top-left corner on the screen; W by H: the screen.
AnchoredPopupPlacement anchoredStatusPopupPlacement(qreal anchorX, qreal anchorY, qreal screenW,
                                                    qreal screenH);

// The width of the centred popup for a screen and the sum of its left and right safe areas.
qreal ulvoXStatusPopupWidth(const QSizeF &screen, qreal horizontalSafeArea);

struct CenteredPopupPlacement {
    qreal width = 0;
    qreal maxHeight = 0;
    QRectF area; // the popup is centred in this area
    bool operator==(const CenteredPopupPlacement &) const = default;
};

// padding: the safe areas; keyboardInsets: the on-screen keyboard's top and bottom insets;
// touchBottom: UlvoLayout::touchBottom of the screen.
CenteredPopupPlacement centeredStatusPopupPlacement(const QSizeF &screen, const QMarginsF &padding,
                                                    const QMarginsF &keyboardInsets,
                                                    qreal touchBottom);

// Opens the builder's content 212 wide just above the anchor; nothing when the anchor is not
// shown or has no size yet. Returns the route, or null.
StatusPopupRoute *showUlvoAnchoredStatusPopup(QWidget *anchor,
                                              const std::function<QWidget *()> &builder);
// Opens the builder's content in the middle of the window of context, over a dimmed window.
StatusPopupRoute *showUlvoCenteredStatusPopup(QWidget *context,
                                              const std::function<QWidget *()> &builder);

// ---- Standard-status menu ----

class UlvoStdStatusPopup : public QWidget {
    Q_OBJECT
public:
    UlvoStdStatusPopup(std::optional<StandardStatus> current,
                       std::function<void(const StandardStatus &)> onSelected,
                       QWidget *parent = nullptr);

    // The rows, in catalogue order, for tests and keyboard use.
    QList<QAbstractButton *> rows() const { return rows_; }
    UlvoStatusPopupHead *head() const { return head_; }
    // Index of the highlighted row, -1 for none.
    int selectedIndex() const { return selected_; }
    QSize sizeHint() const override;

private:
    int selected_ = -1;
    UlvoStatusPopupHead *head_;
    UlvoStatusPopupChrome *chrome_;
    QList<QAbstractButton *> rows_;
};

} // namespace morvex
