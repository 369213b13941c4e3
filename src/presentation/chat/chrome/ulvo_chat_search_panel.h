#pragma once

// The in-chat search card over the top of the message area: a field, and 140 ms after the last
// change a drop-down of the open chat's stored messages that match, newest first, each with its
// sender, day, time and a snippet around the match. Picking a hit hands it to the pane, which
// brings it into view.

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "domain/chat_records.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace morvex {

class AppLocalizations;
class ChatDatabase;
class UlvoComposerIconButton;

struct ChatSearchSnippet {
    QString text;
    int matchStart = 0; // in UTF-16 units of text
    int matchEnd = 0;
    bool operator==(const ChatSearchSnippet &) const = default;
};

// Up to 42 units either side of the first match (ignoring case), line breaks as blanks, with
// "…" where the text was cut. None for a blank query or no match.
std::optional<ChatSearchSnippet> chatSearchSnippet(const QString &text, const QString &query);
// The text a hit is shown from: the body, unless only the forwarded text holds the query.
QString chatSearchHaystack(const ChatMessage &message, const QString &query);
// "You: " -> "You".
QString chatSearchYouLabel(const QString &text);
// The local time as "HH:mm".
QString chatSearchClock(qint64 timestampMs);

// The store search the panel runs: the chat's messages matching the query, newest first.
using ChatSearchFn = std::function<QCoro::Task<QList<ChatMessage>>(QString chatJid, QString query)>;

struct UlvoChatSearchPanelInputs {
    QString chatJid;
    QString peerName; // the chat's title; "Saved messages" for the own chat
    bool isGroup = false;
    std::function<void()> onClose;
    std::function<void(const ChatMessage &)> onPick;
};

class UlvoChatSearchPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce {140};
    static constexpr int kMaxListHeight = 280;

    enum class DropDown { hidden, waiting, hits, noHits, folded };

    UlvoChatSearchPanel(UlvoChatSearchPanelInputs inputs, ChatSearchFn search,
                        Scheduler *scheduler = nullptr, QWidget *parent = nullptr);
    // Over the store's search.
    static ChatSearchFn storeSearch(ChatDatabase *database);
    ~UlvoChatSearchPanel() override;

    // Puts the focus into the field, selects its text and unfolds the hits.
    void focusField();

    QLineEdit *field() const { return field_; }
    UlvoComposerIconButton *closeButton() const { return close_; }
    const QList<ChatMessage> &hits() const { return hits_; }
    QString hitsQuery() const { return hitsQuery_; }
    bool searching() const { return searching_; }
    bool collapsed() const { return collapsed_; }
    DropDown dropDown() const;
    // The shown hit rows, in order.
    QList<QWidget *> hitRows() const;
    const UlvoChatSearchPanelInputs &inputs() const { return inputs_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *) override;

private:
    void onQuery();
    QCoro::Task<void> run(QString text);
    void pick(const ChatMessage &message);
    void rebuild();
    void rebuildHits();
    QString query() const;
    int dropDownHeight() const;

    UlvoChatSearchPanelInputs inputs_;
    ChatSearchFn search_;
    Scheduler *scheduler_;
    OneShotTimer debounce_;
    TaskScope tasks_;

    QList<ChatMessage> hits_;
    QString hitsQuery_;
    bool collapsed_ = false;
    bool searching_ = false;
    // What the shown rows were built from.
    QString builtQuery_;
    QList<ChatMessage> builtHits_;
    bool rowsBuilt_ = false;

    QLineEdit *field_ = nullptr;
    UlvoComposerIconButton *close_ = nullptr;
    QWidget *top_ = nullptr;
    QWidget *drop_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QWidget *rows_ = nullptr;
    QVBoxLayout *rowsLayout_ = nullptr;
    QWidget *empty_ = nullptr;
    QWidget *spinner_ = nullptr;
};

} // namespace morvex
