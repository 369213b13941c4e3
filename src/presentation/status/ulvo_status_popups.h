#pragma once

#include "domain/status_catalogue.h"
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

// The card inside a popup's rectangle: the popup widget reaches beyond its card by these margins
// so that the card's shadows are drawn.
QMarginsF statusPopupShadowMargins();

// ---- Popup frame ----

// The rounded card around a popup's column: scrolls the column when it is taller than the room
// the placement gives, unless noScroll.
class UlvoStatusPopupChrome : public QWidget {
    Q_OBJECT
public:
    explicit UlvoStatusPopupChrome(QWidget *child, bool noScroll = false,
                                   QWidget *parent = nullptr);

    static QList<UlvoShadow> shadows(bool dark);
    QRectF cardRect() const;
    bool noScroll() const { return noScroll_; }
    QWidget *child() const { return child_; }
    QScrollArea *scrollArea() const { return scroll_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QPointer<QWidget> child_;
    bool noScroll_;
    QScrollArea *scroll_ = nullptr;
};

// The title row of a popup: the upper-cased title and a close button.
class UlvoStatusPopupHead : public QWidget {
    Q_OBJECT
public:
    UlvoStatusPopupHead(const QString &title, std::function<void()> onClose,
                        QWidget *parent = nullptr);

    QString title() const { return title_; }
    QAbstractButton *closeButton() const { return close_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString title_;
    QAbstractButton *close_;
};

// Opens the builder's content 212 wide just above the anchor; nothing when the anchor is not
// shown or has no size yet. Returns the route, or null.
StatusPopupRoute *showUlvoAnchoredStatusPopup(QWidget *anchor,
                                              const std::function<QWidget *()> &builder);
// Opens the builder's content in the middle of the window of context, over a dimmed window.
StatusPopupRoute *showUlvoCenteredStatusPopup(QWidget *context,
                                              const std::function<QWidget *()> &builder);
// Closes the status popup that holds w.
void closeUlvoStatusPopup(QWidget *w);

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

// ---- Extended-status picker ----

struct UlvoXStatusGridMetrics {
    qreal cell = 0;
    qreal spacing = 6;
    qreal iconSize = 0;
    qreal gridHeight = 0;
    qreal contentHeight = 0;
    bool operator==(const UlvoXStatusGridMetrics &) const = default;
};

int ulvoXStatusGridColumns(qreal width);
UlvoXStatusGridMetrics ulvoXStatusGridMetrics(qreal width, qreal heightLimit);
// The grid's height limit for a screen height.
qreal ulvoXStatusGridHeightLimit(qreal screenHeight);

// What OK reports: the title only with a picture, both texts trimmed.
struct XStatusCommit {
    std::optional<XStatusAsset> asset;
    QString title;
    bool birthday = false;
    QString description;
    // Pictures are the same when their ids are.
    bool operator==(const XStatusCommit &o) const
    {
        const auto id = [](const std::optional<XStatusAsset> &a) {
            return a ? std::optional<QString>(a->id) : std::nullopt;
        };
        return id(asset) == id(o.asset) && title == o.title && birthday == o.birthday &&
            description == o.description;
    }
};
XStatusCommit xStatusCommitValues(const std::optional<XStatusAsset> &active, const QString &title,
                                  bool birthday, const QString &description);

class XStatusGrid;

class UlvoXStatusPopup : public QWidget {
    Q_OBJECT
public:
    using CommitFn =
        std::function<void(const std::optional<XStatusAsset> &asset, const QString &title,
                           bool birthday, const QString &description)>;

    UlvoXStatusPopup(std::optional<XStatusAsset> initialAsset, bool initialBirthday,
                     const QString &initialTitle, const QString &initialDescription,
                     CommitFn onCommit, std::function<void()> onReset, QWidget *parent = nullptr);
    ~UlvoXStatusPopup() override;

    const std::optional<XStatusAsset> &active() const { return active_; }
    bool birthday() const { return birthday_; }
    QLineEdit *titleEdit() const;
    QLineEdit *descriptionEdit() const;
    QAbstractButton *okButton() const { return ok_; }
    QAbstractButton *cancelButton() const { return cancel_; }
    QAbstractButton *resetButton() const { return reset_; }
    QAbstractButton *birthdayBox() const { return birthdayBox_; }
    QWidget *birthdayRow() const { return birthdayRow_; }
    UlvoStatusPopupHead *head() const { return head_; }
    QWidget *gridWidget() const;
    // The 35 cells: the pictures in catalogue order, then "No icon".
    QList<QAbstractButton *> cells() const;

    void setActive(const std::optional<XStatusAsset> &asset);
    void setBirthday(bool on);
    // The screen height the grid's height limit follows.
    void setScreenHeight(qreal height);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void commit();
    void close();
    void syncActive();
    int columnWidthFor(int width) const;
    void fitGrid(int width);

    std::optional<XStatusAsset> active_;
    bool birthday_;
    CommitFn onCommit_;
    std::function<void()> onReset_;
    UlvoStatusPopupHead *head_ = nullptr;
    UlvoStatusPopupChrome *chrome_ = nullptr;
    QWidget *column_ = nullptr;
    QWidget *preview_ = nullptr;
    UlvoDecoratedField *title_ = nullptr;
    UlvoDecoratedField *description_ = nullptr;
    XStatusGrid *grid_ = nullptr;
    QAbstractButton *birthdayBox_ = nullptr;
    QWidget *birthdayRow_ = nullptr;
    QAbstractButton *ok_ = nullptr;
    QAbstractButton *cancel_ = nullptr;
    QAbstractButton *reset_ = nullptr;
};

} // namespace morvex
