/*
 * Builds the login card once and then switches its parts between sign-in and registration,
 * depending on whether an invite token is held. Setters store a value and call retranslate for
 * texts, refresh for visibility and gaps, or both, and these two functions expect every widget
 * made by build to exist. A submit gathers the fields, lets LoginForm check them and either shows
 * a local error or passes the request to a callback. Layout changes travel from the card through
 * the event filter to the page, which places the card by hand.
 */
#include "presentation/login_screen/login_screen.h"

#include "domain/jid_helpers.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/login_screen/paste_invite_dialog.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morvex {

namespace {

// Draws a rounded hairline box around its layout (the error box and the recovery box).
class OutlineBox : public QWidget {
public:
    using ColorOf = std::function<QColor(const UlvoColors &)>;
    // The box keeps a function instead of a colour and asks it on each paint, so a theme change
    // needs no more than a repaint.
    OutlineBox(ColorOf border, qreal radius, QWidget *parent)
        : QWidget(parent), border_(std::move(border)), radius_(radius)
    {
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(border_(UlvoContext::ulvo(this)), 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path, so the half-pixel inset puts the line wholly inside
        // the widget: at a width of 100 the path runs from 0.5 to 99.5 and the strokes fill the
        // first and last pixel columns.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }

private:
    ColorOf border_;
    qreal radius_;
};

// The scrolling page: the card centred with 20 px by 24 px around its box at the least. The card's
// widget is larger than its box by the room of its shadows, which may reach past the page's edge.
class LoginPage : public QWidget {
public:
    explicit LoginPage(QWidget *parent = nullptr) : QWidget(parent) { }
    void setCard(LoginCardFrame *card)
    {
        card_ = card;
        card->setParent(this);
    }
    // Takes 20 px off each side and caps the rest: a page of 300 gives 260, one of 424 or more
    // gives 384, and one below 40 gives 0, not a negative width.
    int cardWidthFor(int width) const
    {
        return std::max(0, std::min(LoginScreen::kMaxCardWidth, width - 40));
    }
    // The frame measures itself with its shadow room included, so the question is asked for the
    // widened width and the room above and below is taken off the answer.
    int boxHeight(int boxWidth) const
    {
        const QMargins room = LoginCardFrame::shadowRoom();
        int h = card_->heightForWidth(boxWidth + room.left() + room.right());
        // A negative answer is Qt's sign that a widget has no height for width; the size hint
        // stands in for it.
        if (h < 0)
            h = card_->sizeHint().height();
        return h - room.top() - room.bottom();
    }
    int neededHeight(int width) const
    {
        if (!card_)
            return 0;
        // The 48 is the 24 px gap above the box plus the one below, so a box of 500 needs a page
        // of 548.
        return boxHeight(cardWidthFor(width)) + 48;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return neededHeight(width); }
    // 424 is the maximum card width plus the two side gaps, the narrowest page on which the card
    // has its full width.
    QSize sizeHint() const override { return {LoginScreen::kMaxCardWidth + 40, neededHeight(424)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }
    // Places the card by hand, since the page has no layout. Both coordinates are worked out for
    // the visible box, and the shadow room is added last, so the box and not the larger widget
    // ends up centred.
    void relayout()
    {
        if (!card_)
            return;
        const QMargins room = LoginCardFrame::shadowRoom();
        const int boxW = cardWidthFor(width());
        const int boxH = boxHeight(boxW);
        const int x = (width() - boxW) / 2;
        // On a page 800 high a box of 500 starts at 150. On one 520 high centring would give 10,
        // and the minimum of 24 wins.
        const int y = std::max(24, (height() - boxH) / 2);
        card_->setGeometry(QRect(x, y, boxW, boxH).marginsAdded(room));
    }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }
    bool event(QEvent *e) override
    {
        // The card sits in no layout, so Qt reports a change of its size hint to the page as a
        // LayoutRequest. Without this step the card would keep its old rectangle.
        if (e->type() == QEvent::LayoutRequest)
            relayout();
        return QWidget::event(e);
    }

private:
    LoginCardFrame *card_ = nullptr;
};

// These three are passed as functions, so a label is given the rule for its colour and not a
// colour fixed at construction.
QColor textColor(const UlvoColors &c)
{
    return c.text;
}
QColor secondaryColor(const UlvoColors &c)
{
    return c.textSecondary;
}
QColor mutedColor(const UlvoColors &c)
{
    return c.textMuted;
}

} // namespace

// The order matters: build makes the widgets, the starting texts go in, and only then do
// retranslate, refresh and applySizes run, because they use the widget pointers without testing
// them.
LoginScreen::LoginScreen(Callbacks callbacks, QString host, QString initialJid, QWidget *parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), host_(std::move(host))
{
    setObjectName(QStringLiteral("LoginScreen"));
    // Hidden passwords show bullets; the rule reaches every field of the screen.
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    build();
    username_->edit()->setText(localpart(initialJid));
    resource_->edit()->setText(QStringLiteral("morvex-desktop"));
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
        // The eye is a pixmap drawn in a theme colour, so it has to be made anew; the update call
        // repaints the backdrop.
        updateEye();
        update();
    });
    retranslate();
    refresh();
    // Later calls come only when the width crosses the wide limit, so the first padding and font
    // sizes must be set here.
    applySizes();
}

