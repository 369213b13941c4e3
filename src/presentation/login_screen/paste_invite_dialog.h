#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace morvex {

class UlvoModalOverlay;

// "Paste invite link": one field and two actions. Enter or "Create account" closes it with the
// field's text; "Back to sign in", Esc or a tap outside closes it with none.
class PasteInviteDialog : public QWidget {
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<QString> &text)>;

    // Opens the dialog over window; done runs once when it closes.
    static UlvoModalOverlay *open(QWidget *window, const QString &domain, Done done);

    explicit PasteInviteDialog(const QString &domain, QWidget *parent = nullptr);
    QLineEdit *field() const;
    QWidget *createButton() const { return create_; }
    QWidget *backButton() const { return back_; }

signals:
    void accepted(const QString &text);
    void rejected();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    class LoginField *field_;
    QWidget *create_;
    QWidget *back_;
};

} // namespace morvex
