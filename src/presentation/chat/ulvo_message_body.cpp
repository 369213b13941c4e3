/*
 * Draws a message's text and opens the links in it. setInputs hands the text to one layout object,
 * which then answers for measuring, painting and finding links, so these agree as long as they use
 * the same width. A press remembers the link under it and the release opens it; mouse events that
 * concern no link are ignored so that Qt passes them on to the parent.
 */
#include "presentation/chat/ulvo_message_body.h"

#include "domain/url_helpers.h"
#include "presentation/chat/ulvo_message_row.h"
#include "presentation/theme/ulvo_theme.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace morvex {

UlvoMessageBody::UlvoMessageBody(const UlvoMessageRowContext *context, QWidget *parent)
    : QWidget(parent), context_(context)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, moves would arrive only while a button is held and the cursor could not
    // change over a link.
    setMouseTracking(true);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

UlvoMessageBody::~UlvoMessageBody() = default;

void UlvoMessageBody::setInputs(Inputs inputs)
{
    // Compared before inputs_ is overwritten by the move below. Unchanged text keeps its layout.
    const bool textChanged = inputs.text != inputs_.text || !(inputs.style == inputs_.style) ||
        inputs.smileySize != inputs_.smileySize;
    inputs_ = std::move(inputs);
    if (textChanged || text_.isEmpty())
        rebuildText();
    updateGeometry();
    update();
}

void UlvoMessageBody::rebuildText()
{
    const std::optional<QString> link = firstUrlInText(inputs_.text);
    // A text that is nothing but its first link is laid out as empty, and drawsText() then answers
    // false.
    drawnText_ = (link && isLinkOnlyText(inputs_.text, *link)) ? QString() : inputs_.text;
    MessageTextLayout::Options o;
    o.smileySize = inputs_.smileySize;
    o.links = true;
    o.linkColor = UlvoContext::ulvo(this).link;
    text_.setText(drawnText_, inputs_.style, o);
}

bool UlvoMessageBody::drawsText() const
{
    return !drawnText_.isEmpty();
}

int UlvoMessageBody::heightForWidth(int width) const
{
    // Rounded up so that a fraction is not cut off: 40.2 gives 41.
    return static_cast<int>(std::ceil(text_.heightForWidth(width)));
}

int UlvoMessageBody::naturalWidth(int maxWidth) const
{
    return static_cast<int>(std::ceil(text_.naturalWidth(maxWidth)));
}

QSize UlvoMessageBody::sizeHint() const
{
    const int w = naturalWidth(520);
    // The height is taken for the rounded width, the one the hint really offers.
    return QSize(w, heightForWidth(w));
}

QString UlvoMessageBody::linkAt(const QPointF &pos) const
{
    return text_.linkAt(pos, width());
}

void UlvoMessageBody::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    text_.paint(p, QPointF(0, 0), width());
}

void UlvoMessageBody::mouseMoveEvent(QMouseEvent *e)
{
    const bool onLink = !linkAt(e->position()).isEmpty();
    if (onLink)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    e->ignore();
}

void UlvoMessageBody::mousePressEvent(QMouseEvent *e)
{
    pressedLink_ = e->button() == Qt::LeftButton ? linkAt(e->position()) : QString();
    // A press beside the links belongs to the row (long press, touch taps).
    if (pressedLink_.isEmpty())
        e->ignore();
}

void UlvoMessageBody::mouseReleaseEvent(QMouseEvent *e)
{
    const QString link = e->button() == Qt::LeftButton ? linkAt(e->position()) : QString();
    const QString pressed = pressedLink_;
    // Forgotten at every release, so a later one cannot match an old press.
    pressedLink_.clear();
    // Both ends must be on the same link: pressing one and letting go on another, or beside it,
    // opens nothing.
    if (!link.isEmpty() && link == pressed) {
        openUrl(link);
        e->accept();
        return;
    }
    e->ignore();
}

void UlvoMessageBody::leaveEvent(QEvent *e)
{
    unsetCursor();
    QWidget::leaveEvent(e);
}

void UlvoMessageBody::openUrl(const QString &link)
{
    const QUrl url(link, QUrl::TolerantMode);
    if (!url.isValid())
        return;
    const QString scheme = url.scheme().toLower();
    // Other schemes, such as file or mailto, are dropped before either way of opening.
    if (scheme != u"http" && scheme != u"https")
        return;
    if (context_ && context_->openUrl)
        context_->openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace morvex
