#include "presentation/chat/rows/ulvo_message_body.h"

#include "data/services/link_preview_service.h"
#include "domain/url_helpers.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/message_row_context.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/chat/rows/ulvo_link_preview.h"
#include "presentation/chat/rows/ulvo_text_reader.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/smileys/smiley_sheets.h"
#include "presentation/theme/ulvo_theme.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace morvex {

namespace {

// How near the screen a body asks for its card: a little ahead of the pictures.
constexpr qreal kPreviewGateMargin = 160;

TextStyle showMoreStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 13, .weight = 600});
}

} // namespace

UlvoMessageBody::UlvoMessageBody(const UlvoMessageRowContext *context, QWidget *parent)
    : QWidget(parent), context_(context)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    waitTimer_ = new QTimer(this);
    waitTimer_->setInterval(60);
    connect(waitTimer_, &QTimer::timeout, this, [this] {
        if (!waiting_) {
            waitTimer_->stop();
            return;
        }
        if (context_ && context_->listScrolling && context_->listScrolling())
            return;
        waitTimer_->stop();
        const auto [url, data] = *waiting_;
        waiting_.reset();
        applyPreview(url, data);
    });
}

UlvoMessageBody::~UlvoMessageBody() = default;

void UlvoMessageBody::setInputs(Inputs inputs)
{
    const bool textChanged = inputs.text != inputs_.text || !(inputs.style == inputs_.style) ||
        inputs.smileySize != inputs_.smileySize;
    const bool previewChanged = textChanged || inputs.showLinkPreview != inputs_.showLinkPreview ||
        inputs.outgoing != inputs_.outgoing;
    const bool first = text_.isEmpty() && drawnText_.isEmpty() && !preview_.previewUrl();
    inputs_ = std::move(inputs);
    if (textChanged || first)
        rebuildText();
    if (previewChanged || first)
        primePreview();
    updateGeometry();
    update();
}

bool UlvoMessageBody::previewsAllowed() const
{
    // Cards are fetched only while the session allows link previews.
    if (!inputs_.showLinkPreview || !context_ || !context_->previews)
        return false;
    return !context_->linkPreviewsEnabled || context_->linkPreviewsEnabled();
}

LinkPreviewState::Lookup UlvoMessageBody::cachedLookup() const
{
    LinkPreviewService *service = context_ ? context_->previews : nullptr;
    if (!service)
        return {};
    return [service](const QString &url) { return service->cached(url); };
}

void UlvoMessageBody::primePreview()
{
    LinkPreviewService *service = context_ ? context_->previews : nullptr;
    const LinkPreviewState::Refusal refused = [service](const QString &url) {
        return service && service->refused(url);
    };
    preview_.prime(inputs_.text, previewsAllowed(), cachedLookup(), refused);
    waiting_.reset();
    syncCard();
    armPreviewGate();
}

void UlvoMessageBody::armPreviewGate()
{
    delete previewGate_.data();
    if (!showsPlaceholder() || preview_.fetchStarted())
        return;
    // Near the screen the list's gate asks; without one (a body on its own) the first paint.
    if (const auto &factory = UlvoCachedImageView::gateFactoryForViews())
        previewGate_ = factory(this, kPreviewGateMargin, [body = QPointer<UlvoMessageBody>(this)] {
            if (body)
                body->fetchPreviewWhenVisible();
        });
}

void UlvoMessageBody::fetchPreviewWhenVisible()
{
    const auto request = preview_.fetchWhenVisible(inputs_.text, previewsAllowed(), cachedLookup());
    if (!request)
        return;
    if (request->fromMemory) {
        commitPreview(request->url, *request->fromMemory);
        return;
    }
    tasks_.spawn("[UlvoMessageBody] link preview", fetchPreview(request->url));
}

QCoro::Task<void> UlvoMessageBody::fetchPreview(QString url)
{
    LinkPreviewService *service = context_->previews;
    std::optional<LinkPreviewData> data;
    try {
        data = co_await guarded(tasks_, service->fetch(url));
    } catch (const std::exception &) {
        // A refused link, or a store that failed: no card, and the link stays plain text.
        data.reset();
    }
    if (!preview_.wants(url))
        co_return;
    commitPreview(url, data);
}

void UlvoMessageBody::commitPreview(const QString &url, const std::optional<LinkPreviewData> &data)
{
    // A card does not change the list's layout while it scrolls.
    if (context_ && context_->listScrolling && context_->listScrolling()) {
        waiting_ = qMakePair(url, data);
        waitTimer_->start();
        return;
    }
    applyPreview(url, data);
}

void UlvoMessageBody::applyPreview(const QString &url, const std::optional<LinkPreviewData> &data)
{
    if (!(data ? preview_.accept(url, *data) : preview_.drop(url)))
        return;
    syncCard();
    updateGeometry();
    update();
    emit contentChanged();
}

void UlvoMessageBody::syncCard()
{
    const auto &data = preview_.preview();
    if (!data) {
        delete card_;
        card_ = nullptr;
        syncDrawnText();
        return;
    }
    if (!card_) {
        card_ = new UlvoLinkPreview(*data, inputs_.outgoing, this);
        if (context_ && context_->openUrl)
            card_->setOpener(context_->openUrl);
        card_->show();
    } else {
        card_->setData(*data, inputs_.outgoing);
    }
    syncDrawnText();
}

qreal UlvoMessageBody::textHeight(int width) const
{
    return drawnText_.isEmpty() ? 0 : std::ceil(text_.heightForWidth(width));
}

qreal UlvoMessageBody::showMoreHeight() const
{
    return inputs_.fullText ? kShowMoreExtent : 0;
}

