#include "presentation/chat/rows/inline_smileys.h"

#include "presentation/smileys/smiley_sheets.h"
#include "presentation/theme/ulvo_theme.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace morvex {

InlineSmileys::InlineSmileys(const QString &text, qreal size, const TextStyle &style,
                             QWidget *parent)
    : QWidget(parent), text_(text), size_(size), style_(style)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    rebuild();
}

void InlineSmileys::setText(const QString &text)
{
    if (text_ == text)
        return;
    text_ = text;
    rebuild();
    updateGeometry();
    update();
}

void InlineSmileys::rebuild()
{
    MessageTextLayout::Options o;
    o.smileySize = size_;
    o.links = false;
    o.linkColor = UlvoContext::ulvo(this).link;
    layout_.setText(text_, style_, o);
    if (layout_.animatedSmileyCount() > 0 && !hold_)
        hold_ = new SmileyClockHold(this, [this] { return animatedSmileyRegion(); });
    if (hold_)
        hold_->setHolding(layout_.animatedSmileyCount() > 0);
}

int InlineSmileys::heightForWidth(int width) const
{
    return static_cast<int>(std::ceil(layout_.heightForWidth(width)));
}

QSize InlineSmileys::sizeHint() const
{
    const int w = width() > 0 ? width() : 320;
    return QSize(w, heightForWidth(w));
}

void InlineSmileys::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    layout_.paint(p, QPointF(0, 0), width(), e->region());
}

} // namespace morvex
