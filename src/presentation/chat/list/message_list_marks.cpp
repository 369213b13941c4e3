/*
 * Keeps the short-lived state that marks or removes rows: one-shot timers clear an id in the
 * list's tracker, and one animation per deleted row drives its collapse. A delete puts a clone
 * into the tracker, waits for a layout pass, runs the clock, then waits for further passes before
 * clone and clock go. A failed delete shows a notice and turns the clock backward. Clones and
 * clocks share the message's local id as key, so deferred callbacks look them up again before
 * acting.
 */
#include "presentation/chat/list/message_list_marks.h"

#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/message_list_host.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace morvex {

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
        // Half a pixel inwards, so that the one-pixel border lies wholly inside the widget. The
        // radius of 15 is half the height, which rounds the ends fully.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.panel);
        p.drawRoundedRect(r, 15, 15);
        UlvoText::paint(p, r, text_, style().withColor(c.danger), Qt::AlignCenter);
    }

private:
    QString text_;
};

} // namespace

// The timers take the scheduler and the view from the list here, so the list must have set both
// before it makes its marks.
MessageListMarks::MessageListMarks(MessageListHost &list)
    : list_(list), enterTimer_(*list.scheduler_, list.view_),
      editTimer_(*list.scheduler_, list.view_), spotlightTimer_(*list.scheduler_, list.view_),
      noticeTimer_(*list.scheduler_, list.view_)
{ }

void MessageListMarks::makeNotice(QWidget *canvas)
{
    auto *notice = new NoticePill(canvas);
    notice->setObjectName(QStringLiteral("listNotice"));
}

void MessageListMarks::cancelTimers()
{
    // The notice's timer is left running, otherwise a pill on show would never be hidden; the exit
    // clocks are untouched too.
    spotlightTimer_.cancel();
    enterTimer_.cancel();
    editTimer_.cancel();
}

bool MessageListMarks::exitArmed(const QString &id) const
{
    auto it = exitClocks_.constFind(id);
    // Stopped alone is not enough: a clock is also stopped before its start, while startExitClock
    // refreshes the rows. The armed flag tells the two apart.
    return it != exitClocks_.cend() && it->anim->state() == QAbstractAnimation::Stopped &&
        it->armed;
}

QVariantAnimation *MessageListMarks::exitAnimation(const QString &id) const
{
    auto it = exitClocks_.constFind(id);
    return it != exitClocks_.cend() ? it->anim : nullptr;
}

void MessageListMarks::dropExitClock(const QString &id)
{
    if (auto it = exitClocks_.find(id); it != exitClocks_.end()) {
        // The handlers are connected with the view as their context, so this cuts them off before
        // the deferred deletion.
        it->anim->disconnect(list_.view_);
        it->anim->deleteLater();
        exitClocks_.erase(it);
    }
}

void MessageListMarks::stop()
{
    enterTimer_.cancel();
    editTimer_.cancel();
    spotlightTimer_.cancel();
    noticeTimer_.cancel();
    for (auto it = exitClocks_.begin(); it != exitClocks_.end(); ++it) {
        it->anim->disconnect(list_.view_);
        delete it->anim;
    }
    exitClocks_.clear();
}

void MessageListMarks::armEnterTimer(const QString &id)
{
    enterTimer_.start(std::chrono::milliseconds(MessageListLimits::enterMs), [this, id] {
        // The mark may have passed to another message since; then this timeout must not clear the
        // newer one.
        if (list_.tracker_.enteringId != id)
            return;
        list_.tracker_.enteringId.reset();
        list_.refreshBuiltRows();
        list_.relayout();
    });
}

void MessageListMarks::armEditFlashTimer(const QString &id)
{
    editTimer_.start(std::chrono::milliseconds(MessageListLimits::editFlashMs), [this, id] {
        if (list_.tracker_.editFlashId != id)
            return;
        list_.tracker_.editFlashId.reset();
        list_.refreshBuiltRows();
        list_.relayout();
    });
}

void MessageListMarks::armSpotlight(const QString &id)
{
    spotlightTimer_.cancel();
    list_.tracker_.spotlightId = id;
    list_.tracker_.jumpTargetId = id;
    list_.refreshBuiltRows();
    spotlightTimer_.start(std::chrono::milliseconds(MessageListLimits::spotlightMs), [this, id] {
        if (list_.tracker_.spotlightId != id)
            return;
        // Only the spotlight ends here; jumpTargetId keeps its value.
        list_.tracker_.spotlightId.reset();
        list_.refreshBuiltRows();
        list_.relayout();
    });
}