QRectF UlvoMessageBody::showMoreRect() const
{
    if (!inputs_.fullText)
        return {};
    const QString label = AppLocalizations::of(this).rowShowMore();
    const qreal w = std::ceil(UlvoText::lineWidth(label, showMoreStyle(Qt::black))) + 2;
    return QRectF(0, textHeight(width()), std::min<qreal>(w, width()), kShowMoreExtent);
}

void UlvoMessageBody::openReader()
{
    if (inputs_.fullText)
        openTextReader(this, *inputs_.fullText);
}

qreal UlvoMessageBody::cardHeight(int width) const
{
    if (card_)
        return card_->heightForWidth(width);
    if (showsPlaceholder())
        return kLinkPreviewSkeletonHeight;
    return 0;
}

void UlvoMessageBody::rebuildText()
{
    const std::optional<QString> link = firstUrlInText(inputs_.text);
    linkOnly_ = link && isLinkOnlyText(inputs_.text, *link);
    drawnText_ = (linkOnly_ && (card_ || showsPlaceholder())) ? QString() : inputs_.text;
    MessageTextLayout::Options o;
    o.smileySize = inputs_.smileySize;
    o.links = true;
    o.linkColor = UlvoContext::ulvo(this).link;
    text_.setText(drawnText_, inputs_.style, o);
    // Classic smileys move on the shared clock for as long as the body shows them.
    if (text_.animatedSmileyCount() > 0 && !smileyHold_)
        smileyHold_ = new SmileyClockHold(this, [this] {
            return drawnText_.isEmpty() ? QRegion() : text_.animatedSmileyRegion(width());
        });
    if (smileyHold_)
        smileyHold_->setHolding(text_.animatedSmileyCount() > 0);
}

void UlvoMessageBody::syncDrawnText()
{
    // Only a link-only body swaps its text for the card.
    if (!linkOnly_)
        return;
    const bool hidden = card_ || showsPlaceholder();
    if (hidden == drawnText_.isEmpty())
        return;
    rebuildText();
}

bool UlvoMessageBody::drawsText() const
{
    return !drawnText_.isEmpty();
}

int UlvoMessageBody::heightForWidth(int width) const
{
    return static_cast<int>(std::ceil(textHeight(width) + showMoreHeight() + cardHeight(width)));
}

int UlvoMessageBody::naturalWidth(int maxWidth) const
{
    qreal w = drawnText_.isEmpty() ? 0 : std::ceil(text_.naturalWidth(maxWidth));
    if (inputs_.fullText) {
        const QString label = AppLocalizations::of(this).rowShowMore();
        w = std::max<qreal>(
            w,
            std::min<qreal>(maxWidth,
                            std::ceil(UlvoText::lineWidth(label, showMoreStyle(Qt::black))) + 2));
    }
    if (card_ || showsPlaceholder())
        w = std::max<qreal>(w, std::min(maxWidth, UlvoLinkPreview::kMaxWidth));
    return static_cast<int>(w);
}

QSize UlvoMessageBody::sizeHint() const
{
    const int w = naturalWidth(520);
    return QSize(w, heightForWidth(w));
}

QString UlvoMessageBody::linkAt(const QPointF &pos) const
{
    return text_.linkAt(pos, width());
}

void UlvoMessageBody::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!drawnText_.isEmpty())
        text_.paint(p, QPointF(0, 0), width(), e->region());
    if (inputs_.fullText) {
        const QRectF r = showMoreRect();
        UlvoText::paint(p, r.adjusted(0, 3, 0, 0), AppLocalizations::of(this).rowShowMore(),
                        showMoreStyle(UlvoContext::ulvo(this).link));
    }
    if (!card_ && showsPlaceholder()) {
        // Drawn is on screen: the gate's check may have come before the row was placed, and
        // it looks again only when a scroll ends.
        const bool scrolling = context_ && context_->listScrolling && context_->listScrolling();
        if (!preview_.fetchStarted() && !scrolling)
            QMetaObject::invokeMethod(this, &UlvoMessageBody::fetchPreviewWhenVisible,
                                      Qt::QueuedConnection);
        const qreal top = textHeight(width()) + showMoreHeight();
        paintLinkPreviewSkeleton(p, QRectF(0, top, width(), kLinkPreviewSkeletonHeight),
                                 inputs_.outgoing);
    }
}

void UlvoMessageBody::resizeEvent(QResizeEvent *)
{
    if (card_) {
        const int top = static_cast<int>(textHeight(width()) + showMoreHeight());
        card_->setGeometry(0, top, std::min(width(), UlvoLinkPreview::kMaxWidth),
                           card_->heightForWidth(width()));
    }
}

void UlvoMessageBody::mouseMoveEvent(QMouseEvent *e)
{
    const bool onLink = !linkAt(e->position()).isEmpty() || showMoreRect().contains(e->position());
    if (onLink)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    e->ignore();
}

void UlvoMessageBody::mousePressEvent(QMouseEvent *e)
{
    pressedLink_ = e->button() == Qt::LeftButton ? linkAt(e->position()) : QString();
    pressedShowMore_ = e->button() == Qt::LeftButton && showMoreRect().contains(e->position());
    // A press beside the links belongs to the row (long press, touch taps).
    if (pressedLink_.isEmpty() && !pressedShowMore_)
        e->ignore();
}

void UlvoMessageBody::mouseReleaseEvent(QMouseEvent *e)
{
    const QString link = e->button() == Qt::LeftButton ? linkAt(e->position()) : QString();
    const QString pressed = pressedLink_;
    pressedLink_.clear();
    if (std::exchange(pressedShowMore_, false) && e->button() == Qt::LeftButton &&
        showMoreRect().contains(e->position())) {
        e->accept();
        openReader();
        return;
    }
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
    if (scheme != u"http" && scheme != u"https")
        return;
    if (context_ && context_->openUrl)
        context_->openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace morvex
