#include "presentation/chat/list/ulvo_msg_viewport.h"

#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morvex {

ComposerOverlayGeometry composerOverlayGeometry(int width, int height, int composerWantedHeight)
{
    const int c = std::clamp(composerWantedHeight, 0, std::max(0, height));
    ComposerOverlayGeometry g;
    g.composerHeight = c;
    g.composer = QRect(0, height - c, width, c);
    g.list = QRect(0, 0, width, std::clamp(height - c, 0, std::max(0, height)));
    return g;
}

namespace {
int viewportWantedHeight(QWidget *w, int width)
{
    if (!w)
        return 0;
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return std::clamp(h, w->minimumHeight(), std::max(w->minimumHeight(), w->maximumHeight()));
}

// The figure behind the list: a soft round creature in one colour.
void paintWatermark(QPainter &p, const QRectF &box, const QColor &color)
{
    const qreal w = box.width(), h = box.height();
    const QPointF o = box.topLeft();
    auto oval = [&](qreal cx, qreal cy, qreal ow, qreal oh, const QColor &c) {
        p.setBrush(c);
        p.drawEllipse(
            QRectF(o.x() + cx * w - ow * w / 2, o.y() + cy * h - oh * h / 2, ow * w, oh * h));
    };
    QColor soft = color;
    soft.setAlphaF(color.alphaF() * 0.85);
    p.setPen(Qt::NoPen);
    oval(0.5, 0.54, 0.68, 0.6, color);
    oval(0.34, 0.38, 0.28, 0.36, soft);
    oval(0.66, 0.38, 0.28, 0.36, soft);
    oval(0.5, 0.28, 0.24, 0.32, soft);
    p.setBrush(QColor(255, 253, 232));
    p.drawEllipse(QPointF(o.x() + 0.5 * w, o.y() + 0.52 * h), 0.1 * w, 0.1 * w);
}
} // namespace

// The layers inside the shake: watermark (painted), list and composer, then the panels.
class UlvoMsgViewport::Stack : public QWidget {
public:
    explicit Stack(UlvoMsgViewport *owner) : QWidget(nullptr), owner_(owner) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (owner_->inputs_.insetPanels)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(0.06);
        paintWatermark(p, watermarkBox(), UlvoContext::ulvo(this).accentSoft);
    }

public:
    QRectF watermarkBox() const
    {
        return QRectF(width() - 12 - 140, height() - 16 - 140, 140, 140);
    }

protected:
    void resizeEvent(QResizeEvent *) override { owner_->relayout(); }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::LayoutRequest)
            owner_->relayout();
        return QWidget::event(e);
    }

private:
    UlvoMsgViewport *owner_;
};

UlvoMsgViewport::UlvoMsgViewport(const Inputs &inputs, QWidget *parent)
    : QWidget(parent), inputs_(inputs), shake_(new UlvoNudgeShake(inputs.nudgeEpoch, this)),
      stack_(new Stack(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    applyDropZone();
}

MsgViewportFrame UlvoMsgViewport::frame() const
{
    if (inputs_.insetPanels)
        return MsgViewportFrame::InsetPanel;
    if (inputs_.phoneFlat)
        return MsgViewportFrame::PhoneFlat;
    return MsgViewportFrame::Rounded;
}

qreal UlvoMsgViewport::cornerRadius() const
{
    switch (frame()) {
    case MsgViewportFrame::InsetPanel:
        return UlvoLayout::phoneChatPanelRadiusOf(ScreenMetrics::of(this));
    case MsgViewportFrame::PhoneFlat:
        return 0;
    case MsgViewportFrame::Rounded:
        break;
    }
    return 6;
}

std::optional<UlvoShadow> UlvoMsgViewport::frameShadow() const
{
    if (frame() == MsgViewportFrame::PhoneFlat)
        return std::nullopt;
    const bool dark = UlvoContext::isDark(this);
    return UlvoShadow {QColor(0, 0, 0, dark ? 89 : 18), QPointF(0, 1), 2, 0};
}

void UlvoMsgViewport::setInputs(const Inputs &inputs)
{
    const bool frameChanged =
        inputs.insetPanels != inputs_.insetPanels || inputs.phoneFlat != inputs_.phoneFlat;
    const bool dropChanged = inputs.hasChat != inputs_.hasChat;
    inputs_ = inputs;
    shake_->setNudgeEpoch(inputs.nudgeEpoch);
    if (dropChanged && dropZone_) {
        dropZone_->setDropEnabled(inputs.hasChat);
    }
    if (dropZone_)
        dropZone_->setOnDrop(inputs_.onDropFiles);
    if (frameChanged) {
        placeContent();
        relayout();
        update();
        stack_->update();
    }
}

void UlvoMsgViewport::applyDropZone()
{
    if (dropZone_) {
        dropZone_->setDropEnabled(inputs_.hasChat);
        dropZone_->setOnDrop(inputs_.onDropFiles);
        dropZone_->setContent(stack_);
        shake_->setContent(dropZone_);
    } else {
        shake_->setContent(stack_);
    }
}

void UlvoMsgViewport::setDropZone(ChatDropZoneSlot *zone)
{
    if (dropZone_ == zone)
        return;
    if (dropZone_) {
        stack_->setParent(nullptr);
        dropZone_->deleteLater();
    }
    dropZone_ = zone;
    applyDropZone();
    relayout();
}

namespace {
void replaceChild(QPointer<QWidget> &slot, QWidget *w, QWidget *parent)
{
    if (slot == w)
        return;
    if (slot)
        slot->deleteLater();
    slot = w;
    if (w) {
        w->setParent(parent);
        w->show();
    }
}
} // namespace

void UlvoMsgViewport::setList(QWidget *list)
{
    replaceChild(list_, list, stack_);
    relayout();
}

void UlvoMsgViewport::setComposerStrip(QWidget *composer)
{
    replaceChild(composer_, composer, stack_);
    relayout();
}

QWidget *UlvoMsgViewport::takeComposerStrip()
{
    QWidget *strip = composer_;
    composer_ = nullptr;
    relayout();
    return strip;
}

void UlvoMsgViewport::setVerifyPanel(QWidget *panel)
{
    replaceChild(verify_, panel, stack_);
    relayout();
}

void UlvoMsgViewport::setSearchPanel(QWidget *panel)
{
    replaceChild(search_, panel, stack_);
    relayout();
}

QRect UlvoMsgViewport::contentRect() const
{
    // The border is the viewport's own: nothing lies over it, so that the list can scroll by
    // moving pixels.
    if (frame() == MsgViewportFrame::PhoneFlat)
        return rect().adjusted(0, 1, 0, 0);
    return rect().adjusted(1, 1, -1, -1);
}

void UlvoMsgViewport::placeContent()
{
    shake_->setGeometry(contentRect());
}

void UlvoMsgViewport::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeContent();
    relayout();
}

