#pragma once

// The command palette: a dimmed window with a card on top holding a query field, the grouped
// entries of the command catalog and a footer of key hints. It changes no state of its own
// accord: it reads its inputs, runs the message-body search it is given, and passes the chosen
// entry to onActivate.

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "presentation/command/cmdk_roster_trigger.h"
#include "presentation/command/command_catalog.h"

#include <QCoroTask>
#include <QImage>
#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QKeyEvent;
class QLineEdit;
class QScrollArea;

namespace morvex {

class AppLocalizations;
class UlvoSearchField;

// The JIDs of conversations with a message matching the text.
using CmdkBodySearch = std::function<QCoro::Task<QSet<QString>>(QString text)>;

struct UlvoCommandPaletteInputs {
    QList<ChatSession> sessions; // roster order, rooms included
    QList<CmdkContact> contacts;
    std::optional<QString> ownJid;
    std::optional<QString> activeJid;
    bool inMessagesView = false;
    bool showDemoChrome = false;
    bool isAdmin = false;
    CmdkRoomHooks roomHooks;
    QList<CmdkRoom> rooms;
    CmdkBodySearch bodySearch;
    // The contact list's last-message preview of a conversation, in room wording or not; the
    // stored last message when none.
    std::function<QString(const ChatSession &, bool roomWording)> previewFor;
    std::function<void(const CmdkItem &)> onActivate;
    std::function<void()> onClose;
};

// Where the card may stand in a window: narrow windows (under 768) use the whole height less
// 24 at both ends; wide ones start at 12 % of the height and stop at 520.
struct CmdkCardFrame {
    bool narrow = false;
    qreal left = 0;
    qreal top = 0;
    qreal width = 0;
    qreal maxHeight = 0;
    bool operator==(const CmdkCardFrame &) const = default;
};
CmdkCardFrame cmdkCardFrame(const QSizeF &window, const QMarginsF &safeInsets = {});

// The palette's texts in the active language.
CmdkLabels cmdkLabels(const AppLocalizations &texts);

class CmdkListView;
class CmdkCard;
class CmdkFooter;

class UlvoCommandPalette : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kBodyDebounce {80};

    UlvoCommandPalette(UlvoCommandPaletteInputs inputs, Scheduler *scheduler = nullptr,
                       QWidget *parent = nullptr);
    ~UlvoCommandPalette() override;

    // New inputs from the shell; the model is rebuilt so counts and typing stay live.
    void setInputs(UlvoCommandPaletteInputs inputs);
    // Esc, arrows and Enter; true when the key was used.
    bool handleKey(QKeyEvent *event);

    const CommandPaletteModel &model() const { return model_; }
    // The highlighted row (the selection clamped to the list).
    int selected() const { return selected_; }
    bool followSelection() const { return followSelection_; }
    const QSet<QString> &bodyHits() const { return bodyHits_; }
    qint64 bodyGeneration() const { return bodyGeneration_; }
    QLineEdit *field() const;
    UlvoSearchField *searchField() const { return search_; }
    QWidget *card() const;
    QScrollArea *listScroll() const;
    QWidget *closeButton() const { return closeButton_; }
    QWidget *escKeycap() const { return escCap_; }
    bool narrow() const { return frame_.narrow; }
    // The row of a flat index in the list's content coordinates.
    QRect rowRect(int index) const;
    // Pointer over a row and a tap on it, as the list reports them.
    void hoverRow(int index);
    void runRow(int index);
    void move(int delta);
    // Takes the picture of the window behind the card again (the card blurs it).
    void refreshSnapshot();
    const QImage &snapshot() const { return blurred_; }

signals:
    // A body search answer was taken and the list rebuilt with it.
    void bodyHitsApplied();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void showEvent(QShowEvent *) override;
    void changeEvent(QEvent *) override;
    bool event(QEvent *) override;

private:
    void onQuery();
    void scheduleBody();
    QCoro::Task<void> runBody(QString text, qint64 generation);
    CommandPaletteModel buildModel() const;
    void rebuild();
    void clampSelection();
    void reveal();
    void placeCard();
    void applyTexts();

    UlvoCommandPaletteInputs inputs_;
    Scheduler *scheduler_;
    OneShotTimer bodyDebounce_;
    TaskScope tasks_;
    qint64 bodyGeneration_ = 0;
    QSet<QString> bodyHits_;
    int selected_ = 0;
    bool followSelection_ = true;
    CommandPaletteModel model_;
    CmdkCardFrame frame_;
    QImage blurred_;
    bool snapshotting_ = false;
    bool focusedOnce_ = false;

    CmdkCard *card_ = nullptr;
    UlvoSearchField *search_ = nullptr;
    QWidget *closeButton_ = nullptr;
    QWidget *escCap_ = nullptr;
    CmdkListView *list_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    CmdkFooter *footer_ = nullptr;
};

} // namespace morvex
