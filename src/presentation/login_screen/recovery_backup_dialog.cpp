/*
 * Shows a recovery code in a card over the window and lets the user copy it. The constructor keeps
 * the code and lays out title, note, code box and two buttons; copy() puts the code on the
 * clipboard and changes the button's text once that is confirmed. open() wraps the card in an
 * overlay that ignores Esc and outside taps, so the card's done signal is what closes it.
 */
#include "presentation/login_screen/recovery_backup_dialog.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace morvex {

namespace {

// The code's box: panel fill, hairline border, 8 px corners.
class CodeBox : public QWidget {
public:
    explicit CodeBox(QWidget *parent) : QWidget(parent)
    {
        // The colours are read at paint time, so a theme change needs no stored state here, just a
        // repaint.
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.fieldBorder, 1));
        p.setBrush(c.panel);
        // The half pixel inset centres the 1 px pen on the outermost pixels. Drawn on the bare
        // rect, half of the line would fall outside the widget and be cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

RecoveryBackupDialog::RecoveryBackupDialog(QString code, QWidget *parent)
    : QWidget(parent), code_(std::move(code))
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *layout = new QVBoxLayout(this);
    const QMargins room = LoginCardFrame::shadowRoom();
    layout->setContentsMargins(room.left() + 24, room.top() + 20, room.right() + 24,
                               room.bottom() + 12);
    layout->setSpacing(0);

    auto *title = new StyledLabel(
        UlvoType::sansStyle({.size = 17, .weight = 600}),
        [](const UlvoColors &c) { return c.text; }, this);
    title->setText(t.recoveryTitle());
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(8);

    auto *note = new StyledLabel(
        UlvoType::sansStyle({.height = 1.35, .size = 13}),
        [](const UlvoColors &c) { return c.textSecondary; }, this);
    note->setText(t.recoveryNote());
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addSpacing(12);

    auto *box = new CodeBox(this);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    auto *codeLabel = new StyledLabel(
        UlvoType::monoStyle(QColor(), 12, {.letterSpacing = 0.6}),
        [](const UlvoColors &c) { return c.text; }, box);
    // The label has to read the member: the constructor's argument was moved into it and no longer
    // holds the code.
    codeLabel->setText(code_);
    codeLabel->setWordWrap(true);
    // Selecting by mouse or keyboard leaves a way to take the code by hand when the clipboard does
    // not accept it.
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    codeLabel_ = codeLabel;
    boxLayout->addWidget(codeLabel);
    layout->addWidget(box);
    layout->addSpacing(16 - 6);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    copy_ = new LoginTextButton(UlvoType::sansStyle({.size = 13}), loginActionInk, this);
    copy_->setText(t.recoveryCopy());
    saved_ = new LoginTextButton(
        UlvoType::sansStyle({.size = 13, .weight = 500}),
        [](const UlvoColors &c) { return c.text; }, this);
    saved_->setText(t.recoverySaved());
    actions->addWidget(copy_);
    actions->addWidget(saved_);
    layout->addLayout(actions);

    connect(copy_, &QAbstractButton::clicked, this, [this] { copy(); });
    // Closing does not depend on copied_: the user may have written the code down instead.
    connect(saved_, &QAbstractButton::clicked, this, [this] { emit done(); });
}

void RecoveryBackupDialog::copy()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // The clipboard is read back because setText() reports no failure. On a mismatch the button
    // keeps its first text, and the user can press it again.
    clipboard->setText(code_);
    // Only a copy that took shows "Copied!".
    if (clipboard->text() != code_)
        return;
    // Later presses still write the clipboard again, but the text changes once. The new text may
    // have another width, so the layout is told to measure the button anew.
    if (!copied_) {
        copied_ = true;
        copy_->setText(AppLocalizations::of(this).recoveryCopied());
        copy_->updateGeometry();
    }
}

void RecoveryBackupDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card is painted inside the shadow's room, the same amount the constructor adds to the
    // layout margins; the two must change together.
    const QRectF box = QRectF(rect()).marginsRemoved(QMarginsF(LoginCardFrame::shadowRoom()));
    UlvoPaint::paintBox(
        p, box, loginCardDecoration(UlvoContext::ulvo(this), UlvoContext::isDark(this), box));
}

UlvoModalOverlay *RecoveryBackupDialog::open(QWidget *window, const QString &code)
{
    auto *dialog = new RecoveryBackupDialog(code);
    const QMargins room = LoginCardFrame::shadowRoom();
    auto *overlay = new UlvoModalOverlay(window, dialog,
                                         {.barrierDismissible = false,
                                          .escapeDismissible = false,
                                          .maxWidth = qreal(440 + room.left() + room.right()),
                                          .sideMargin = qreal(24 - room.left())});
    // With both ways of dismissal switched off above, this connection is what lets the user leave
    // the dialog.
    QObject::connect(dialog, &RecoveryBackupDialog::done, overlay, &UlvoModalOverlay::close);
    overlay->open();
    return overlay;
}

} // namespace morvex