LoginScreen::~LoginScreen() = default;

// Creates the whole card from top to bottom, including the parts for the mode not in use. Nothing
// is created or destroyed on a mode change; refresh only hides and shows.
void LoginScreen::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = ulvoClearScrollArea(
        this, {.translucent = true, .clearSheet = true, .bars = UlvoScrollBehavior {}});
    outer->addWidget(scroll_);

    auto *page = new LoginPage;
    card_ = new LoginCardFrame(page);
    page->setCard(card_);
    page_ = page;
    // The scroll area takes ownership of the page here, which is why page_ is a QPointer that
    // turns null when the page goes.
    scroll_->setWidget(page);
    // The scroll area fills the page it is given; the backdrop shows through instead.
    page->setAutoFillBackground(false);
    // Lets eventFilter see the card's layout requests, so the page can follow a change in the
    // card's height.
    card_->installEventFilter(this);

    QVBoxLayout *body = card_->body();

    // 1. Logo and product name.
    auto *brandRow = new QHBoxLayout;
    brandRow->setSpacing(8);
    brandRow->addStretch(1);
    brandRow->addWidget(new MorvexLogo(34, 9, card_));
    brand_ = new StyledLabel(UlvoType::sansStyle({.height = 1.0, .size = 22, .weight = 700}),
                             textColor, card_);
    brand_->setText(QStringLiteral("Morvex"));
    brandRow->addWidget(brand_);
    brandRow->addStretch(1);
    body->addLayout(brandRow);
    body->addSpacing(14);

    // 2, 3. Title and subtitle.
    title_ = new StyledLabel(UlvoType::sansStyle({.size = 17, .weight = 600}), textColor, card_);
    title_->setAlignment(Qt::AlignHCenter);
    title_->setWordWrap(true);
    body->addWidget(title_);
    body->addSpacing(4);
    subtitle_ = new StyledLabel(UlvoType::sansStyle({.size = 13}), secondaryColor, card_);
    subtitle_->setAlignment(Qt::AlignHCenter);
    subtitle_->setWordWrap(true);
    body->addWidget(subtitle_);

    // 4. Error box.
    errorGapAbove_ = new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body->addSpacerItem(errorGapAbove_);
    errorBox_ =
        new OutlineBox([](const UlvoColors &c) { return withAlpha(c.danger, 0.4); }, 12, card_);
    auto *errorLayout = new QVBoxLayout(errorBox_);
    errorLayout->setContentsMargins(12, 10, 12, 10);
    errorLabel_ = new StyledLabel(UlvoType::sansStyle({.size = 13}), textColor, errorBox_);
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(errorLabel_);
    body->addWidget(errorBox_);
    errorGapBelow_ = new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body->addSpacerItem(errorGapBelow_);

    // 5, 6, 7. Username, password, confirmation.
    username_ = new LoginField(false, card_);
    username_->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                           Qt::ImhNoPredictiveText);
    body->addWidget(username_);
    body->addSpacing(16);
    password_ = new LoginField(false, card_);
    password_->edit()->setEchoMode(QLineEdit::Password);
    // The action starts with an empty icon; updateEye supplies the icon and the tooltip when the
    // constructor calls retranslate.
    eye_ = password_->edit()->addAction(QIcon(), QLineEdit::TrailingPosition);
    connect(eye_, &QAction::triggered, this, [this] { toggleObscure(); });
    body->addWidget(password_);
    confirmGap_ = new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body->addSpacerItem(confirmGap_);
    confirm_ = new LoginField(false, card_);
    confirm_->edit()->setEchoMode(QLineEdit::Password);
    body->addWidget(confirm_);

    // 8. Recovery box.
    recoveryGap_ = new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body->addSpacerItem(recoveryGap_);
    recoveryBox_ = new OutlineBox([](const UlvoColors &c) { return c.fieldBorder; }, 12, card_);
    auto *recoveryLayout = new QVBoxLayout(recoveryBox_);
    recoveryLayout->setContentsMargins(12, 10, 12, 10);
    recoveryLayout->setSpacing(0);
    recoveryRow_ = new QWidget(recoveryBox_);
    recoveryRow_->setCursor(Qt::PointingHandCursor);
    // The row is a plain widget without a clicked signal, so its mouse releases are handled in
    // eventFilter.
    recoveryRow_->installEventFilter(this);
    auto *tickRow = new QHBoxLayout(recoveryRow_);
    tickRow->setContentsMargins(0, 2, 0, 2);
    tickRow->setSpacing(10);
    tick_ = new LoginTickBox(recoveryRow_);
    tickRow->addWidget(tick_);
    recoveryLabel_ = new StyledLabel(UlvoType::sansStyle({.size = 13}), textColor, recoveryRow_);
    // Clicks on the text fall through to the row, where the event filter is installed.
    recoveryLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tickRow->addWidget(recoveryLabel_, 1);
    recoveryLayout->addWidget(recoveryRow_);
    recoveryDetails_ = new QWidget(recoveryBox_);
    auto *details = new QVBoxLayout(recoveryDetails_);
    details->setContentsMargins(0, 10, 0, 0);
    details->setSpacing(8);
    recovery_ = new LoginField(true, recoveryDetails_);
    recovery_->label()->hide();
    details->addWidget(recovery_);
    recoveryNote_ = new StyledLabel(UlvoType::sansStyle({.height = 1.35, .size = 11}), mutedColor,
                                    recoveryDetails_);
    recoveryNote_->setWordWrap(true);
    details->addWidget(recoveryNote_);
    recoveryLayout->addWidget(recoveryDetails_);
    body->addWidget(recoveryBox_);
    // Turns the code into capitals while it is typed. The textEdited signal comes from user edits
    // only, so the setText call below does not start this handler again.
    connect(recovery_->edit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        QLineEdit *e = recovery_->edit();
        // setText moves the cursor to the end, so its place is saved first: an "x" typed into "AB"
        // gives "AxB" with the cursor at 2, and it is still at 2 in "AXB".
        const int cursor = e->cursorPosition();
        e->setText(upper);
        e->setCursorPosition(cursor);
    });

    // 9. Resource.
    resourceGap_ = new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body->addSpacerItem(resourceGap_);
    resource_ = new LoginField(false, card_);
    body->addWidget(resource_);

    // 10, 11. Submit and the invite or back action.
    body->addSpacing(24);
    // The button's glow reaches past the fields' edges: it sits over a slot of the layout and
    // takes the slot's box plus the room of its shadows.
    submitSlot_ = new QWidget(card_);
    // The slot holds the button's height in the layout, as the button itself is never added to it.
    // The filter installed here moves the button whenever the slot moves or changes size.
    submitSlot_->setFixedHeight(int(LoginSubmitButton::kHeight));
    submitSlot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    submitSlot_->installEventFilter(this);
    body->addWidget(submitSlot_);
    submit_ = new LoginSubmitButton(card_);
    connect(submit_, &QAbstractButton::clicked, this, [this] { submitCurrent(); });
    body->addSpacing(8);
    inviteButton_ = new LoginTextButton(UlvoType::sansStyle({.size = 13}), secondaryColor, card_);
    body->addWidget(inviteButton_, 0, Qt::AlignHCenter);
    // One button serves both modes. While registering it only reports the wish to cancel; the
    // screen stays in that mode until setInviteToken is called without a token.
    connect(inviteButton_, &QAbstractButton::clicked, this, [this] {
        if (busy_)
            return;
        if (registering()) {
            if (callbacks_.onCancelInvite)
                callbacks_.onCancelInvite();
        } else {
            pasteInvite();
        }
    });

    // 12. Endpoint line.
    body->addSpacing(8);
    endpoint_ = new StyledLabel(UlvoType::monoStyle(QColor(), 11), mutedColor, card_);
    endpoint_->setAlignment(Qt::AlignHCenter);
    endpoint_->setWordWrap(true);
    body->addWidget(endpoint_);

    // 13. Language footer.
    body->addSpacing(14);
    auto *footer = new QHBoxLayout;
    footer->setSpacing(0);
    footer->addStretch(1);
    // A link is highlighted while its language is the active one.
    english_ = new LoginTextButton(
        UlvoType::sansStyle({.size = 12}),
        [this](const UlvoColors &c) {
            // The null test covers a call made while the button is still under construction,
            // before the pointer has been assigned. The "active" property is written by
            // retranslate.
            return english_ && english_->property("active").toBool() ? loginActionInk(c)
                                                                     : c.textSecondary;
        },
        card_);
    russian_ = new LoginTextButton(
        UlvoType::sansStyle({.size = 12}),
        [this](const UlvoColors &c) {
            return russian_ && russian_->property("active").toBool() ? loginActionInk(c)
                                                                     : c.textSecondary;
        },
        card_);
    english_->setText(AppLocalizations::of(this).loginLanguageEnglish());
    russian_->setText(AppLocalizations::of(this).loginLanguageRussian());
    dot_ = new StyledLabel(UlvoType::sansStyle({.size = 12}), mutedColor, card_);
    dot_->setText(QStringLiteral(" · "));
    footer->addWidget(english_);
    footer->addWidget(dot_);
    footer->addWidget(russian_);
    footer->addStretch(1);
    body->addLayout(footer);
    // A click only reports the language code. The highlight moves when retranslate runs again, for
    // instance on a LanguageChange event.
    connect(english_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onSetLanguage)
            callbacks_.onSetLanguage(QStringLiteral("en"));
    });
    connect(russian_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onSetLanguage)
            callbacks_.onSetLanguage(QStringLiteral("ru"));
    });

    // Enter: the submit of the current mode; the confirmation registers, the resource signs in.
    connect(username_->edit(), &QLineEdit::returnPressed, this, [this] { submitCurrent(); });
    connect(password_->edit(), &QLineEdit::returnPressed, this, [this] { submitCurrent(); });
    connect(confirm_->edit(), &QLineEdit::returnPressed, this, [this] { submitRegister(); });
    connect(resource_->edit(), &QLineEdit::returnPressed, this, [this] { submitSignIn(); });
    connect(recovery_->edit(), &QLineEdit::returnPressed, this, [this] { submitSignIn(); });

    // One chain covers both modes, because Qt passes over hidden widgets when Tab moves the focus.
    // Each call links on from the end of the previous one, so the calls must stay in this order.
    setTabOrder(username_->edit(), password_->edit());
    setTabOrder(password_->edit(), confirm_->edit());
    setTabOrder(confirm_->edit(), recovery_->edit());
    setTabOrder(recovery_->edit(), resource_->edit());
    setTabOrder(resource_->edit(), submit_);
    setTabOrder(submit_, inviteButton_);
}

