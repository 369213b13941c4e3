#pragma once

#include "presentation/widgets/ulvo_phone_slide.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace morvex {

class UlvoPhoneBackdrop;

// How long a run of the stack's controller takes from value to its end: the share of the whole
// way that is left, of 200 ms forward and 170 ms back; 0 with reduced motion.
int phoneSettingsRemainingMs(qreal value, bool forward, bool reduced);

// Phones: the options page slides in over the contact-list column from the right, the column
// shifted 30 % to the left behind a faint backdrop. The owner opens and closes the page through
// setOpen; a tap on the backdrop slides the page out and then runs onClose.
class UlvoPhoneSettingsStack : public QWidget {
    Q_OBJECT
public:
    static constexpr int forwardMs = 200;
    static constexpr int reverseMs = 170;

    UlvoPhoneSettingsStack(bool open, QWidget *roster, QWidget *pane, std::function<void()> onClose,
                           QWidget *parent = nullptr);
    ~UlvoPhoneSettingsStack() override;

    void setOpen(bool open);
    bool isOpen() const { return open_; }
    // Closes the page from inside the stack (the backdrop's tap).
    void closeDetail();
    // Stops the motion and forgets the roster, the pane and onClose without deleting them.
    void release();

    qreal value() const { return value_; }
    bool animating() const { return slide_.running(); }
    int duration() const { return slide_.duration(); }
    // The page (backdrop and pane) is shown: open, or still sliding out.
    bool pagePresent() const { return open_ || value_ > 0; }
    QWidget *roster() const { return roster_; }
    QWidget *pane() const { return pane_; }
    QWidget *backdrop() const;
    qreal backdropOpacity() const;
    QVariantAnimation *animationForTests() { return slide_.animation(); }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void runTo(qreal target, std::function<void()> done = {});
    void setValue(qreal v);
    void place();

    bool open_;
    QPointer<QWidget> roster_;
    QPointer<QWidget> pane_;
    std::function<void()> onClose_;
    UlvoPhoneBackdrop *backdrop_;
    UlvoPhoneSlide slide_;
    qreal value_ = 0;
};

} // namespace morvex