bool UlvoMsgViewport::event(QEvent *e)
{
    if (e->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(e);
}

void UlvoMsgViewport::relayout()
{
    const int w = stack_->width(), h = stack_->height();
    if (inputs_.insetPanels || !composer_) {
        // With inset panels the pane places the composer below the viewport.
        if (composer_)
            composer_->setVisible(false);
        if (list_)
            list_->setGeometry(0, 0, w, h);
        if (!composer_ && onComposerHeight_)
            onComposerHeight_(0);
    } else {
        composer_->setVisible(true);
        const ComposerOverlayGeometry g =
            composerOverlayGeometry(w, h, viewportWantedHeight(composer_, w));
        if (onComposerHeight_)
            onComposerHeight_(g.composerHeight);
        composer_->setGeometry(g.composer);
        if (list_)
            list_->setGeometry(g.list);
    }
    if (auto *messages = qobject_cast<UlvoChatMessageList *>(list_.data())) {
        // The list's canvas is opaque: it paints what lies behind it itself, the watermark and
        // the frame's corners where it reaches them.
        const QPoint listOrigin = contentRect().topLeft() + messages->pos();
        const QRectF frameInList = QRectF(rect()).translated(-QPointF(listOrigin));
        const QRectF box = stack_->watermarkBox().translated(-QPointF(messages->pos()));
        const bool watermark = !inputs_.insetPanels;
        QList<QRect> fixed;
        if (watermark)
            fixed.append(box.toAlignedRect().adjusted(-1, -1, 1, 1));
        const int r = int(std::ceil(cornerRadius())) + 2;
        const QRect frameRect = frameInList.toAlignedRect();
        for (const QPoint corner :
             {frameRect.topLeft(), QPoint(frameRect.right() - r + 1, frameRect.top()),
              QPoint(frameRect.left(), frameRect.bottom() - r + 1),
              QPoint(frameRect.right() - r + 1, frameRect.bottom() - r + 1)}) {
            const QRect square(corner, QSize(r, r));
            if (square.intersects(QRect(QPoint(0, 0), messages->size())))
                fixed.append(square);
        }
        QPointer<UlvoMsgViewport> self(this);
        messages->setBackdrop(
            [self, box, watermark, frameInList](QPainter &p, QWidget *canvas) {
                if (!self)
                    return;
                if (watermark) {
                    p.save();
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setOpacity(0.06);
                    paintWatermark(p, box, UlvoContext::ulvo(canvas).accentSoft);
                    p.restore();
                }
                self->paintFrame(p, frameInList, QRectF(canvas->rect()));
            },
            fixed);
    }
    if (verify_) {
        // The card floats at elevation 8: its widget takes the room of the shadow around it.
        const QMargins room = UlvoPaint::elevation8Room();
        const int pw = std::max(0, w - 32);
        const int cardH = std::min(h,
                                   viewportWantedHeight(verify_, pw + room.left() + room.right()) -
                                       room.top() - room.bottom());
        verify_->setGeometry(QRect(16, 12, pw, std::max(0, cardH)).marginsAdded(room));
        verify_->raise();
    }
    if (search_) {
        const int pw = std::max(0, w - 16);
        search_->setGeometry(8, 8, pw, std::min(h, viewportWantedHeight(search_, pw)));
        search_->raise();
    }
}

void UlvoMsgViewport::paintFrame(QPainter &p, const QRectF &frame, const QRectF &clip) const
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(clip);
    if (this->frame() == MsgViewportFrame::PhoneFlat) {
        p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), 1), c.border);
        p.restore();
        return;
    }
    const qreal radius = cornerRadius();
    QPainterPath outside;
    outside.addRect(frame.adjusted(-2, -2, 2, 2));
    QPainterPath inside;
    inside.addRoundedRect(frame, radius, radius);
    p.fillPath(outside.subtracted(inside), outerColor_.isValid() ? outerColor_ : c.surfaceAlt);
    p.setPen(QPen(c.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.restore();
}

void UlvoMsgViewport::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    paintFrame(p, QRectF(rect()), QRectF(rect()));
}

} // namespace morvex
