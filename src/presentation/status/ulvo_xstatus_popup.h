/*
 * Declares a picker widget together with the free functions that size its grid and a value type
 * for its result. Layout is driven by width: grid metrics come from a width and a height limit,
 * the limit comes from a screen height, and the widget answers height-for-width queries. The
 * current picture and birthday flag are held in the popup and can be set from outside, while
 * results leave through two callbacks handed over at construction.
 */
#pragma once

// The extended-status picker: a grid of pictures, the title and description, the birthday
// switch and OK, Cancel and Reset.

#include "domain/status_catalogue.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace morvex {

class UlvoDecoratedField;
class UlvoStatusPopupChrome;
class UlvoStatusPopupHead;

// Sizes start at zero, so a default-constructed value describes an empty grid apart from its
// spacing. The defaulted comparison is exact on the floating-point members, so the tiniest
// difference makes two metrics unequal.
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
        // Maps a missing picture to nullopt, so two commits without a picture match, while a
        // missing picture still differs from one whose id is an empty string.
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
    // Declared without a body because UlvoDecoratedField is an incomplete type here. gridWidget()
    // has the same limit, since converting XStatusGrid to QWidget needs the full class.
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

    // Empty means that no picture is chosen.
    std::optional<XStatusAsset> active_;
    // Has no default value, unlike the pointers below, so the constructor must initialise it.
    bool birthday_;
    CommitFn onCommit_;
    std::function<void()> onReset_;
    // These start null and the inline accessors return them unchecked, so a caller must not delete
    // what it gets.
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
