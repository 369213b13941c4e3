#pragma once

#include "presentation/login_screen/login_form.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace morvex {

class LoginCardFrame;
class LoginField;
class LoginSubmitButton;
class LoginTextButton;
class LoginTickBox;
class StyledLabel;
class UlvoModalOverlay;

// The view shown while no account is signed in: sign-in with a JID and password (and a recovery
// code on a fresh device), or, while the controller holds an invite token, registration of a new
// account. It only checks and hands over; the controller owns the busy flag, the error text and
// the token.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const LoginRequest &)> onLogin;
        std::function<void(const QString &code)> onSetLanguage;
        std::function<void(const QString &text)> onPasteInvite;
        std::function<void(const RegisterRequest &)> onRegister;
        std::function<void()> onCancelInvite;
    };

    // Width from which the roomier desktop sizes are used.
    static constexpr int kWideFrom = 768;
    static constexpr int kMaxCardWidth = 384;

    LoginScreen(Callbacks callbacks, QString host, QString initialJid = {},
                QWidget *parent = nullptr);
    ~LoginScreen() override;

    void setBusy(bool busy);
    void setErrorText(const std::optional<QString> &text);
    void setInviteToken(const std::optional<QString> &token);
    void setHost(const QString &host);
    // The endpoint line's text when the program connects elsewhere than "wss://" + host +
    // "/xmpp-websocket"; empty for that default.
    void setEndpointText(const QString &text);
    QString endpointText() const;

    bool busy() const { return busy_; }
    bool registering() const { return inviteToken_.has_value(); }
    bool obscure() const { return obscure_; }
    bool useRecoveryCode() const { return useRecoveryCode_; }
    // The error box's text: the controller's error, else the last failed local check.
    std::optional<QString> shownError() const;
    bool wideLayout() const { return wide_; }
    qreal inputFontSize() const { return wide_ ? 14 : 16; }

    // Parts, for tests and screens.
    QLineEdit *usernameEdit() const;
    QLineEdit *passwordEdit() const;
    QLineEdit *confirmEdit() const;
    QLineEdit *recoveryEdit() const;
    QLineEdit *resourceEdit() const;
    LoginSubmitButton *submitButton() const { return submit_; }
    LoginTextButton *inviteButton() const { return inviteButton_; }
    LoginTextButton *englishLink() const { return english_; }
    LoginTextButton *russianLink() const { return russian_; }
    QWidget *recoveryRow() const { return recoveryRow_; }
    QAction *eyeAction() const { return eye_; }
    LoginCardFrame *card() const { return card_; }
    // The open paste-invite dialog, if any.
    UlvoModalOverlay *pasteDialog() const { return pasteDialog_; }

    void submitSignIn();
    void submitRegister();
    void pasteInvite();
    void toggleObscure();
    void setUseRecoveryCode(bool on);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *) override;

private:
    void build();
    void retranslate();
    void refresh();
    void applySizes();
    void updateEye();
    void submitCurrent();
    LoginFields fields() const;

    Callbacks callbacks_;
    QString host_;
    QString endpointText_;
    bool busy_ = false;
    std::optional<QString> errorText_;
    std::optional<QString> inviteToken_;
    std::optional<QString> localError_;
    bool obscure_ = true;
    bool useRecoveryCode_ = false;
    bool wide_ = true;
    bool focused_ = false;

    QScrollArea *scroll_ = nullptr;
    LoginCardFrame *card_ = nullptr;
    StyledLabel *brand_ = nullptr;
    StyledLabel *title_ = nullptr;
    StyledLabel *subtitle_ = nullptr;
    QWidget *errorBox_ = nullptr;
    StyledLabel *errorLabel_ = nullptr;
    QSpacerItem *errorGapAbove_ = nullptr;
    QSpacerItem *errorGapBelow_ = nullptr;
    LoginField *username_ = nullptr;
    LoginField *password_ = nullptr;
    LoginField *confirm_ = nullptr;
    QWidget *recoveryBox_ = nullptr;
    QWidget *recoveryRow_ = nullptr;
    QWidget *recoveryDetails_ = nullptr;
    QWidget *submitSlot_ = nullptr;
    QPointer<QWidget> page_;
    LoginTickBox *tick_ = nullptr;
    StyledLabel *recoveryLabel_ = nullptr;
    LoginField *recovery_ = nullptr;
    StyledLabel *recoveryNote_ = nullptr;
    LoginField *resource_ = nullptr;
    QSpacerItem *confirmGap_ = nullptr;
    QSpacerItem *recoveryGap_ = nullptr;
    QSpacerItem *resourceGap_ = nullptr;
    LoginSubmitButton *submit_ = nullptr;
    LoginTextButton *inviteButton_ = nullptr;
    StyledLabel *endpoint_ = nullptr;
    LoginTextButton *english_ = nullptr;
    StyledLabel *dot_ = nullptr;
    LoginTextButton *russian_ = nullptr;
    QAction *eye_ = nullptr;
    QPointer<UlvoModalOverlay> pasteDialog_;
    QPointer<QLineEdit> pasteField_;
};

} // namespace morvex
