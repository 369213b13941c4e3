#pragma once

// One row of the open chat's message list: optional day and "New messages" dividers, then the
// message line (avatar, header with sender, time and delivery mark, the content in or out of a
// bubble), its action strip, its enter and exit motion and the edit flash and search spotlight.
// The row paints itself; only the message bodies, the media block and the inline action strip
// are child widgets.

#include "presentation/chat/message_row_context.h"
#include "presentation/chat/rows/message_row_inputs.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace morvex {

struct MessageRowContent;
class MessageIdIndex;
class SendHandoff;
class UlvoHoverActions;

class UlvoMessageRow : public QWidget {
    Q_OBJECT
public:
    explicit UlvoMessageRow(const UlvoMessageRowContext *context, QWidget *parent = nullptr);
    ~UlvoMessageRow() override;

    void setInputs(UlvoMessageRowInputs inputs);
    const UlvoMessageRowInputs &inputs() const;

    // The revealed height at a width (the full height unless the row is in motion).
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The height of the whole row, motion aside.
    int fullHeightForWidth(int width) const;
    QSize sizeHint() const override;

    // Geometry in row coordinates at the current width, for the list and for tests.
    QRectF lineRect() const; // the message line, margin and padding included
    QRectF hoverBackgroundRect() const; // the line reaching 4 px further up and down
    QRectF bubbleRect() const;
    QRectF avatarRect() const;
    QRectF contentRect() const;
    QRectF retryRect() const; // empty unless the message failed

    bool hovered() const;
    bool actionsOpen() const;
    bool deleteArmed() const;
    qreal stripDy() const;
    // The inline strip over the line, and the pinned one in the window's overlay (while open).
    UlvoHoverActions *inlineStrip() const;
    UlvoHoverActions *pinnedStrip() const;
    // What the row shows of its message.
    const MessageRowContent &content() const;

    // A long press or a tap on touch layouts; an outside tap closes.
    void toggleActions();
    void closeActions(bool fromOutside = false);

signals:
    // The revealed height changed (a motion tick); the list lays the rows out again.
    void extentChanged();
    void hoveredChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void changeEvent(QEvent *) override;
    void moveEvent(QMoveEvent *) override;
    void hideEvent(QHideEvent *) override;
    void showEvent(QShowEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    friend struct Impl;
};

} // namespace morvex
