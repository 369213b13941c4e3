/*
 * Builds the administration dialogs from an AdminDialogRequest and awaits their result. A command
 * dialog pairs an AdminCommandForm with an AdminFormContent: inputs write their text into the
 * form, the form's changed signal redraws error, hint and buttons, and its finished signal closes
 * the dialog with the outcome. The invite and shutdown dialogs have no form, and their buttons
 * close them directly. Every close made here goes through finishDialog, and runAdminDialog turns
 * the QVariant it receives into a bool. Content must be filled before its first refresh(), since
 * that call gives the buttons their actions.
 */
#include "presentation/admin/admin_dialogs.h"

#include "presentation/admin/admin_controls.h"
#include "presentation/admin/admin_rules.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_alert_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace morvex {

namespace {

// With the 48 added below, the card comes to 408, the width runAdminDialog hands on.
constexpr int kBodyWidth = 360;
// The card's own padding around the 360 wide body.
constexpr qreal kCardWidth = kBodyWidth + 48;

// Climbs the parent chain from inside, itself included, and finishes the first UlvoAlertDialog it
// meets. Outside a dialog it does nothing, so buttons can be wired before their content is put
// into a frame.
void finishDialog(QWidget *inside, const QVariant &result)
{
    for (QWidget *w = inside; w; w = w->parentWidget())
        if (auto *dialog = qobject_cast<UlvoAlertDialog *>(w)) {
            dialog->finish(result);
            return;
        }
}

AdminText *bodyText(const QString &text, qreal size = 13, AdminColorRole color = adminTextRole)
{
    auto *label = new AdminText(text, size, 400, color);
    label->setWordWrap(true);
    return label;
}

// A labelled input of a dialog: the label, 4 below it the field, 10 below the field.
UlvoLoginTextInput *addField(QVBoxLayout *col, const QString &label, bool obscure, bool autofocus,
                             const QString &hint = {})
{
    col->addWidget(new AdminText(label, 12, 400, adminSecondaryRole));
    col->addSpacing(4);
    // Created without a parent; adding it to the column gives it to the widget that column lays
    // out.
    auto *input = new UlvoLoginTextInput;
    input->setObscure(obscure);
    input->setAutofocus(autofocus);
    if (!hint.isEmpty())
        input->setHint(hint);
    col->addWidget(input);
    // This gap must stay the last item added: the add user dialog removes the column's last item
    // to put its live hint there instead.
    col->addSpacing(10);
    return input;
}

// The body and buttons of a command dialog, following its form.
class AdminFormContent : public QWidget {
public:
    // Builds the fixed parts around an empty body: error line, then the button row. Both buttons
    // start without an action and ignore presses until refresh() runs.
    AdminFormContent(AdminCommandForm *form, const QString &actionLabel, bool destructive)
        : form_(form)
    {
        // The content owns the form from here on, so the form lives exactly as long as the
        // dialog's content unless deleted earlier.
        form->setParent(this);
        setMaximumWidth(kBodyWidth);
        col_ = new QVBoxLayout(this);
        col_->setContentsMargins(0, 0, 0, 0);
        col_->setSpacing(0);
        body_ = new QVBoxLayout;
        body_->setSpacing(0);
        // Nested before anything is added to it, so widgets put into the body later get this
        // content as their parent.
        col_->addLayout(body_);
        // A widget rather than layout spacing, because refresh() has to hide the gap together with
        // the error.
        errorGap_ = new QWidget;
        errorGap_->setFixedHeight(10);
        col_->addWidget(errorGap_);
        error_ = bodyText({}, 12, adminDangerRole);
        error_->setObjectName(QStringLiteral("adminDialogError"));
        col_->addWidget(error_);
        col_->addSpacing(20);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        const AppLocalizations &t = AppLocalizations::of(this);
        cancel_ = new UlvoAdminOutlineButton(t.adminCancel(), {}, false);
        action_ = new UlvoAdminOutlineButton(actionLabel, {}, destructive);
        row->addWidget(cancel_);
        row->addWidget(action_);
        col_->addLayout(row);
        connect(form, &AdminCommandForm::changed, this, [this] { refresh(); });
        connect(form, &AdminCommandForm::finished, this,
                [this](bool result) { finishDialog(this, result); });
    }

