#pragma once

#include <QWidget>

#include <functional>

class QScrollArea;

namespace morvex {

class UlvoSmileyWebp;

// One painted grid of smiley tiles; cells are hit-tested, not child widgets. The classic grid
// plays the hovered smiley through one UlvoSmileyWebp that follows the pointer.
class SmileyGridView : public QWidget {
    Q_OBJECT
public:
    enum class Set { Classic, Zarn };
    SmileyGridView(Set set, bool compact, std::function<void(int)> onTapIndex,
                   QWidget *parent = nullptr);

    int columns() const { return compact_ ? 8 : 20; }
    int count() const;
    int cellHeight() const { return compact_ ? 36 : 32; }
    qreal smileySize() const { return compact_ ? 32 : 28; }
    QRectF cellRect(int index) const;
    int cellAt(QPointF pos) const;
    int hovered() const { return hovered_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void setHovered(int index);
    qreal cellWidth(int width) const;

    Set set_;
    bool compact_;
    std::function<void(int)> onTapIndex_;
    int hovered_ = -1;
    UlvoSmileyWebp *live_ = nullptr; // the hovered classic smiley, animating
};

// The popup of the composer's smiley button: the classic grid, then the Zarn grid, in one
// scroll area. It never takes the keyboard from the composer's field.
class UlvoSmileyPicker : public QWidget {
    Q_OBJECT
public:
    UlvoSmileyPicker(std::function<void(const QString &)> onPick, std::function<void()> onClose,
                     bool compact, QWidget *parent = nullptr);
    // The composer's picker factory.
    static QWidget *create(std::function<void(const QString &)> onPick,
                           std::function<void()> onClose, bool compact, QWidget *parent);

    SmileyGridView *classicGrid() const { return classic_; }
    SmileyGridView *zarnGrid() const { return zarn_; }
    QScrollArea *scrollArea() const { return scroll_; }
    int maxScrollHeight() const { return compact_ ? 220 : 200; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void fitScroll();

    bool compact_;
    SmileyGridView *classic_ = nullptr;
    SmileyGridView *zarn_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QWidget *content_ = nullptr;
};

} // namespace morvex
