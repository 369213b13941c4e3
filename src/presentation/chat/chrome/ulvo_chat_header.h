#pragma once

// The bar on top of the open chat: back or close button by layout, avatar, title with the
// peer's x-status, subtitle, and Nudge, Members, Search and More. It follows every chat state
// but rebuilds only when the model it derives from the state changes.

#include "presentation/chat_bloc/chat_state.h"
#include "presentation/theme/ulvo_layout.h"

#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace morvex {

class ChatBloc;
class Scheduler;
class UlvoComposerIconButton;
class UlvoMsgAvatar;
class UlvoStatusHint;

struct UlvoChatHeaderInputs {
    QString title; // "Saved messages" for the own chat, else the display name
    std::function<void()> onClose;
    std::function<void()> onNudge; // none for the own chat
    std::function<void()> onVerify; // none for the own chat and group chats
    std::function<void()> onSearch; // toggles the in-chat search
    bool searchOpen = false;
};

enum class ChatHeaderLeading { none, back, close };

// Phones held upright get a back chevron, other windows narrower than 1024 a close button,
// wide desktops and phones held sideways none.
ChatHeaderLeading chatHeaderLeading(const ScreenMetrics &m);

// Everything the header shows, derived from the inputs, the chat state and the screen.
struct UlvoChatHeaderModel {
    bool hasChat = false;
    bool ownChat = false;
    bool groupChat = false;
    QString shownTitle;
    QString initial;
    // The peer's x-status place (one-to-one chats only): the picture's id while the peer is
    // online, the birthday flag whatever the presence.
    std::optional<QString> xstatusId;
    bool birthday = false;
    std::optional<QString> statusText; // trimmed; none when blank
    std::optional<QString> xstatusDesc;
    QString subtitle;
    bool subtitlePlain = true; // own and group chats: plain text; else inside a status hint
    bool nudge = false;
    bool members = false;
    bool more = false;
    bool encrypted = false;
    bool searchOpen = false;
    ChatHeaderLeading leading = ChatHeaderLeading::none;
    qreal tapSize = 32;
    QMarginsF insets; // of the row inside the frame
    qreal radius = 6;

    bool showsXStatus() const { return xstatusId.has_value() || birthday; }
    bool operator==(const UlvoChatHeaderModel &) const = default;
};

UlvoChatHeaderModel chatHeaderModelFor(const ChatState &state, const UlvoChatHeaderInputs &inputs,
                                       const ScreenMetrics &screen, const QString &msgsSuffix);

// "subject · rest" when the trimmed subject is not empty, else rest.
QString groupChatSubtitle(const QString &rest, const std::optional<QString> &subject);

class UlvoMoreChatMenu;

class UlvoChatHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 52;

    UlvoChatHeader(ChatBloc *bloc, UlvoChatHeaderInputs inputs, Scheduler *scheduler = nullptr,
                   QWidget *parent = nullptr);
    ~UlvoChatHeader() override;

    void setInputs(const UlvoChatHeaderInputs &inputs);
    const UlvoChatHeaderInputs &inputs() const { return inputs_; }
    const UlvoChatHeaderModel &model() const { return model_; }
    // How many times a changed model was applied (a state that changes nothing it shows keeps
    // the widgets as they are).
    int rebuilds() const { return rebuilds_; }

    QWidget *leadingButton() const;
    UlvoComposerIconButton *nudgeButton() const { return nudge_; }
    UlvoComposerIconButton *membersButton() const { return members_; }
    UlvoComposerIconButton *searchButton() const { return search_; }
    UlvoMoreChatMenu *moreMenu() const { return more_; }
    UlvoMsgAvatar *avatar() const { return avatar_; }
    QWidget *xstatusPlace() const { return xstatus_; }
    UlvoStatusHint *subtitleHint() const { return subtitleHint_; }
    QString shownSubtitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void onState(const ChatState &state);
    void refresh();
    void apply(const UlvoChatHeaderModel &next);
    void openMembers();
    void deleteConversation();

    QPointer<ChatBloc> bloc_;
    Scheduler *scheduler_;
    UlvoChatHeaderInputs inputs_;
    UlvoChatHeaderModel model_;
    bool applied_ = false;
    int rebuilds_ = 0;

    QHBoxLayout *row_ = nullptr;
    UlvoComposerIconButton *back_ = nullptr;
    UlvoComposerIconButton *close_ = nullptr;
    QWidget *leadingGap_ = nullptr;
    UlvoMsgAvatar *avatar_ = nullptr;
    QWidget *column_ = nullptr;
    QWidget *titleRow_ = nullptr;
    class ElidedText *title_ = nullptr;
    QWidget *xstatusGap_ = nullptr;
    QWidget *xstatus_ = nullptr;
    QHBoxLayout *titleLayout_ = nullptr;
    QVBoxLayout *columnLayout_ = nullptr;
    class ElidedText *subtitle_ = nullptr;
    UlvoStatusHint *subtitleHint_ = nullptr;
    UlvoComposerIconButton *nudge_ = nullptr;
    UlvoComposerIconButton *members_ = nullptr;
    UlvoComposerIconButton *search_ = nullptr;
    UlvoMoreChatMenu *more_ = nullptr;
};

// The header's "More" button and the chat action menu it opens below itself.
class UlvoMoreChatMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMenuGap = 6;

    UlvoMoreChatMenu(std::function<void()> onDelete, bool encrypted, std::function<void()> onVerify,
                     qreal tapSize, Scheduler *scheduler = nullptr, QWidget *parent = nullptr);
    ~UlvoMoreChatMenu() override;

    void setInputs(std::function<void()> onDelete, bool encrypted, std::function<void()> onVerify);
    void setTapSize(qreal tapSize);

    bool isOpen() const { return open_; }
    // The shown menu, or null.
    QWidget *menu() const;
    UlvoComposerIconButton *button() const { return button_; }

    void toggle();
    void close();

protected:
    void hideEvent(QHideEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void insertOverlay();
    void removeOverlay();

    std::function<void()> onDelete_;
    bool encrypted_;
    std::function<void()> onVerify_;
    Scheduler *scheduler_;
    UlvoComposerIconButton *button_;
    QPointer<QWidget> entry_;
    bool open_ = false;
    // The press that closed the menu from outside landed on the button: it must not reopen it.
    bool closedByThisPress_ = false;
    bool swallowTap_ = false;
};

} // namespace morvex
