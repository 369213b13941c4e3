#pragma once

// The painted pieces of the command palette: the list of rows, the key hints under it, the card
// behind them and the small controls of the search row.

#include "presentation/command/command_catalog.h"
#include "presentation/theme/ulvo_theme.h"

#include <QImage>
#include <QWidget>

#include <functional>

namespace morvex {

class EscKeycap : public QWidget {
public:
    explicit EscKeycap(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
};

class CloseButton : public QWidget {
public:
    CloseButton(std::function<void()> onTap, QWidget *parent);
    bool hot() const { return hot_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override { setHot(true); }
    void leaveEvent(QEvent *) override { setHot(false); }
    void mousePressEvent(QMouseEvent *) override { setHot(true); }
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void setHot(bool hot);
    std::function<void()> onTap_;
    bool hot_ = false;
};

// The list: group heads and rows, painted; rows report hover and taps to the palette.
class CmdkListView : public QWidget {
public:
    static constexpr int kHeadHeight = 28;
    static constexpr int kRowHeight = 48;

    // onHover and onRun take the flat index of the row under the pointer and of the tapped one.
    CmdkListView(std::function<void(int)> onHover, std::function<void(int)> onRun, QWidget *parent);

    void setModel(const CommandPaletteModel &model, int selected);

    int contentHeight() const { return contentHeight_; }
    QRect rowRect(int i) const;

protected:
    void paintEvent(QPaintEvent *) override;

    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *) override { lastHover_ = -1; }
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int rowAt(const QPoint &pos) const;

    void paintRow(QPainter &p, const QRect &r, const CmdkItem &it, bool selected,
                  const UlvoColors &c);

    std::function<void(int)> onHover_;
    std::function<void(int)> onRun_;
    CommandPaletteModel model_;
    QList<CmdkItem> flat_;
    QList<QRect> rows_;
    QList<QPair<QRect, QString>> heads_;
    int selected_ = 0;
    int contentHeight_ = 72;
    int lastHover_ = -1;
};

// The key hints under the list.
class CmdkFooter : public QWidget {
public:
    explicit CmdkFooter(QWidget *parent);

    void setMode(CmdkMode mode);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override { return QSize(400, heightForWidth(400)); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    struct Piece {
        QString text;
        bool keycap;
        bool fixed; // 16 tall, centred label
    };

    // The left part: what the typed prefix keys scope to; the right part: the navigation keys.
    QList<Piece> scopeHints() const;
    QList<Piece> navigationHints() const;
    static qreal pieceWidth(const Piece &piece);
    static qreal gapAfter(const QList<Piece> &part, int i);
    static qreal partWidth(const QList<Piece> &part);
    bool wraps(int w) const
    {
        return partWidth(scopeHints()) + 24 + partWidth(navigationHints()) > w - 28;
    }

    void paintPart(QPainter &p, const QList<Piece> &part, QPointF at, qreal line,
                   const UlvoColors &c) const;

    CmdkMode mode_ = CmdkMode::all;
};

// The card: the blurred window behind it under a translucent gradient, a border and a shadow.
class CmdkCard : public QWidget {
public:
    // behind: the blurred picture of backdrop, which the card stands on.
    CmdkCard(QWidget *backdrop, std::function<const QImage &()> behind)
        : QWidget(backdrop), backdrop_(backdrop), behind_(std::move(behind))
    { }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QWidget *backdrop_;
    std::function<const QImage &()> behind_;
};

} // namespace morvex
