#pragma once

#include "async/scheduler.h"
#include "presentation/theme/ulvo_colors.h"

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace morvex {

class UlvoContextMenuRow;

// --- Linked popup ------------------------------------------------------------------------------
// One popup for the whole application that sticks to a spot inside another view and closes on a
// press outside it. The press still reaches whatever lies under it.

using LinkedPopupClose = std::function<void()>;
// Builds the popup's content as a child of parent; close ends the popup (idempotent).
using LinkedPopupBuilder = std::function<QWidget *(QWidget *parent, const LinkedPopupClose &close)>;

struct LinkedPopupOptions {
    // The popup's top left corner relative to the target's top left corner.
    QPoint offset;
    // Called once when the popup closes through its close function.
    std::function<void()> onDismiss;
    // The clock of the touch grace period; the system one when null.
    Scheduler *scheduler = nullptr;
};

// The popup's width.
inline constexpr int kLinkedPopupWidth = 212;
// A touch outside within this time after opening is ignored (it is the tail of the opening tap).
inline constexpr qint64 kLinkedPopupTouchGraceMs = 400;

// Removes any popup still shown (without its onDismiss), then shows the new one over the
// target's window and returns it. The popup follows the target and is hidden while the target
// is not shown.
QWidget *showUlvoLinkedPopup(QWidget *target, const LinkedPopupBuilder &builder,
                             const LinkedPopupOptions &options = {});
// Removes the shown popup, if any; its onDismiss is not called.
void dismissActiveLinkedPopup();
QWidget *activeLinkedPopup();

// How a press outside the popup is treated.
enum class OutsidePress { Ignore, Close };
struct OutsidePressInput {
    bool mouse = false; // a mouse press (not synthesised from touch)
    bool primaryButton = false;
    bool touch = false;
    qint64 sinceOpenMs = 0;
};
OutsidePress decideOutsidePress(const OutsidePressInput &in);

// --- Context menu rows and the chat action menu -------------------------------------------------

// The colour of a row's icon and label, read from the palette at paint time so that it follows
// theme switches; null means the palette's text colour.
using UlvoRowColor = QColor (*)(const UlvoColors &);

// One row of a context menu: icon, 8 px, label; hover tint; a press anywhere calls onTap.
class UlvoContextMenuRow : public QWidget {
    Q_OBJECT
public:
    UlvoContextMenuRow(const QString &icon, const QString &label, std::function<void()> onTap,
                       UlvoRowColor color = nullptr, bool emphasized = false,
                       QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const { return label_; }
    void setEmphasized(bool emphasized);
    bool emphasized() const { return emphasized_; }
    bool hovered() const { return hovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;

private:
    QString icon_;
    QString label_;
    std::function<void()> onTap_;
    UlvoRowColor color_;
    bool emphasized_;
    bool hovered_ = false;
};

// The two-step delete: the first press arms for 3 s, a press while armed deletes.
class DeleteArming {
public:
    static constexpr std::chrono::milliseconds kArmedFor {3000};

    DeleteArming(Scheduler &scheduler, QObject *context, std::function<void()> onChanged);

    bool armed() const { return armed_; }
    // True when the press should delete (it was armed); else arms and restarts the timer.
    bool press();
    void cancel();

private:
    OneShotTimer timer_;
    std::function<void()> onChanged_;
    bool armed_ = false;
};

struct UlvoChatActionMenuInputs {
    bool encrypted = false;
    std::function<void()> onVerify; // may be empty
    std::function<void()> onDelete;
    std::function<void()> onClose;
};

// The actions on one chat: "Verify key" (encrypted chats with a verify action) and a "Delete
// chat" that needs a second press within 3 s.
class UlvoChatActionMenu : public QWidget {
    Q_OBJECT
public:
    explicit UlvoChatActionMenu(UlvoChatActionMenuInputs inputs, Scheduler *scheduler = nullptr,
                                QWidget *parent = nullptr);
    ~UlvoChatActionMenu() override;

    bool armed() const { return arming_.armed(); }
    UlvoContextMenuRow *verifyRow() const { return verifyRow_; }
    UlvoContextMenuRow *deleteRow() const { return deleteRow_; }
    // The card the rows lie on, inside the room of its shadow.
    QRectF cardRect() const;
    static QMargins shadowRoom();

protected:
    void changeEvent(QEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void onDelete();
    void close();
    void refresh();

    UlvoChatActionMenuInputs inputs_;
    DeleteArming arming_;
    UlvoContextMenuRow *verifyRow_ = nullptr;
    UlvoContextMenuRow *deleteRow_ = nullptr;
};

} // namespace morvex