    QVBoxLayout *body() const { return body_; }
    // The live hint under the username (add user only).
    void setHintLabel(AdminText *hint) { hint_ = hint; }

    // Brings error, hint and buttons in line with the form's present state. Runs once when the
    // dialog is built and again on each changed signal.
    void refresh()
    {
        const std::optional<QString> error = form_->error();
        error_->setText(error.value_or(QString()));
        error_->setVisible(error.has_value());
        // Ban and kick bodies end in plain text and need this gap above the error; a body that
        // ends in an input already has the 10 that addField leaves below it.
        errorGap_->setVisible(error.has_value() &&
                              form_->kind() != AdminCommandForm::Kind::AddUser &&
                              form_->kind() != AdminCommandForm::Kind::ResetPassword &&
                              form_->kind() != AdminCommandForm::Kind::Delete);
        // Null for every kind but add user.
        if (hint_) {
            const QString hint = form_->liveHint();
            hint_->setText(hint);
            hint_->setVisible(!hint.isEmpty());
            // The hint's colour follows its text: heading when available, else danger.
            hint_->setColorRole(hint.contains(QStringLiteral("available"))
                                    ? +[](const UlvoColors &c) { return c.heading; }
                                    : +[](const UlvoColors &c) { return c.danger; });
        }
        // While the command runs, cancel gets an empty action, so it looks the same but can't
        // close the dialog under a running command. Otherwise it closes with an invalid QVariant,
        // which runAdminDialog reads as false.
        const bool busy = form_->busy();
        cancel_->setAction(busy ? std::function<void()>() : [this] { finishDialog(this, {}); });
        // Copied to a local so the action below captures the form alone and not this.
        AdminCommandForm *form = form_;
        // The action exists only while the form can be submitted. It starts the command but
        // doesn't close the dialog; that waits for the form's finished signal.
        action_->setAction(form->canSubmit() ? std::function<void()>([form] {
            form->run("[Admin] dialog", form->submit());
        })
                                             : std::function<void()>());
    }

private:
    AdminCommandForm *form_;
    QVBoxLayout *col_;
    QVBoxLayout *body_;
    QWidget *errorGap_;
    AdminText *error_;
    AdminText *hint_ = nullptr;
    UlvoAdminOutlineButton *cancel_;
    UlvoAdminOutlineButton *action_;
};

// The last argument stays empty because each content brings its own button row. The title's
// colours are those of the theme at the time of building.
UlvoAlertDialog *frame(const QString &title, QWidget *content)
{
    return new UlvoAlertDialog(
        title, UlvoAlertDialog::defaultTitleStyle(ThemeController::instance().colors()), content,
        {});
}

// Copies each edit into the form member that field points to, so one helper serves username,
// password, confirm and typed. With the form as context, the connection ends when the form is
// destroyed.
void bind(UlvoLoginTextInput *input, AdminCommandForm *form, QString AdminCommandForm::*field)
{
    QObject::connect(input, &UlvoLoginTextInput::changed, form,
                     [form, field](const QString &text) { form->setText(field, text); });
}

// Picks form kind, title and button by request, fills the form before any input is bound to it,
// then builds the body. formOut is written only when a form was made.
UlvoAlertDialog *commandDialog(const AdminDialogRequest &r, XmppAdminService *service,
                               AdminCommandForm **formOut)
{
    const AppLocalizations &t = AppLocalizations::of();
    AdminCommandForm::Kind kind = AdminCommandForm::Kind::AddUser;
    QString title, action;
    bool destructive = false;
    switch (r.kind) {
    case AdminDialogRequest::Kind::AddUser:
        title = t.adminAddUser();
        action = t.adminCreateUser();
        break;
    case AdminDialogRequest::Kind::ResetPassword:
        kind = AdminCommandForm::Kind::ResetPassword;
        title = t.adminResetPassword();
        action = t.adminReset();
        break;
    case AdminDialogRequest::Kind::Ban:
        kind = AdminCommandForm::Kind::Ban;
        // One form kind covers both directions: a disabled account gets the unban texts and a
        // plain button, an enabled one the ban texts and a destructive button.
        title = r.disabled ? t.adminUnbanUser() : t.adminBanUser();
        action = r.disabled ? t.adminUnban() : t.adminBan();
        destructive = !r.disabled;
        break;
    case AdminDialogRequest::Kind::Kick:
        kind = AdminCommandForm::Kind::Kick;
        title = t.adminKickSession();
        action = t.adminKick();
        destructive = true;
        break;
    case AdminDialogRequest::Kind::Delete:
        kind = AdminCommandForm::Kind::Delete;
        title = t.adminDeleteUser();
        action = t.adminDelete();
        destructive = true;
        break;
    // These have no command form; makeAdminDialog handles them before calling here. Returning now
    // also means no form has been allocated yet.
    case AdminDialogRequest::Kind::InviteLink:
    case AdminDialogRequest::Kind::Shutdown:
        return nullptr;
    }
    auto *form = new AdminCommandForm(kind, service);
    form->jid = r.jid;
    form->disabled = r.disabled;
    form->domain = r.domain;
    form->takenNames = r.takenNames;
    form->rows = r.rows;
    form->skipTyping = r.skipTyping;
    auto *content = new AdminFormContent(form, action, destructive);
    QVBoxLayout *b = content->body();
    switch (kind) {
    case AdminCommandForm::Kind::AddUser: {
        bind(addField(b, t.adminUsername(), false, true, QStringLiteral("alice")), form,
             &AdminCommandForm::username);
        b->removeItem(b->itemAt(b->count() - 1)); // the hint takes the field's gap
        auto *hint = new AdminText({}, 11, 400, adminDangerRole);
        hint->setObjectName(QStringLiteral("adminLiveHint"));
        b->addWidget(hint);
        b->addSpacing(8);
        // Has to come before the refresh() below, which fills the hint or hides it when empty.
        content->setHintLabel(hint);
        bind(addField(b, t.adminPassword(), true, false), form, &AdminCommandForm::password);
        bind(addField(b, t.adminConfirmPassword(), true, false), form, &AdminCommandForm::confirm);
        break;
    }
    case AdminCommandForm::Kind::ResetPassword:
        b->addWidget(bodyText(t.adminResetPasswordFor().arg(r.jid)));
        b->addSpacing(10);
        bind(addField(b, t.adminNewPassword(), true, false), form, &AdminCommandForm::password);
        bind(addField(b, t.adminConfirmPassword(), true, false), form, &AdminCommandForm::confirm);
        break;
    case AdminCommandForm::Kind::Ban:
        b->addWidget(
            bodyText(r.disabled ? t.adminUnbanBody().arg(r.jid) : t.adminBanBody().arg(r.jid)));
        break;
    case AdminCommandForm::Kind::Kick:
        b->addWidget(bodyText(t.adminKickBody().arg(r.jid)));
        break;
    case AdminCommandForm::Kind::Delete: {
        const int n = int(r.rows.size());
        // One row names its JID; any other number shows the count and a line of names. With three
        // rows the text gets 3 and the word to type is the general delete word; with one row it is
        // that account's username.
        if (n == 1) {
            b->addWidget(bodyText(t.adminDeleteOneBody().arg(r.rows.first().jid)));
        } else {
            b->addWidget(bodyText(t.adminDeleteManyBody().arg(n)));
            b->addSpacing(8);
            b->addWidget(bodyText(adminDeleteNamesLine(r.rows), 12, adminSecondaryRole));
        }
        // The form was given the same flag above, so the missing input and the form's own check go
        // together.
        if (!r.skipTyping) {
            b->addSpacing(10);
            const QString word = n == 1 ? r.rows.first().username : t.adminDeleteWord();
            bind(addField(b, t.adminTypeToConfirm().arg(word), false, true), form,
                 &AdminCommandForm::typed);
        }
        break;
    }
    }
    // The first pass: hides the error line if there is no error and gives the buttons their
    // actions.
    content->refresh();
    if (formOut)
        *formOut = form;
    return frame(title.toUpper(), content);
}

UlvoAlertDialog *inviteDialog(const QString &link)
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *content = new QWidget;
    content->setMaximumWidth(kBodyWidth);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *linkText = bodyText(link);
    linkText->setObjectName(QStringLiteral("adminInviteLink"));
    linkText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    linkText->setWordWrap(true);
    col->addWidget(linkText);
    col->addSpacing(10);
    col->addWidget(bodyText(t.adminInviteNote(), 12, adminSecondaryRole));
    col->addSpacing(18);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto *copy = new UlvoDialogButton(t.adminCopy(), false);
    auto *ok = new UlvoDialogButton(t.adminOk(), false);
    row->addWidget(copy);
    row->addWidget(ok);
    col->addLayout(row);
    QObject::connect(copy, &QAbstractButton::clicked, copy, [copy, link] {
        // Copying leaves the dialog open and the label stays on the copied text. The new label may
        // differ in width, hence updateGeometry().
        QApplication::clipboard()->setText(link);
        copy->setText(AppLocalizations::of().adminCopied());
        copy->updateGeometry();
    });
    // Closes with an invalid result, so runAdminDialog returns false after OK; nothing was
    // confirmed or run.
    QObject::connect(ok, &QAbstractButton::clicked, ok, [ok] { finishDialog(ok, {}); });
    return frame(t.adminInviteLink(), content);
}

