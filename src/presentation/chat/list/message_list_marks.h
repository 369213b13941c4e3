#pragma once

// The message list's marks on rows (the enter motion, the edit flash, the search spotlight), the
// exit of deleted rows with their collapse clocks, and the short notice of a delete that failed.

#include "async/scheduler.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QHash>
#include <QString>

class QVariantAnimation;
class QWidget;

namespace morvex {

class MessageListHost;

class MessageListMarks {
public:
    explicit MessageListMarks(MessageListHost &list);

    // The notice's pill on the canvas, made after the other overlays so that it stands above.
    void makeNotice(QWidget *canvas);

    void armEnterTimer(const QString &id);
    void armEditFlashTimer(const QString &id);
    void armSpotlight(const QString &id);
    // The marks' timers stop (a chat switch).
    void cancelTimers();
    // Every timer and clock stops at once: the list goes.
    void stop();
    void startExitClock(const QString &id);
    // The exit of id is over: its clock goes.
    void dropExitClock(const QString &id);
    void releaseExitClocks();
    // The clock of id ran to its end and waits for the row to leave.
    bool exitArmed(const QString &id) const;
    QVariantAnimation *exitAnimation(const QString &id) const;
    bool exitRunning(const QString &id) const { return exitClocks_.contains(id); }
    // By value: the row's callback that calls it may be replaced while it runs.
    void deleteMessage(MessagePtr message);
    void onDeleteFailed(const QString &localId);
    void showNotice(const QString &text);
    QString noticeText() const { return notice_; }

private:
    struct ExitClock {
        QVariantAnimation *anim = nullptr;
        bool restarted = false;
        bool armed = false;
        bool reversing = false;
    };

    void onExitAnimComplete(const QString &id);
    void finishExit(const QString &id);

    MessageListHost &list_;
    OneShotTimer enterTimer_;
    OneShotTimer editTimer_;
    OneShotTimer spotlightTimer_;
    OneShotTimer noticeTimer_;
    QHash<QString, ExitClock> exitClocks_;
    QString notice_;
};

} // namespace morvex
