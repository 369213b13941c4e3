#pragma once

// Forwarding a message: a preview of it, an optional comment and the user's other conversations.
// A pick hands ForwardMessage to the chat state holder; the dialog itself sends nothing.

#include "presentation/chat_bloc/chat_state.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;

namespace morvex {

class AppLocalizations;
class ChatBloc;
class UlvoModalOverlay;

struct UlvoForwardPick {
    QString jid; // bare JID of the chosen conversation
    QString comment; // trimmed, possibly empty
    bool operator==(const UlvoForwardPick &) const = default;
};

// The one-line text that stands for a message in the dialog.
QString forwardMessagePreview(const ChatMessage &message, const AppLocalizations &t);

// The conversations offered, in the list's order: every one but the open chat.
QList<SessionPtr> forwardTargets(const QList<SessionPtr> &sessions,
                                 const std::optional<QString> &activeJid);

struct ForwardTargetRowModel {
    QString jid;
    QString label;
    QString subtitle;
    QString initial;
    bool saved = false;
    bool operator==(const ForwardTargetRowModel &) const = default;
};
ForwardTargetRowModel forwardTargetRow(const ChatSession &session,
                                       const std::optional<QString> &ownJid,
                                       const AppLocalizations &t);

// A conversation in the target list; hover fills it.
class ForwardTargetRow : public QWidget {
    Q_OBJECT
public:
    ForwardTargetRow(ForwardTargetRowModel model, QWidget *parent = nullptr);
    const ForwardTargetRowModel &model() const { return model_; }
    bool hovered() const { return hovered_; }
    QSize sizeHint() const override { return {320, 52}; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    ForwardTargetRowModel model_;
    bool hovered_ = false;
};

// The rounded button of the dialog's bottom row.
class ModalBtn : public QWidget {
    Q_OBJECT
public:
    explicit ModalBtn(const QString &label, QWidget *parent = nullptr);
    QString label() const { return label_; }
    QSize sizeHint() const override;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QString label_;
    bool hovered_ = false;
};

// The card of the dialog. picked() or cancelled() ends it.
class UlvoForwardTargetDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 400;
    static constexpr int kMaxHeight = 680;

    UlvoForwardTargetDialog(MessagePtr message, QList<SessionPtr> targets,
                            std::optional<QString> ownJid, QWidget *parent = nullptr);

    QString previewText() const { return preview_; }
    QPlainTextEdit *commentField() const { return comment_; }
    QList<ForwardTargetRow *> rows() const { return rows_; }
    ModalBtn *cancelButton() const { return cancel_; }
    void pick(const QString &jid);

signals:
    void picked(const UlvoForwardPick &pick);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString preview_;
    QPlainTextEdit *comment_ = nullptr;
    QList<ForwardTargetRow *> rows_;
    ModalBtn *cancel_ = nullptr;
};

// The notice shown when there is nothing to forward to.
class UlvoForwardEmptyDialog : public QWidget {
    Q_OBJECT
public:
    explicit UlvoForwardEmptyDialog(QWidget *parent = nullptr);
    ModalBtn *okButton() const { return ok_; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ModalBtn *ok_ = nullptr;
};

// Opens the dialog (or the notice) over context's window; a pick dispatches ForwardMessage to
// bloc. Returns the overlay, which emits finished() when it closes.
UlvoModalOverlay *showUlvoForwardDialog(QWidget *context, ChatBloc *bloc, MessagePtr message);

} // namespace morvex
