/*
 * Shows a text either as a wrapped paragraph or as one elided line, chosen at construction. The
 * paragraph tells the layout its height for a given width, while the single line keeps the height
 * of one line. The colour is worked out at every paint, so a theme change needs only a repaint.
 */
#include "presentation/workspace/workspace_text_block.h"

#include "presentation/theme/ulvo_theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace morvex {

WorkspaceTextBlock::WorkspaceTextBlock(const QString &text, const TextStyle &style, ColorFn color,
                                       bool singleLine, QWidget *parent)
    : QWidget(parent), text_(text), style_(style), color_(std::move(color)), singleLine_(singleLine)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(!singleLine_);
    // Ignored lets the layout make the line narrower than its text; paintEvent() then cuts it with
    // an ellipsis.
    if (singleLine_)
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text_);
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            qOverload<>(&QWidget::update));
}

int WorkspaceTextBlock::heightForWidth(int width) const
{
    if (singleLine_)
        return int(std::ceil(style_.lineHeightPx()));
    // A layout may ask with a width of 0, so at least 1 is passed on.
    return int(std::ceil(UlvoText::paragraphHeight(text_, style_, std::max(1, width))));
}

QSize WorkspaceTextBlock::sizeHint() const
{
    const qreal w = UlvoText::lineWidth(text_, style_);
    // The + 1 leaves slack for rounding. A text 900 wide is capped at 720, and a paragraph's
    // height is then counted for 720.
    const int width = int(std::ceil(std::min<qreal>(w + 1, 720)));
    return QSize(width, heightForWidth(width));
}

QSize WorkspaceTextBlock::minimumSizeHint() const
{
    return QSize(0, int(std::ceil(style_.lineHeightPx())));
}

void WorkspaceTextBlock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const TextStyle st =
        style_.withColor(color_ ? color_(UlvoContext::ulvo(this)) : UlvoContext::ulvo(this).text);
    if (!singleLine_) {
        UlvoText::paint(p, QRectF(rect()), text_, st);
        return;
    }
    const QFont font = st.font();
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(*st.color);
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text_, Qt::ElideRight, width()));
}

} // namespace morvex
