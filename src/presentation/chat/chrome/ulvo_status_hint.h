#pragma once

// A status place that explains itself: a tooltip with the full text on desktops, a small card
// under (or above) the place after a tap on touch platforms; and the 16 px x-status and
// birthday icons with the texts for such a hint.

#include "domain/status_catalogue.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QFrame;

namespace morvex {

class AppLocalizations;

// What a status place says: the tooltip, the card's headline and its second line.
struct StatusHintText {
    QString message; // the tooltip
    QString title; // the card's headline; message when blank
    std::optional<QString> detail;
    bool operator==(const StatusHintText &) const = default;
};

// The texts and pictures of an x-status place.
struct XStatusInline {
    bool empty = true; // no picture and no birthday
    QString picturePath; // "assets/statuses/xstatuses/..." or empty
    bool birthday = false;
    StatusHintText hint;
    bool operator==(const XStatusInline &) const = default;
};

XStatusInline xStatusInlineFor(const std::optional<XStatusAsset> &picture, bool birthday,
                               const std::optional<QString> &statusText,
                               const std::optional<QString> &description,
                               const AppLocalizations &texts);

// Where the touch card goes for an anchor (screen coordinates) on a screen of the given size:
// 240 px wide, 8 px from the edges, below the anchor when it fits (88 px), else above it.
QRectF statusHintCardRect(const QRectF &anchor, const QSizeF &screen, qreal bottomInset,
                          qreal cardHeight);

class UlvoStatusHint : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTooltipDelayMs = 350;
    static constexpr int kCardWidth = 240;

    // child is reparented into the hint.
    UlvoStatusHint(const StatusHintText &text, QWidget *child, QWidget *parent = nullptr);
    ~UlvoStatusHint() override;

    void setText(const StatusHintText &text);
    const StatusHintText &text() const { return text_; }
    QWidget *child() const { return child_; }

    // Touch platforms open the card on a tap instead of a tooltip (false on desktops).
    static void setTouchPlatform(bool touch);
    static bool touchPlatform();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    void armTooltip();
    void showTooltip();

    StatusHintText text_;
    QPointer<QWidget> child_;
    QTimer *tooltipTimer_;
};

// Opens the card for the place anchor belongs to; nothing when it has no size yet. Returns the
// card (a popup that closes on a tap outside it).
QFrame *showUlvoStatusHint(QWidget *anchor, const std::optional<QString> &detail,
                           const QString &headline);

// The x-status picture and/or the birthday picture in a row, with their hint; an empty widget
// without either.
QWidget *ulvoXStatusInline(const std::optional<XStatusAsset> &picture, bool birthday,
                           const std::optional<QString> &statusText, QWidget *context,
                           const std::optional<QString> &description, QWidget *parent = nullptr);

} // namespace morvex
