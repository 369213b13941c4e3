/*
 * Puts timed marks on rows and collapses deleted ones. A mark is an id in tracker_ that a timer
 * clears, after which the rows are refreshed and laid out again. A delete stages a clone in
 * tracker_, starts a clock for it after a layout, and drops both once the collapse is accepted as
 * complete; a failed delete runs the clock backwards instead. exitClocks_ and tracker_.exitClones
 * share the message's local id as key, and exit steps queued with afterLayout check that id again
 * when they run.
 */
#include "presentation/chat/list/ulvo_chat_message_list.h"

#include "presentation/chat/list/message_list_backend.h"
#include "presentation/theme/motion.h"

namespace morvex {

// The message list's marks on rows (enter, edit flash, spotlight) and the exit of deleted rows.

// ---- Marks and exits ---------------------------------------------------------------------------

void UlvoChatMessageList::armEnterTimer(const QString &id)
{
    enterTimer_.start(std::chrono::milliseconds(enterMs), [this, id] {
        // Another row may have taken the mark since this timer was armed; its id must stay.
        if (tracker_.enteringId != id)
            return;
        tracker_.enteringId.reset();
        refreshBuiltRows();
        relayout();
    });
}

void UlvoChatMessageList::armEditFlashTimer(const QString &id)
{
    editTimer_.start(std::chrono::milliseconds(editFlashMs), [this, id] {
        if (tracker_.editFlashId != id)
            return;
        tracker_.editFlashId.reset();
        refreshBuiltRows();
        relayout();
    });
}

void UlvoChatMessageList::armSpotlight(const QString &id)
{
    spotlightTimer_.cancel();
    tracker_.spotlightId = id;
    // The timer below clears only spotlightId; this id stays set.
    tracker_.jumpTargetId = id;
    refreshBuiltRows();
    spotlightTimer_.start(std::chrono::milliseconds(spotlightMs), [this, id] {
        if (tracker_.spotlightId != id)
            return;
        tracker_.spotlightId.reset();
        refreshBuiltRows();
        relayout();
    });
}

void UlvoChatMessageList::startExitClock(const QString &id)
{
    // One clock per id: inserting a second would overwrite the entry and leave the first animation
    // without an owner in the map.
    if (!tracker_.exitClones.contains(id) || exitClocks_.contains(id))
        return;
    auto *anim = new QVariantAnimation(this);
    anim->setDuration(exitMs);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    exitClocks_.insert(id, ExitClock {anim});
    connect(anim, &QVariantAnimation::valueChanged, this, [this, id, anim](const QVariant &v) {
        auto it = exitClocks_.find(id);
        // While reversing, ticks are ignored, so a value above 0.34 on the way back cannot restart
        // the collapse.
        if (it == exitClocks_.end() || it->anim != anim || it->reversing)
            return;
        // For example, a first tick at 0.36 sends the clock back to 0; when it passes 0.34 again,
        // restarted is set and it runs on to 1.
        if (!it->restarted && v.toReal() > 0.34) {
            // The collapse starts over once, so that it reads as a deliberate motion.
            it->restarted = true;
            // This emits valueChanged again from inside the handler, so restarted has to be set
            // first.
            anim->setCurrentTime(0);
            return;
        }
        it->armed = true;
    });
    connect(anim, &QVariantAnimation::finished, this, [this, id, anim] {
        auto it = exitClocks_.find(id);
        if (it == exitClocks_.end() || it->anim != anim)
            return;
        if (it->reversing) {
            // A failed delete: the row is back at full height and shows its live message.
            it->anim->disconnect(this);
            // The animation is still emitting finished here, so it cannot be deleted directly.
            it->anim->deleteLater();
            exitClocks_.erase(it);
            tracker_.cancelExit(id);
            rebuildRows();
            relayout();
            return;
        }
        if (!it->armed)
            return;
        QPointer<UlvoChatMessageList> self(this);
        afterLayout([self, id, anim] {
            if (!self)
                return;
            auto c = self->exitClocks_.constFind(id);
            if (c != self->exitClocks_.cend() && c->anim == anim)
                self->onExitAnimComplete(id);
        });
    });
    // Rows follow their clock; the row of this clone learns it now.
    refreshBuiltRows();
    anim->start();
}

void UlvoChatMessageList::onExitAnimComplete(const QString &id)
{
    if (!tracker_.exitClones.contains(id))
        return;
    if (!tracker_.exitAnimationCompleted(id, messageStillLive(id))) {
        // The holder still has the message: the row stays collapsed until it leaves.
        refreshBuiltRows();
        // The clock stays in exitClocks_, so startExitClock cannot begin a second collapse and
        // onDeleteFailed still has an animation to reverse.
        relayout();
        return;
    }
    QPointer<UlvoChatMessageList> self(this);
    afterLayout([self, id] {
        if (self)
            self->finishExit(id);
    });
}

void UlvoChatMessageList::finishExit(const QString &id)
{
    if (!tracker_.finishExit(id))
        return;
    if (auto it = exitClocks_.find(id); it != exitClocks_.end()) {
        it->anim->disconnect(this);
        it->anim->deleteLater();
        exitClocks_.erase(it);
    }
    rebuildRows();
    relayout();
    if (scroll_ && scroll_->atBottom()) {
        QPointer<UlvoChatMessageList> self(this);
        afterLayout([self] {
            if (self && self->scroll_)
                self->scroll_->scrollToBottom();
        });
    }
}

void UlvoChatMessageList::releaseExitClocks()
{
    for (auto it = exitClocks_.begin(); it != exitClocks_.end(); ++it) {
        // Disconnecting comes first: a finished handler run by stop() could erase entries from the
        // map during this loop.
        it->anim->disconnect(this);
        it->anim->stop();
        it->anim->deleteLater();
    }
    exitClocks_.clear();
}

void UlvoChatMessageList::deleteMessage(MessagePtr message)
{
    if (!message)
        return;
    const QString id = message->localId;
    // A repeated delete keeps the first clone and its clock, but is still dispatched below.
    if (!tracker_.exitClones.contains(id)) {
        MessagePtr snap = tracker_.lastLiveMessage(id);
        if (!snap)
            snap = message;
        if (tracker_.stageExit(id, *snap, Motion::reduced())) {
            rebuildRows();
            relayout();
            QPointer<UlvoChatMessageList> self(this);
            afterLayout([self, id] {
                if (self)
                    self->startExitClock(id);
            });
        }
    }
    if (backend_)
        backend_->dispatch(DeleteMessage {message});
}

void UlvoChatMessageList::onDeleteFailed(const QString &localId)
{
    if (backend_)
        showNotice(backend_->deleteFailedText());
    if (!tracker_.exitClones.contains(localId))
        return;
    auto it = exitClocks_.find(localId);
    // The failure can arrive before the queued startExitClock has run, so there may be no clock to
    // reverse.
    if (it == exitClocks_.end() || Motion::reduced()) {
        if (it != exitClocks_.end()) {
            it->anim->disconnect(this);
            it->anim->deleteLater();
            exitClocks_.erase(it);
        }
        tracker_.cancelExit(localId);
        rebuildRows();
        relayout();
        return;
    }
    // The collapse runs back to full height, then the clone goes.
    it->reversing = true;
    QVariantAnimation *anim = it->anim;
    anim->pause();
    anim->setDirection(QAbstractAnimation::Backward);
    // A collapse caught midway resumes from its current height. One that had already ended is
    // stopped, not paused, and starting it backwards begins at the end value, 1.
    if (anim->state() == QAbstractAnimation::Paused)
        anim->resume();
    else
        anim->start();
}

} // namespace morvex