// Runs no command itself: it only reports the choice, and acting on a true result is up to the
// caller.
UlvoAlertDialog *shutdownDialog()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *content = new QWidget;
    content->setMaximumWidth(kBodyWidth);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(bodyText(t.adminShutdownDialogBody()));
    col->addSpacing(20);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto *cancel = new UlvoAdminOutlineButton(t.adminCancel(), {}, false);
    auto *confirm = new UlvoAdminOutlineButton(t.adminShutdownConfirm(), {}, true);
    // Set after construction because the action captures the button itself, the starting point for
    // finishDialog's climb.
    cancel->setAction([cancel] { finishDialog(cancel, false); });
    confirm->setAction([confirm] { finishDialog(confirm, true); });
    row->addWidget(cancel);
    row->addWidget(confirm);
    col->addLayout(row);
    return frame(t.adminShutdownDialogTitle(), content);
}

} // namespace

UlvoAlertDialog *makeAdminDialog(const AdminDialogRequest &request, XmppAdminService *service,
                                 AdminCommandForm **form)
{
    // Cleared first, so the invite and shutdown paths leave null. A form returned here belongs to
    // the dialog's content; the caller must not delete it or use it after the dialog is gone.
    if (form)
        *form = nullptr;
    switch (request.kind) {
    case AdminDialogRequest::Kind::InviteLink:
        return inviteDialog(request.link);
    case AdminDialogRequest::Kind::Shutdown:
        return shutdownDialog();
    default:
        break;
    }
    return commandDialog(request, service, form);
}

