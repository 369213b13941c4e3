/*
 * Builds the card that takes a pasted invite link and shows it in a modal overlay. open() creates
 * the card and its overlay, connects them and returns the overlay, while the card itself just
 * emits accepted or rejected. Those two signals and the overlay's finished share one callback
 * slot, so the caller gets a single answer, from whichever comes first.
 */
#include "presentation/login_screen/paste_invite_dialog.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace morvex {

PasteInviteDialog::PasteInviteDialog(const QString &domain, QWidget *parent) : QWidget(parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *layout = new QVBoxLayout(this);
    // The widget is larger than the card it draws: the margins add the room of the shadow to the
    // card's own padding, which keeps the content inside the box painted by paintEvent().
    const QMargins room = LoginCardFrame::shadowRoom();
    layout->setContentsMargins(room.left() + 24, room.top() + 22, room.right() + 24,
                               room.bottom() + 14);
    layout->setSpacing(0);

    auto *title = new StyledLabel(
        UlvoType::sansStyle({.size = 17, .weight = 600}),
        [](const UlvoColors &c) { return c.text; }, this);
    title->setText(t.loginPasteInviteTitle());
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(16);

    field_ = new LoginField(false, this);
    field_->label()->hide();
    field_->setHint(QStringLiteral("https://%1/join/…").arg(domain));
    layout->addWidget(field_);
    layout->addSpacing(18);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    auto *back = new LoginTextButton(
        UlvoType::sansStyle({.size = 13, .weight = 500}),
        [](const UlvoColors &c) { return c.textSecondary; }, this);
    back->setText(t.loginBackToSignIn());
    auto *create =
        new LoginTextButton(UlvoType::sansStyle({.size = 13, .weight = 700}), loginActionInk, this);
    create->setText(t.loginCreateAccount());
    actions->addWidget(back);
    actions->addWidget(create);
    layout->addLayout(actions);
    back_ = back;
    create_ = create;

    connect(back, &QAbstractButton::clicked, this, [this] { emit rejected(); });
    // The text goes out as typed: an empty field still emits accepted, with an empty string, which
    // the receiver has to tell apart from the none of a rejection.
    connect(create, &QAbstractButton::clicked, this,
            [this] { emit accepted(field_->edit()->text()); });
    connect(field_->edit(), &QLineEdit::returnPressed, this,
            [this] { emit accepted(field_->edit()->text()); });
}

QLineEdit *PasteInviteDialog::field() const
{
    return field_->edit();
}

void PasteInviteDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).marginsRemoved(QMarginsF(LoginCardFrame::shadowRoom()));
    UlvoPaint::paintBox(
        p, box, loginCardDecoration(UlvoContext::ulvo(this), UlvoContext::isDark(this), box));
}

UlvoModalOverlay *PasteInviteDialog::open(QWidget *window, const QString &domain, Done done)
{
    auto *dialog = new PasteInviteDialog(domain);
    // The card's widget carries the room of its shadows on every side.
    const QMargins room = LoginCardFrame::shadowRoom();
    // Both limits are corrected for the shadow. With 20 px of room on each side, the widget may be
    // 460 px wide for a 420 px card, and a side margin of 4 px leaves 24 px beside the card.
    auto *overlay = new UlvoModalOverlay(window, dialog,
                                         {.maxWidth = qreal(420 + room.left() + room.right()),
                                          .sideMargin = qreal(24 - room.left())});
    // The result is taken once: by an action, or as none when the overlay closes otherwise.
    auto pending = std::make_shared<Done>(std::move(done));
    // Each connection below holds its own copy of finish, so the callback sits behind a shared
    // pointer. It is emptied before the call, and a repeated or nested finish finds nothing to
    // run.
    auto finish = [pending](const std::optional<QString> &text) {
        if (auto d = std::exchange(*pending, {}))
            d(text);
    };
    QObject::connect(dialog, &PasteInviteDialog::accepted, overlay,
                     [overlay, finish](const QString &text) {
                         // Deliver the text before closing: a finished signal that came first
                         // would use up the callback with none.
                         finish(text);
                         overlay->close();
                     });
    QObject::connect(dialog, &PasteInviteDialog::rejected, overlay, [overlay, finish] {
        finish(std::nullopt);
        overlay->close();
    });
    QObject::connect(overlay, &UlvoModalOverlay::finished, overlay,
                     [finish] { finish(std::nullopt); });
    overlay->open();
    return overlay;
}

} // namespace morvex