QLineEdit *LoginScreen::usernameEdit() const
{
    return username_->edit();
}
QLineEdit *LoginScreen::passwordEdit() const
{
    return password_->edit();
}
QLineEdit *LoginScreen::confirmEdit() const
{
    return confirm_->edit();
}
QLineEdit *LoginScreen::recoveryEdit() const
{
    return recovery_->edit();
}
QLineEdit *LoginScreen::resourceEdit() const
{
    return resource_->edit();
}

// Sets the texts that depend on the language, the mode, the host or the endpoint, so a change to
// one of these must end up here. Visibility is left to refresh.
void LoginScreen::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    title_->setText(registering() ? t.loginCreateAccount() : t.loginTitleSignIn());
    subtitle_->setText(t.loginConnectTo() + host_);
    username_->setLabel(t.loginUsername());
    username_->setHint(t.loginHintUsername());
    password_->setLabel(t.loginPassword());
    password_->setHint(t.loginHintPassword());
    confirm_->setLabel(t.loginConfirmPassword());
    confirm_->setHint(t.loginHintPassword());
    recoveryLabel_->setText(t.loginRestoreFromCode());
    recovery_->setHint(t.loginHintRecovery());
    recoveryNote_->setText(t.loginRecoveryNote());
    resource_->setLabel(t.loginResource());
    resource_->setHint(t.loginHintResource());
    if (registering())
        submit_->setLabels(t.loginCreateAccount(), t.loginCreatingAccount());
    else
        submit_->setLabels(t.loginSignIn(), t.loginConnecting());
    inviteButton_->setText(registering() ? t.loginBackToSignIn() : t.loginHaveInvite());
    // The new text may need another width, so the layout is told to ask for the button's size
    // again.
    inviteButton_->updateGeometry();
    endpoint_->setText(endpointText());
    const QString lang = t.localeName();
    // The links' colour functions read these properties, so both links are set each time: the old
    // language must lose its mark as the new one gains it.
    english_->setProperty("active", lang == QLatin1String("en"));
    russian_->setProperty("active", lang == QLatin1String("ru"));
    english_->setBold(lang == QLatin1String("en"));
    russian_->setBold(lang == QLatin1String("ru"));
    updateEye();
}

