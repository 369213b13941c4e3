#pragma once

// The small controls the composer is made of: the send button with its handset orb, the typing
// line and the reply and edit bar (the square icon button is shared with the chat header).

#include "presentation/widgets/ulvo_icon_button.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace morvex {

class UlvoLimeOrb;

// Paper plane, or a check mark while editing. On narrow handsets a lime orb; elsewhere an accent
// square that reads 0.35 opaque while disabled.
class UlvoSendButton : public QWidget {
    Q_OBJECT
public:
    UlvoSendButton(std::function<void()> onTap, bool orb, int size, QWidget *parent = nullptr);

    void setSendEnabled(bool enabled);
    bool sendEnabled() const { return enabled_; }
    void setEdit(bool isEdit);
    bool isEdit() const { return isEdit_; }
    void setOrb(bool orb, int size);
    bool isOrb() const { return orb_; }
    void click();
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void rebuildOrb();

    std::function<void()> onTap_;
    bool orb_;
    int size_;
    bool enabled_ = false;
    bool isEdit_ = false;
    QPointer<UlvoLimeOrb> orbWidget_;
};

// "Alice typing" and three bouncing dots; fades in while there is a label.
class UlvoComposerTyping : public QWidget {
    Q_OBJECT
public:
    explicit UlvoComposerTyping(QWidget *parent = nullptr);
    void setLabel(const std::optional<QString> &label);
    std::optional<QString> label() const { return label_; }
    qreal opacity() const { return opacity_; }
    bool dotsRunning() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::optional<QString> label_;
    QString shownText_;
    qreal opacity_ = 0;
    qreal t_ = 0;
    QVariantAnimation *fade_;
    QVariantAnimation *dots_;
};

// The strip at the top of the composer box that says what the next send does.
class UlvoContextBar : public QWidget {
    Q_OBJECT
public:
    // The most of the quoted text it keeps; the bar draws one line of it.
    static constexpr qsizetype kContextPreviewMax = 400;
    UlvoContextBar(QWidget *parent = nullptr);
    void setContent(const QString &label, const QString &preview, std::function<void()> onClose);
    QString label() const { return label_; }
    QString preview() const { return preview_; }
    // The preview line as drawn (first line, elided to the width); empty when there is none.
    QString shownPreview() const;
    void clickClose();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(60, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QRectF closeRect() const;

    QString label_;
    QString preview_;
    std::function<void()> onClose_;
    bool closeHovered_ = false;
};

} // namespace morvex
