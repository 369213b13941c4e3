#pragma once

// The new-chat dialog: a field that searches the server's user directory while the user types,
// the matches, and Start with whatever was typed.

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/network/session/xmpp_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace morvex {

class UlvoLoginTextInput;
class UlvoModalOverlay;

using UlvoUserSearch = std::function<QCoro::Task<QList<SearchResult>>(QString query)>;

// The dialog's content: the field, the progress bar, the matches and the "No matching users" note.
class UlvoNewChatDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce {250};
    static constexpr int kContentWidth = 360;

    UlvoNewChatDialog(UlvoUserSearch search, Scheduler &scheduler, QWidget *parent = nullptr);
    ~UlvoNewChatDialog() override;

    QLineEdit *field() const;
    bool loading() const { return loading_; }
    QString lastQuery() const { return lastQuery_; }
    const QList<SearchResult> &results() const { return results_; }
    // The shown result rows, in order.
    QList<QWidget *> resultRows() const;
    bool showsNoMatches() const;
    bool showsProgress() const;
    // The trimmed text, what Start and Enter answer.
    QString answerText() const;

    QSize sizeHint() const override;

signals:
    // A result was picked, or Enter pressed: the route closes with this text.
    void answered(const QString &text);

private:
    void onChanged(const QString &text);
    QCoro::Task<void> search(QString text);
    void redraw();

    UlvoUserSearch search_;
    OneShotTimer debounce_;
    TaskScope tasks_;
    QList<SearchResult> results_;
    bool loading_ = false;
    QString lastQuery_;
    UlvoLoginTextInput *field_;
    QWidget *progress_;
    QWidget *list_;
    QWidget *listBody_;
    QWidget *note_;
    QList<QWidget *> rows_;
};

// Shows the dialog over the window of context. Completes with the picked JID, the trimmed text
// (Start or Enter; it may be empty), or none when cancelled or dismissed.
QCoro::Task<std::optional<QString>>
showUlvoNewChatDialog(QWidget *context, UlvoUserSearch search,
                      Scheduler &scheduler = Scheduler::system());
// The same, searching with the account's messaging service.
QCoro::Task<std::optional<QString>> showUlvoNewChatDialog(QWidget *context, XmppService *service);
// Opens the dialog and returns its overlay at once (tests and screens); the answer goes to done.
UlvoModalOverlay *
openUlvoNewChatDialog(QWidget *context, UlvoUserSearch search,
                      Scheduler &scheduler = Scheduler::system(),
                      std::function<void(const std::optional<QString> &answer)> done = {});

} // namespace morvex
