#include "presentation/chat/list/ulvo_chat_message_list.h"

#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/ulvo_raw_scrollbar.h"
#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"
#include "presentation/chat/list/ulvo_when_visible.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace morvex {

namespace {

// Each state brings its own message index. A row reads it only for the message its reply quote
// shows: two indexes that give it the same message object are the same to the row, and every
// row on screen is not laid out again for each arrival.
bool sameQuoteSource(const MessageListRowInputs &a, const MessageListRowInputs &b)
{
    if (a.messageIndex == b.messageIndex)
        return true;
    if (!a.messageIndex || !b.messageIndex || !b.message)
        return false;
    const ChatMessage &m = *b.message;
    QString ref;
    if (m.replyToStanzaId && !m.replyToStanzaId->isEmpty())
        ref = *m.replyToStanzaId;
    else if (m.replyToLocalId && !m.replyToLocalId->isEmpty())
        ref = *m.replyToLocalId;
    return ref.isEmpty() || a.messageIndex->find(ref) == b.messageIndex->find(ref);
}

} // namespace

bool sameRowInputs(const MessageListRowInputs &a0, const MessageListRowInputs &o)
{
    const MessageListRowInputs &self = a0;
    auto sameMessage = [](const MessagePtr &a, const MessagePtr &b) {
        if (a == b)
            return true;
        if (!a || !b)
            return false;
        return a->localId == b->localId && a->body == b->body &&
            a->deliveryStatus == b->deliveryStatus && a->isEdited == b->isEdited &&
            a->isRetracted == b->isRetracted && a->attachmentUrl == b->attachmentUrl;
    };
    return sameMessage(self.message, o.message) && self.albumUrls == o.albumUrls &&
        self.burstPending == o.burstPending &&
        self.chatTitle == o.chatTitle && self.isGroup == o.isGroup &&
        self.ownInitial == o.ownInitial && self.enter == o.enter && self.exiting == o.exiting &&
        self.exitAnimation == o.exitAnimation && self.editFlash == o.editFlash &&
        self.spotlight == o.spotlight && self.showDayDivider == o.showDayDivider &&
        self.showNewDivider == o.showNewDivider && self.groupStart == o.groupStart &&
        self.grouped == o.grouped && self.isNewest == o.isNewest && sameQuoteSource(self, o);
}

QWidget *UlvoMessageRowFactory::create(const MessageListRowInputs &inputs, QWidget *parent)
{
    auto *row = new UlvoMessageRow(context_, parent);
    row->setInputs(inputs);
    return row;
}

void UlvoMessageRowFactory::update(QWidget *row, const MessageListRowInputs &inputs)
{
    static_cast<UlvoMessageRow *>(row)->setInputs(inputs);
}

namespace {

// A short notice over the bottom of the list (a delete that failed).
class NoticePill : public QWidget {
public:
    explicit NoticePill(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }
    void setText(const QString &t)
    {
        text_ = t;
        const qreal w = UlvoText::lineWidth(t, style()) + 28;
        resize(int(std::ceil(w)), 30);
        update();
    }
    static TextStyle style()
    {
        SansArgs a;
        a.size = 12.5;
        a.weight = 600;
        return UlvoType::sansStyle(a);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.panel);
        p.drawRoundedRect(r, 15, 15);
        UlvoText::paint(p, r, text_, style().withColor(c.danger), Qt::AlignCenter);
    }

private:
    QString text_;
};

// The rows' surface. It is opaque (it paints the frame's fill and the backdrop behind the rows),
// so that a scroll moves its pixels instead of painting every row again.
class ListCanvas : public QWidget {
public:
    explicit ListCanvas(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    std::function<void(QPainter &, QWidget *)> backdrop;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        p.fillRect(e->rect(), UlvoContext::ulvo(this).surface);
        if (backdrop)
            backdrop(p, this);
        // Pictures handed to this frame start after it.
        UlvoImageDecodeGate::frameDrawn();
    }
};

} // namespace