// Takes the request by value so the coroutine keeps its own copy while suspended. The form holds
// service as a plain pointer, so service must outlive the dialog.
QCoro::Task<bool> runAdminDialog(QWidget *context, XmppAdminService *service,
                                 AdminDialogRequest request)
{
    UlvoAlertDialog *dialog = makeAdminDialog(request, service);
    const QVariant result = co_await runUlvoAlertDialog(context, dialog, kCardWidth);
    // Cancel and OK deliver an invalid QVariant and count as false; a finished command or the
    // shutdown buttons deliver a real bool.
    co_return result.isValid() && result.toBool();
}

QCoro::Task<bool> UlvoAdminKickDialog::run(QWidget *context, XmppAdminService *service,
                                           const QString &jid)
{
    AdminDialogRequest request;
    request.kind = AdminDialogRequest::Kind::Kick;
    // Copied before the first suspension, so the caller's string need not outlive the call.
    request.jid = jid;
    co_return co_await runAdminDialog(context, service, request);
}

namespace {

// A free function with by-value parameters, so a suspended dialog doesn't depend on the captures
// of the runner that started it.
QCoro::Task<bool> runWhileAlive(QPointer<QWidget> context, XmppAdminService *service,
                                AdminDialogRequest request)
{
    // The page may have been destroyed since the runner was made; then no dialog is built and the
    // answer is false.
    if (!context)
        co_return false;
    co_return co_await runAdminDialog(context.data(), service, std::move(request));
}

} // namespace

// The runner may be kept longer than its page, as context is held weakly and checked on each call.
// service is not guarded and must outlive the runner's use.
AdminDialogRunner adminDialogRunner(QWidget *context, XmppAdminService *service)
{
    QPointer<QWidget> ref(context);
    return [ref, service](AdminDialogRequest request) {
        return runWhileAlive(ref, service, std::move(request));
    };
}

} // namespace morvex