// Draws the icon for the current theme colour and device pixel ratio, then sets the matching
// tooltip. It has to run after a change of theme, language or obscure_.
void LoginScreen::updateEye()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const qreal dpr = devicePixelRatioF();
    const QColor c = UlvoContext::ulvo(this).textSecondary;
    // An open eye while the text is hidden: pressing it shows the text.
    eye_->setIcon(QIcon(UlvoIcons::pixmap(
        obscure_ ? QStringLiteral("eye") : QStringLiteral("eye-off"), 16, c, 1.75, dpr)));
    eye_->setToolTip(obscure_ ? t.loginShowPassword() : t.loginHidePassword());
}

std::optional<QString> LoginScreen::shownError() const
{
    // A controller error covers a local one without erasing it: the local text is shown again once
    // errorText_ is cleared, unless a submit has reset it meanwhile.
    if (errorText_)
        return errorText_;
    return localError_;
}

// Brings visibility, gaps and the busy state in line with the stored fields. It reads state and
// changes none of the flags, so it can be called again at any time after build.
void LoginScreen::refresh()
{
    const bool reg = registering();
    const std::optional<QString> error = shownError();
    errorBox_->setVisible(error.has_value());
    if (error)
        errorLabel_->setText(*error);
    // Without an error a single gap of 24 px separates the subtitle from the username. With one,
    // the box stands between two gaps of 16 px.
    errorGapAbove_->changeSize(0, error ? 16 : 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    errorGapBelow_->changeSize(0, error ? 16 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    confirm_->setVisible(reg);
    confirmGap_->changeSize(0, reg ? 16 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    recoveryBox_->setVisible(!reg);
    recoveryGap_->changeSize(0, reg ? 0 : 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    resource_->setVisible(!reg);
    resourceGap_->changeSize(0, reg ? 0 : 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    tick_->setChecked(useRecoveryCode_);
    // The tick outlives a switch to registration: the details are hidden with the rest and come
    // back with it on return to sign-in.
    recoveryDetails_->setVisible(!reg && useRecoveryCode_);
    submit_->setBusy(busy_);
    inviteButton_->setEnabled(!busy_);
    // A spacer's changeSize has no effect until its layout is invalidated. The updateGeometry call
    // then passes the card's new size hint on to its surroundings.
    card_->body()->invalidate();
    card_->updateGeometry();
}

void LoginScreen::applySizes()
{
    const bool wide = width() >= kWideFrom;
    // Must be stored before the loop, because inputFontSize reads wide_ to choose between 14 and
    // 16.
    wide_ = wide;
    card_->setPadding(wide ? QMarginsF(28, 32, 28, 32) : QMarginsF(20, 24, 20, 24));
    for (LoginField *f : {username_, password_, confirm_, resource_})
        f->setInputFontSize(inputFontSize());
}

// The flag blocks both submits and the invite button until it is cleared. The screen never sets it
// by itself, not even after handing over a request.
void LoginScreen::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    refresh();
}

void LoginScreen::setErrorText(const std::optional<QString> &text)
{
    if (errorText_ == text)
        return;
    errorText_ = text;
    refresh();
}

void LoginScreen::setInviteToken(const std::optional<QString> &token)
{
    if (inviteToken_ == token)
        return;
    // Only the presence of a token decides the mode. Swapping one token for another leaves the
    // view alone, and the new one is used at the next registration.
    const bool modeChanged = inviteToken_.has_value() != token.has_value();
    inviteToken_ = token;
    if (modeChanged) {
        retranslate();
        refresh();
    }
}

void LoginScreen::setHost(const QString &host)
{
    if (host_ == host)
        return;
    // The host is more than display text: sign-in also uses it as the default domain and as the
    // only domain it accepts.
    host_ = host;
    retranslate();
}

void LoginScreen::setEndpointText(const QString &text)
{
    if (endpointText_ == text)
        return;
    endpointText_ = text;
    retranslate();
}

QString LoginScreen::endpointText() const
{
    if (!endpointText_.isEmpty())
        return endpointText_;
    return QStringLiteral("wss://") + host_ + QStringLiteral("/xmpp-websocket");
}

LoginFields LoginScreen::fields() const
{
    // The values are matched to the members of LoginFields by position. Four of them are strings,
    // so a swapped pair would still compile and send the wrong text.
    return {username_->edit()->text(), password_->edit()->text(), confirm_->edit()->text(),
            recovery_->edit()->text(), useRecoveryCode_};
}

void LoginScreen::submitCurrent()
{
    if (registering())
        submitRegister();
    else
        submitSignIn();
}

// Handles three results: a problem is shown and ends the attempt, a blank username or password
// ends it silently with the present error left as it is, and a request goes to the callback. It
// guards against busy_ itself because Enter in a field reaches it without the button.
void LoginScreen::submitSignIn()
{
    if (busy_)
        return;
    const SignInOutcome out = LoginForm::signIn(fields(), host_);
    if (out.problem != LoginProblem::None) {
        localError_ = LoginForm::problemText(out.problem, AppLocalizations::of(this), host_);
        refresh();
        return;
    }
    if (!out.request)
        return;
    // An earlier local error is removed before the callback runs, so it does not stay on view
    // during the new attempt.
    if (localError_) {
        localError_.reset();
        refresh();
    }
    // The request lives in the local outcome, so the reference stays valid for the whole call, but
    // not after it: a callback that works later needs its own copy.
    if (callbacks_.onLogin)
        callbacks_.onLogin(*out.request);
}

void LoginScreen::submitRegister()
{
    // Without a token there is no account to register, so the call ends before any field is
    // checked or error shown.
    if (busy_ || !inviteToken_)
        return;
    const RegisterOutcome out = LoginForm::registration(fields(), inviteToken_);
    if (out.problem != LoginProblem::None) {
        localError_ = LoginForm::problemText(out.problem, AppLocalizations::of(this), host_);
        refresh();
        return;
    }
    if (!out.request)
        return;
    localError_.reset();
    refresh();
    if (callbacks_.onRegister)
        callbacks_.onRegister(*out.request);
}

// Opens at most one dialog at a time. pasteDialog_ is a QPointer and becomes null when the dialog
// is destroyed, which allows the next one without any reset here.
void LoginScreen::pasteInvite()
{
    if (busy_ || pasteDialog_)
        return;
    // The dialog is opened on the window, not on this screen, so its answer may come after the
    // screen is gone. The guarded pointer turns null in that case and the answer is dropped.
    QPointer<LoginScreen> self(this);
    pasteDialog_ =
        PasteInviteDialog::open(window(), host_, [self](const std::optional<QString> &text) {
            // Trimming serves only the test for a blank answer; the callback receives the text as
            // the dialog gave it.
            if (!self || !text || text->trimmed().isEmpty())
                return;
            if (self->callbacks_.onPasteInvite)
                self->callbacks_.onPasteInvite(*text);
        });
}

// Both password fields change together, even while the confirmation is hidden, so they agree when
// registration is shown.
void LoginScreen::toggleObscure()
{
    obscure_ = !obscure_;
    const auto mode = obscure_ ? QLineEdit::Password : QLineEdit::Normal;
    password_->edit()->setEchoMode(mode);
    confirm_->edit()->setEchoMode(mode);
    updateEye();
}

// Unticking keeps the typed code in its field, but sign-in ignores it while the flag is off.
void LoginScreen::setUseRecoveryCode(bool on)
{
    if (useRecoveryCode_ == on)
        return;
    useRecoveryCode_ = on;
    // Shows the recovery field first, so that the focus goes to a visible one.
    refresh();
    if (on)
        recovery_->edit()->setFocus(Qt::OtherFocusReason);
}

// Serves three watched widgets: the submit slot, the card and the recovery row. The first two are
// only observed and their events go on as usual; the row's mouse release is consumed.
bool LoginScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == submitSlot_ &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // The button's widget is larger than its visible box by the shadow margin, so the slot's
        // rectangle is widened by it. The casts drop fractions: a margin of 12.8 would count as
        // 12.
        const QMarginsF m = LoginSubmitButton::shadowMargin();
        submit_->setGeometry(submitSlot_->geometry().marginsAdded(
            QMargins(int(m.left()), int(m.top()), int(m.right()), int(m.bottom()))));
        // Keeps the button above its siblings, since its rectangle overlaps the area around the
        // slot.
        submit_->raise();
    }
    if (watched == card_ && event->type() == QEvent::LayoutRequest && page_) {
        page_->updateGeometry();
        // The cast holds because build stores nothing but a LoginPage in page_. The null test
        // above covers events that arrive once the page is gone.
        static_cast<LoginPage *>(page_.data())->relayout();
    }
    if (watched == recoveryRow_ && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        // Counts only a left release over the row, so moving off it before letting go leaves the
        // tick unchanged.
        if (me->button() == Qt::LeftButton &&
            recoveryRow_->rect().contains(me->position().toPoint()))
            setUseRecoveryCode(!useRecoveryCode_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The brush is made for the full rectangle even when only a part is repainted, so the backdrop
    // stays aligned with the whole screen.
    p.fillRect(rect(), UlvoContext::ulvo(this).desktopBg(QRectF(rect())));
}

void LoginScreen::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Compares with the stored state and acts only on a crossing of the limit: 700 to 800 applies
    // new sizes, 800 to 900 does not.
    if ((width() >= kWideFrom) != wide_)
        applySizes();
}

void LoginScreen::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange) {
        retranslate();
        // Translated texts can wrap to a different number of lines, and refresh makes the card's
        // layout measure them again.
        refresh();
    }
    QWidget::changeEvent(e);
}

void LoginScreen::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Focuses the username on the first show only, so hiding and showing the screen again does not
    // pull the focus back to it.
    if (!focused_) {
        focused_ = true;
        username_->edit()->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace morvex