void MessageListMarks::startExitClock(const QString &id)
{
    // The clone may have been cancelled while the start waited for layout, and a second start must
    // not replace a running clock.
    if (!list_.tracker_.exitClones.contains(id) || exitClocks_.contains(id))
        return;
    auto *anim = new QVariantAnimation(list_.view_);
    anim->setDuration(MessageListLimits::exitMs);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    exitClocks_.insert(id, ExitClock {anim});
    QObject::connect(anim, &QVariantAnimation::valueChanged, list_.view_,
                     [this, id, anim](const QVariant &v) {
                         auto it = exitClocks_.find(id);
                         // The same id can get a new clock after a dropped one, so the pointer is
                         // compared as well.
                         if (it == exitClocks_.end() || it->anim != anim || it->reversing)
                             return;
                         if (!it->restarted && v.toReal() > 0.34) {
                             // The collapse starts over once, so that it reads as a deliberate
                             // motion.
                             it->restarted = true;
                             // The flag is set first because this call can emit valueChanged again
                             // from within the handler. Progress is linear: 0.10, 0.30, 0.36, back
                             // to 0, then on to 1, about 1.36 times the duration in all.
                             anim->setCurrentTime(0);
                             return;
                         }
                         it->armed = true;
                     });
    QObject::connect(anim, &QVariantAnimation::finished, list_.view_, [this, id, anim] {
        auto it = exitClocks_.find(id);
        if (it == exitClocks_.end() || it->anim != anim)
            return;
        if (it->reversing) {
            // A failed delete: the row is back at full height and shows its live message.
            it->anim->disconnect(list_.view_);
            it->anim->deleteLater();
            exitClocks_.erase(it);
            list_.tracker_.cancelExit(id);
            list_.rebuildRows();
            list_.relayout();
            return;
        }
        if (!it->armed)
            return;
        QPointer<QWidget> self(list_.view_);
        // The callback may outlive the list, so the guard is tested before anything is reached
        // through this.
        list_.afterLayout([self, this, id, anim] {
            if (!self)
                return;
            auto c = exitClocks_.constFind(id);
            if (c != exitClocks_.cend() && c->anim == anim)
                onExitAnimComplete(id);
        });
    });
    // Rows follow their clock; the row of this clone learns it now.
    list_.refreshBuiltRows();
    anim->start();
}

void MessageListMarks::onExitAnimComplete(const QString &id)
{
    if (!list_.tracker_.exitClones.contains(id))
        return;
    // The tracker notes that the collapse has ended even when this returns false; applySameChat
    // then finishes the exit once the message leaves the live list.
    if (!list_.tracker_.exitAnimationCompleted(id, list_.messageStillLive(id))) {
        // The holder still has the message: the row stays collapsed until it leaves.
        list_.refreshBuiltRows();
        list_.relayout();
        return;
    }
    QPointer<QWidget> self(list_.view_);
    // This already runs after a layout pass, so the removal waits for one more.
    list_.afterLayout([self, this, id] {
        if (self)
            finishExit(id);
    });
}

void MessageListMarks::finishExit(const QString &id)
{
    if (!list_.tracker_.finishExit(id))
        return;
    dropExitClock(id);
    list_.rebuildRows();
    list_.relayout();
    // Losing the row changes the content's height, so a list at the bottom is scrolled there again
    // after the next pass.
    if (list_.scroll_ && list_.scroll_->atBottom()) {
        QPointer<QWidget> self(list_.view_);
        list_.afterLayout([self, this] {
            if (self && list_.scroll_)
                list_.scroll_->scrollToBottom();
        });
    }
}

void MessageListMarks::releaseExitClocks()
{
    for (auto it = exitClocks_.begin(); it != exitClocks_.end(); ++it) {
        it->anim->disconnect(list_.view_);
        it->anim->stop();
        it->anim->deleteLater();
    }
    exitClocks_.clear();
}

void MessageListMarks::deleteMessage(MessagePtr message)
{
    if (!message)
        return;
    const QString id = message->localId;
    if (!list_.tracker_.exitClones.contains(id)) {
        // The tracker's last live copy is preferred, as the caller's pointer may be an older state
        // of the message.
        MessagePtr snap = list_.tracker_.lastLiveMessage(id);
        if (!snap)
            snap = message;
        // With reduced motion nothing is staged, and no clock starts.
        if (list_.tracker_.stageExit(id, *snap, Motion::reduced())) {
            list_.rebuildRows();
            list_.relayout();
            QPointer<QWidget> self(list_.view_);
            list_.afterLayout([self, this, id] {
                if (self)
                    startExitClock(id);
            });
        }
    }
    // Sent after staging, so that a state change it causes finds the clone already there and does
    // not stage a second exit.
    if (list_.backend_)
        list_.backend_->dispatch(DeleteMessage {message});
}

void MessageListMarks::onDeleteFailed(const QString &localId)
{
    if (list_.backend_)
        showNotice(list_.backend_->deleteFailedText());
    if (!list_.tracker_.exitClones.contains(localId))
        return;
    auto it = exitClocks_.find(localId);
    // Without a clock, the clone is still waiting for its layout pass; cancelling it makes the
    // pending startExitClock return early.
    if (it == exitClocks_.end() || Motion::reduced()) {
        if (it != exitClocks_.end()) {
            it->anim->disconnect(list_.view_);
            it->anim->deleteLater();
            exitClocks_.erase(it);
        }
        list_.tracker_.cancelExit(localId);
        list_.rebuildRows();
        list_.relayout();
        return;
    }
    // The collapse runs back to full height, then the clone goes.
    it->reversing = true;
    QVariantAnimation *anim = it->anim;
    anim->pause();
    anim->setDirection(QAbstractAnimation::Backward);
    // A clock caught at 0.6 resumes from there down to 0. One that had already finished cannot be
    // paused, so it starts anew, backward from its end.
    if (anim->state() == QAbstractAnimation::Paused)
        anim->resume();
    else
        anim->start();
}
void MessageListMarks::showNotice(const QString &text)
{
    // The cast relies on makeNotice giving this name to a NoticePill and to no other widget.
    // Without a pill, or with an empty text, any current notice stays as it is.
    auto *n = static_cast<NoticePill *>(
        list_.viewport_->findChild<QWidget *>(QStringLiteral("listNotice")));
    if (!n || text.isEmpty())
        return;
    notice_ = text;
    n->setText(text);
    n->show();
    list_.positionRows();
    noticeTimer_.start(std::chrono::milliseconds(MessageListLimits::noticeMs), [this] {
        notice_.clear();
        if (auto *w = list_.viewport_->findChild<QWidget *>(QStringLiteral("listNotice")))
            w->hide();
    });
}

} // namespace morvex
