#pragma once

#include "presentation/chat/rows/ulvo_nudge_shake.h"
#include "presentation/theme/ulvo_colors.h"

#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

// Where the composer area's file drop target plugs in: it wraps the viewport's content and
// calls its drop action with the dropped files while enabled.
class ChatDropZoneSlot : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setContent(QWidget *content) = 0;
    virtual void setDropEnabled(bool enabled) = 0;
    virtual void setOnDrop(std::function<void(const QList<QUrl> &)> onDrop) = 0;
};

// The list ends where the composer begins: the composer takes the height it asks for (at most
// the box's), the list the rest.
struct ComposerOverlayGeometry {
    QRect list;
    QRect composer;
    int composerHeight = 0;
};
ComposerOverlayGeometry composerOverlayGeometry(int width, int height, int composerWantedHeight);

enum class MsgViewportFrame { Rounded, PhoneFlat, InsetPanel };

// The framed message area of the open chat: the message list with the composer strip at its
// bottom, the verification and search panels floating over the list, the faint watermark behind
// it, a file drop target over everything, all inside the nudge shake.
class UlvoMsgViewport : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        qint64 nudgeEpoch = 0;
        bool hasChat = false;
        bool insetPanels = false;
        bool phoneFlat = false;
        std::function<void(const QList<QUrl> &)> onDropFiles;
    };

    explicit UlvoMsgViewport(const Inputs &inputs, QWidget *parent = nullptr);

    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return inputs_; }

    // The slots; a widget handed in becomes the viewport's (nullptr removes it).
    void setList(QWidget *list);
    void setComposerStrip(QWidget *composer); // not placed with inset panels
    // Hands the strip back without deleting it (with inset panels the pane places it itself).
    QWidget *takeComposerStrip();
    void setVerifyPanel(QWidget *panel);
    void setSearchPanel(QWidget *panel);
    void setDropZone(ChatDropZoneSlot *zone);

    QWidget *list() const { return list_; }
    QWidget *composerStrip() const { return composer_; }
    QWidget *verifyPanel() const { return verify_; }
    QWidget *searchPanel() const { return search_; }
    UlvoNudgeShake *shake() const { return shake_; }

    // Told the composer's height at every layout (the send hand-off reads it).
    void setOnComposerHeight(std::function<void(int)> fn) { onComposerHeight_ = std::move(fn); }

    MsgViewportFrame frame() const;
    qreal cornerRadius() const;
    // The colour around the frame, painted into its rounded corners (the parent's background).
    void setOuterColor(const QColor &c)
    {
        if (outerColor_ == c)
            return;
        outerColor_ = c;
        update();
        relayout();
    }

    // The frame's shadow, painted by the parent behind the viewport; none on a flat viewport.
    std::optional<UlvoShadow> frameShadow() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    class Stack;

    QRect contentRect() const;
    void placeContent();
    void paintFrame(QPainter &p, const QRectF &frame, const QRectF &clip) const;
    void relayout();
    void applyDropZone();

    Inputs inputs_;
    UlvoNudgeShake *shake_;
    Stack *stack_;
    QPointer<ChatDropZoneSlot> dropZone_;
    QPointer<QWidget> list_;
    QPointer<QWidget> composer_;
    QPointer<QWidget> verify_;
    QPointer<QWidget> search_;
    std::function<void(int)> onComposerHeight_;
    QColor outerColor_;
};

} // namespace morvex
