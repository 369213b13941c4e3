#pragma once

#include <QWidget>

class QLabel;

namespace morvex {

class LoginTextButton;
class UlvoModalOverlay;

// Shows a new recovery code once: it can be copied, and the dialog closes only through "I saved
// it" (losing the code loses the encrypted history on a new device), never by Esc or a tap
// outside.
class RecoveryBackupDialog : public QWidget {
    Q_OBJECT
public:
    static UlvoModalOverlay *open(QWidget *window, const QString &code);

    explicit RecoveryBackupDialog(QString code, QWidget *parent = nullptr);

    QString code() const { return code_; }
    bool copied() const { return copied_; }
    LoginTextButton *copyButton() const { return copy_; }
    LoginTextButton *savedButton() const { return saved_; }
    QLabel *codeLabel() const { return codeLabel_; }

    void copy();

signals:
    void done();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString code_;
    bool copied_ = false;
    QLabel *codeLabel_;
    LoginTextButton *copy_;
    LoginTextButton *saved_;
};

} // namespace morvex