UlvoChatMessageList::UlvoChatMessageList(MessageListBackend *backend,
                                         MessageListScrollController *scroll,
                                         std::shared_ptr<MessageListRowFactory> factory,
                                         QWidget *parent, Scheduler *scheduler)
    : QWidget(parent), backend_(backend), scroll_(scroll), factory_(std::move(factory)),
      scheduler_(scheduler ? scheduler : &Scheduler::system()), viewport_(new ListCanvas(this)),
      enterTimer_(*scheduler_, this), editTimer_(*scheduler_, this),
      spotlightTimer_(*scheduler_, this), olderTimer_(*scheduler_, this),
      noticeTimer_(*scheduler_, this)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    viewport_->installEventFilter(this);
    // Pictures of the rows wait for the list's visibility gate.
    UlvoCachedImageView::setGateFactory([](QWidget *w, qreal margin, std::function<void()> cb) {
        return new UlvoWhenVisible(w, margin, std::move(cb));
    });
    UlvoImageDecodeGate::setFrameSource(viewport_, [canvas = QPointer<QWidget>(viewport_)] {
        if (canvas)
            canvas->update();
    });

    scrollbar_ = new UlvoRawScrollbar(this,
                                      UlvoRawScrollbar::Hooks {[this] { beginUserScroll(); },
                                                               [this](double o) {
                                                                   stopAnimation();
                                                                   setOffsetInternal(o, true);
                                                                   relayout();
                                                               },
                                                               [this] { endUserScroll(); }},
                                      viewport_);
    // The overlays live on the canvas, so that nothing overlaps it and a scroll can move its
    // pixels; each scroll puts them back in place.
    jumpButton_ = new UlvoScrollToBottomButton(
        scroll, [this] { jumpToLatest(); }, viewport_);
    auto *notice = new NoticePill(viewport_);
    notice->setObjectName(QStringLiteral("listNotice"));

    burstEnd_.setSingleShot(true);
    burstEnd_.setInterval(wheelBurstEndMs);
    connect(&burstEnd_, &QTimer::timeout, this, [this] {
        if (!animating_ && scrollHolds_ == 0)
            scrollEnded();
    });
    continueTimer_.setSingleShot(true);
    continueTimer_.setInterval(0);
    connect(&continueTimer_, &QTimer::timeout, this, [this] { relayout(); });
    refineTimer_.setSingleShot(true);
    refineTimer_.setInterval(0);
    connect(&refineTimer_, &QTimer::timeout, this, [this] { refineEstimates(); });
    animTick_.setInterval(8);
    animTick_.setTimerType(Qt::PreciseTimer);
    connect(&animTick_, &QTimer::timeout, this, &UlvoChatMessageList::tickAnimation);

    if (scroll_)
        scroll_->setPort(this);
    if (backend_) {
        connect(backend_, &MessageListBackend::stateChanged, this,
                &UlvoChatMessageList::onStateChanged);
        connect(backend_, &MessageListBackend::messageDeleteFailed, this,
                &UlvoChatMessageList::onDeleteFailed);
        state_ = backend_->state();
    }
    // After the first frame the list takes the holder's current state as a chat switch.
    QMetaObject::invokeMethod(
        this,
        [this] {
            firstRunDone_ = true;
            if (backend_)
                state_ = backend_->state();
            onMessages(state_);
            // The switch asked for the rebuild that follows; the next state needs none of its own.
            rebuildWanted_ = false;
            rebuildRows();
            relayout();
        },
        Qt::QueuedConnection);
}

UlvoChatMessageList::~UlvoChatMessageList()
{
    UlvoImageDecodeGate::clearFrameSource(viewport_);
    enterTimer_.cancel();
    editTimer_.cancel();
    spotlightTimer_.cancel();
    olderTimer_.cancel();
    noticeTimer_.cancel();
    ++jumpGeneration_;
    for (auto it = exitClocks_.begin(); it != exitClocks_.end(); ++it) {
        it->anim->disconnect(this);
        delete it->anim;
    }
    exitClocks_.clear();
    if (scroll_ && scroll_->port() == this)
        scroll_->setPort(nullptr);
    // Whatever a scroll in progress holds is released.
    UlvoImageDecodeGate::resume();
    SmileyClock::instance().resume();
    if (backend_)
        backend_->setListScrolling(false);
    tasks_.close();
    for (auto &row : live_)
        delete row.widget;
    live_.clear();
}

void UlvoChatMessageList::setBackdrop(std::function<void(QPainter &, QWidget *)> painter,
                                      QList<QRect> fixedRects)
{
    static_cast<ListCanvas *>(viewport_)->backdrop = std::move(painter);
    backdropRects_ = std::move(fixedRects);
    viewport_->update();
}

void UlvoChatMessageList::showNotice(const QString &text)
{
    auto *n =
        static_cast<NoticePill *>(viewport_->findChild<QWidget *>(QStringLiteral("listNotice")));
    if (!n || text.isEmpty())
        return;
    notice_ = text;
    n->setText(text);
    n->show();
    positionRows();
    noticeTimer_.start(std::chrono::milliseconds(noticeMs), [this] {
        notice_.clear();
        if (auto *w = viewport_->findChild<QWidget *>(QStringLiteral("listNotice")))
            w->hide();
    });
}

} // namespace morvex
