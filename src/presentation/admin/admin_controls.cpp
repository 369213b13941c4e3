#include "presentation/admin/admin_controls.h"

#include "async/scheduler.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_snackbar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace morvex {

namespace {

const UlvoColors &colors()
{
    return ThemeController::instance().colors();
}

// top at alpha laid over base.
QColor over(const QColor &top, qreal alpha, const QColor &base)
{
    return compositeOver(withAlpha(top, alpha), base);
}

QFont sans(qreal size, int weight, qreal letterSpacing = 0)
{
    SansArgs args;
    args.size = size;
    args.weight = weight;
    if (letterSpacing != 0)
        args.letterSpacing = letterSpacing;
    return UlvoType::sansStyle(args).font();
}

// Repaints a widget on every theme tick.

} // namespace

// --- Text -------------------------------------------------------------------------------------

AdminText::AdminText(const QString &text, qreal size, int weight, AdminColorRole color,
                     QWidget *parent)
    : QLabel(text, parent), color_(color), size_(size), weight_(weight)
{
    setTextFormat(Qt::PlainText);
    restyle();
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { restyle(); });
}

void AdminText::setElided(bool elided)
{
    elided_ = elided;
    setWordWrap(!elided);
    setSizePolicy(elided ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Preferred);
    updateGeometry();
}

void AdminText::setLineHeight(qreal height)
{
    lineHeight_ = height;
    restyle();
}

void AdminText::setColorRole(AdminColorRole color)
{
    color_ = color;
    restyle();
}

void AdminText::setLetterSpacing(qreal spacing)
{
    letterSpacing_ = spacing;
    restyle();
}

QSize AdminText::minimumSizeHint() const
{
    if (!elided_)
        return QLabel::minimumSizeHint();
    return QSize(0, fontMetrics().height());
}

void AdminText::restyle()
{
    setFont(sans(size_, weight_, letterSpacing_));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color_(colors()));
    pal.setColor(QPalette::Text, color_(colors()));
    setPalette(pal);
    if (lineHeight_ > 0 && wordWrap())
        setMinimumHeight(0);
    update();
}

void AdminText::changeEvent(QEvent *e)
{
    QLabel::changeEvent(e);
}

void AdminText::paintEvent(QPaintEvent *e)
{
    if (!elided_) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_(colors()));
    const QRect box = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
    p.drawText(box, int(alignment() | Qt::AlignVCenter), shown);
}

AdminText *adminHint(const QString &text, QWidget *parent)
{
    auto *hint = new AdminText(
        text, 11, 400, [](const UlvoColors &c) { return c.textMuted; }, parent);
    hint->setWordWrap(true);
    hint->setMaximumWidth(420);
    hint->setContentsMargins(0, 4, 0, 0);
    return hint;
}

// --- Group box --------------------------------------------------------------------------------

AdminGroupBox::AdminGroupBox(const QString &title, bool destructive, QWidget *parent)
    : QWidget(parent), title_(title), destructive_(destructive)
{
    body_ = new QVBoxLayout(this);
    // The frame starts 8 below the top; the content sits 12 by 10 inside it; 12 follow.
    body_->setContentsMargins(12, 8 + 10 + 2, 12, 10 + 12);
    body_->setSpacing(0);
    followTheme(this);
}

void AdminGroupBox::setTitle(const QString &title)
{
    title_ = title;
    update();
}

void AdminGroupBox::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill =
        destructive_ ? over(c.danger, 0.05, c.panel) : over(c.panel, 0.7, c.sectionTop);
    const QColor border = destructive_ ? over(c.danger, 0.28, c.border) : c.border;
    const QRectF frame = QRectF(0, 8, width(), height() - 8 - 12).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(frame, 8, 8);
    const QFont f = sans(11, 700, 0.22);
    p.setFont(f);
    const QFontMetricsF fm(f);
    const qreal w = fm.horizontalAdvance(title_);
    const QRectF back(18 - 6, 8 - 5.5, w + 12, 11);
    p.fillRect(back, fill);
    p.setPen(destructive_ ? c.danger : c.heading);
    p.drawText(QRectF(18, 0, w + 2, 16), Qt::AlignLeft | Qt::AlignVCenter, title_);
}

// --- Tick -------------------------------------------------------------------------------------

AdminTick::AdminTick(bool value, bool enabled, std::function<void(bool)> onChanged, int box,
                     QWidget *parent)
    : QWidget(parent), value_(value), enabled_(enabled), onChanged_(std::move(onChanged)), box_(box)
{
    setFixedSize(box, box);
    if (isActive())
        setCursor(Qt::PointingHandCursor);
    followTheme(this);
}

void AdminTick::click()
{
    if (isActive())
        onChanged_(!value_);
}

void AdminTick::mousePressEvent(QMouseEvent *e)
{
    // Taken here, so that the strip around the tick does not turn the value over a second time.
    e->accept();
}

void AdminTick::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        click();
}

void AdminTick::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF sq(QPointF((box_ - 14) / 2.0, (box_ - 14) / 2.0), QSizeF(14, 14));
    p.setPen(QPen(enabled_ ? c.fieldBorder : c.settingsFieldBorder, 1));
    p.setBrush(enabled_ ? c.fieldFill : c.settingsFieldFill);
    p.drawRoundedRect(sq.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    if (value_)
        UlvoIcons::paint(p, QRectF(sq.center() - QPointF(5, 5), QSizeF(10, 10)),
                         QStringLiteral("check"), c.accent, 3);
}

// --- Buttons ----------------------------------------------------------------------------------

AdminButtonBase::AdminButtonBase(std::function<void()> onPressed, QWidget *parent)
    : QWidget(parent), onPressed_(std::move(onPressed))
{
    if (onPressed_) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    setAttribute(Qt::WA_Hover);
    followTheme(this);
}

void AdminButtonBase::setAction(std::function<void()> onPressed)
{
    onPressed_ = std::move(onPressed);
    setCursor(onPressed_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(onPressed_ ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

void AdminButtonBase::click()
{
    if (onPressed_) {
        const auto action = onPressed_;
        action();
    }
}

void AdminButtonBase::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
}

void AdminButtonBase::mouseReleaseEvent(QMouseEvent *e)
{
    const bool inside = rect().contains(e->position().toPoint());
    const bool was = pressed_;
    pressed_ = false;
    update();
    if (e->button() == Qt::LeftButton && was && inside)
        click();
}

void AdminButtonBase::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void AdminButtonBase::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void AdminButtonBase::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

UlvoAdminPrimaryButton::UlvoAdminPrimaryButton(const QString &label,
                                               std::function<void()> onPressed, bool expand,
                                               QWidget *parent)
    : AdminButtonBase(std::move(onPressed), parent), label_(label)
{
    setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize UlvoAdminPrimaryButton::sizeHint() const
{
    const QFontMetrics fm(sans(13, 700));
    return QSize(fm.horizontalAdvance(label_) + 28 + 2, fm.height() + 14 + 2);
}

void UlvoAdminPrimaryButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    UlvoBoxDecoration d;
    d.fill = QBrush(c.gradient(box));
    d.borderColor = c.glossBorder;
    d.borderWidth = 1;
    d.radius = 8;
    UlvoPaint::paintBox(p, box, d);
    if (hovered_ && hasAction())
        p.fillPath(
            [&] {
                QPainterPath path;
                path.addRoundedRect(box, 8, 8);
                return path;
            }(),
            QColor(255, 255, 255, pressed_ ? 20 : 36));
    p.setFont(sans(13, 700));
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, label_);
}

UlvoAdminOutlineButton::UlvoAdminOutlineButton(const QString &label,
                                               std::function<void()> onPressed, bool destructive,
                                               QWidget *parent)
    : AdminButtonBase(std::move(onPressed), parent), label_(label), destructive_(destructive)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize UlvoAdminOutlineButton::sizeHint() const
{
    const QFontMetrics fm(sans(13, 700));
    return QSize(fm.horizontalAdvance(label_) + 28 + 2, fm.height() + 14 + 2);
}

void UlvoAdminOutlineButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = destructive_ ? over(c.danger, 0.08, c.panel) : c.panel;
    if (hovered_ && hasAction())
        fill = over(c.hoverTint, 1, fill);
    p.setPen(QPen(destructive_ ? over(c.danger, 0.35, c.border) : c.border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, 8, 8);
    p.setFont(sans(13, 700));
    p.setPen(destructive_ ? c.danger : c.text);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
}

UlvoAdminIconBtn::UlvoAdminIconBtn(const QString &icon, const QString &tooltip,
                                   std::function<void()> onPressed, bool destructive, bool wide,
                                   QWidget *parent)
    : AdminButtonBase(std::move(onPressed), parent), icon_(icon), destructive_(destructive),
      wide_(wide)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(sizeHint());
}

QSize UlvoAdminIconBtn::sizeHint() const
{
    return wide_ ? QSize(28, 28) : QSize(32, 32);
}

void UlvoAdminIconBtn::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_ && hasAction()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverTint);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor color = !hasAction() ? withAlpha(c.textMuted, 0.45)
        : destructive_                ? c.danger
                                      : c.textSecondary;
    const qreal size = wide_ ? 14 : 15;
    UlvoIcons::paint(
        p, QRectF(QPointF((width() - size) / 2, (height() - size) / 2), QSizeF(size, size)), icon_,
        color, 1.75);
}

// --- Badge ------------------------------------------------------------------------------------

UlvoAdminStatusBadge::UlvoAdminStatusBadge(bool online, bool disabled, QWidget *parent)
    : QWidget(parent), state_(adminBadgeState(online, disabled))
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    followTheme(this);
}

QString UlvoAdminStatusBadge::word() const
{
    const AppLocalizations &t = AppLocalizations::of(this);
    switch (state_) {
    case AdminBadgeState::Banned:
        return t.adminBadgeBanned();
    case AdminBadgeState::Online:
        return t.adminBadgeOnline();
    case AdminBadgeState::Offline:
        break;
    }
    return t.adminBadgeOffline();
}

QSize UlvoAdminStatusBadge::sizeHint() const
{
    const QFontMetrics fm(sans(11, 600));
    return QSize(fm.horizontalAdvance(word()) + 14 + 1, fm.height() + 4);
}

QSize UlvoAdminStatusBadge::minimumSizeHint() const
{
    return QSize(24, sizeHint().height());
}

void UlvoAdminStatusBadge::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = colors();
    QColor ink, fill;
    switch (state_) {
    case AdminBadgeState::Banned:
        ink = c.danger;
        fill = withAlpha(c.danger, 0.12);
        break;
    case AdminBadgeState::Online:
        ink = c.heading;
        fill = withAlpha(c.accent, 0.18);
        break;
    case AdminBadgeState::Offline:
        ink = c.textMuted;
        fill = c.surfaceHigh;
        break;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize hint = sizeHint();
    const QRectF pill(0, (height() - hint.height()) / 2.0, qMin(width(), hint.width()),
                      hint.height());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setFont(sans(11, 600));
    p.setPen(ink);
    const QRectF inner = pill.adjusted(7, 0, -7, 0);
    p.drawText(inner, Qt::AlignCenter,
               p.fontMetrics().elidedText(word(), Qt::ElideRight, int(inner.width())));
}

// --- Danger zone and hints --------------------------------------------------------------------

UlvoAdminDangerZone::UlvoAdminDangerZone(const QString &title, const QString &actionTitle,
                                         const QString &actionDescription,
                                         const QString &actionLabel, std::function<void()> onAction,
                                         QWidget *parent)
    : AdminGroupBox(title, true, parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        new AdminText(actionTitle, 13, 600, [](const UlvoColors &c) { return c.text; }));
    auto *desc = new AdminText(actionDescription, 11, 400,
                               [](const UlvoColors &c) { return c.textSecondary; });
    desc->setWordWrap(true);
    texts->addWidget(desc);
    row->addLayout(texts, 1);
    button_ = new UlvoAdminOutlineButton(actionLabel, std::move(onAction), true);
    row->addWidget(button_, 0, Qt::AlignTop);
    body()->addLayout(row);
}

QStringList UlvoAdminCommandHints::lines()
{
    const AppLocalizations &t = AppLocalizations::of();
    return {t.adminHintBan(),    t.adminHintUnban(), t.adminHintKick(),     t.adminHintReset(),
            t.adminHintDelete(), t.adminHintTick(),  t.adminHintImmediate()};
}

UlvoAdminCommandHints::UlvoAdminCommandHints(QWidget *parent) : QWidget(parent)
{
    setMaximumWidth(520);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 4, 0, 0);
    col->setSpacing(3);
    for (const QString &line : lines()) {
        auto *text = new AdminText(line, 11, 400, [](const UlvoColors &c) { return c.textMuted; });
        text->setWordWrap(true);
        col->addWidget(text);
    }
}

// --- Toasts -----------------------------------------------------------------------------------

namespace {

class AdminToastCard : public QWidget {
public:
    AdminToastCard(QString message, bool error, QWidget *parent)
        : QWidget(parent), message_(std::move(message)), error_(error)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("adminToast"));
    }
    void set(const QString &message, bool error)
    {
        message_ = message;
        error_ = error;
        updateGeometry();
        update();
    }
    QString message() const { return message_; }
    void setOpacity(qreal o)
    {
        opacity_ = o;
        update();
    }
    // The card itself inside the widget's shadow margin.
    static constexpr int kMargin = 18;
    QSize sizeHint() const override
    {
        const QFontMetrics fm(sans(11, 600));
        return QSize(fm.horizontalAdvance(message_) + 24 + 14 + 8 + 2 * kMargin + 2,
                     qMax(fm.height(), 14) + 16 + 2 * kMargin);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        const QRectF card = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
        UlvoBoxDecoration d;
        d.fill = QBrush(Qt::white);
        d.borderColor = lerpColor(c.border, error_ ? c.danger : c.accent, 0.3);
        d.borderWidth = 1;
        d.radius = 8;
        d.shadows = {UlvoShadow {QColor(0, 30, 20, 36), QPointF(0, 4), 16, 0}};
        UlvoPaint::paintBox(p, card, d);
        const QColor ink = error_ ? c.danger : c.heading;
        const QRectF icon(card.left() + 12, card.center().y() - 7, 14, 14);
        UlvoIcons::paint(p, icon,
                         error_ ? QStringLiteral("alert-circle") : QStringLiteral("check-circle-2"),
                         ink, 2);
        p.setFont(sans(11, 600));
        p.setPen(ink);
        p.drawText(QRectF(icon.right() + 8, card.top(), card.right() - 12 - icon.right() - 8,
                          card.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, message_);
    }

private:
    QString message_;
    bool error_;
    qreal opacity_ = 1;
};

} // namespace

UlvoAdminToastHost::UlvoAdminToastHost(QWidget *child, Scheduler *scheduler, QWidget *parent)
    : QWidget(parent), child_(child), scheduler_(scheduler ? scheduler : &Scheduler::system())
{
    setObjectName(QStringLiteral("adminToastHost"));
    auto *fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    if (child)
        fill->addWidget(child);
    hideTimer_ = std::make_unique<OneShotTimer>(*scheduler_, this);
    removeTimer_ = std::make_unique<OneShotTimer>(*scheduler_, this);
    fade_ = new QVariantAnimation(this);
    fade_->setEasingCurve(Motion::linear());
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        shown_ = v.toReal();
        place();
    });
}

UlvoAdminToastHost::~UlvoAdminToastHost()
{
    hideTimer_->cancel();
    removeTimer_->cancel();
}

UlvoAdminToastHost *UlvoAdminToastHost::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *host = qobject_cast<UlvoAdminToastHost *>(const_cast<QWidget *>(w)))
            return host;
    return nullptr;
}

void UlvoAdminToastHost::show(const QString &message, bool error)
{
    hideTimer_->cancel();
    removeTimer_->cancel();
    const bool entering = !message_.has_value();
    message_ = message;
    error_ = error;
    visible_ = true;
    if (!toast_)
        toast_ = new AdminToastCard(message, error, this);
    static_cast<AdminToastCard *>(toast_)->set(message, error);
    toast_->show();
    toast_->raise();
    if (entering) {
        // A toast entering the tree is placed at its resting place at once.
        fade_->stop();
        shown_ = 1;
    } else {
        animateTo(true);
    }
    place();
    hideTimer_->start(std::chrono::milliseconds(kHideMs), [this] {
        visible_ = false;
        animateTo(false);
        removeTimer_->start(std::chrono::milliseconds(kRemoveMs), [this] {
            message_.reset();
            fade_->stop();
            if (toast_)
                toast_->hide();
        });
    });
}

void UlvoAdminToastHost::animateTo(bool visible)
{
    fade_->stop();
    const qreal target = visible ? 1 : 0;
    const int ms = Motion::duration(kRemoveMs);
    if (ms == 0) {
        shown_ = target;
        place();
        return;
    }
    fade_->setDuration(ms);
    fade_->setStartValue(shown_);
    fade_->setEndValue(target);
    fade_->start();
}

void UlvoAdminToastHost::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    place();
}

void UlvoAdminToastHost::place()
{
    if (!toast_)
        return;
    auto *card = static_cast<AdminToastCard *>(toast_);
    const int m = AdminToastCard::kMargin;
    QSize size = card->sizeHint();
    size.setWidth(qMin(size.width(), width() - 24 + 2 * m));
    const qreal eased = Motion::easeOut().valueForProgress(shown_);
    const int cardHeight = size.height() - 2 * m;
    const int drop = int((1 - eased) * 0.15 * cardHeight);
    card->setGeometry((width() - size.width()) / 2, height() - 12 - cardHeight - m + drop,
                      size.width(), size.height());
    card->setOpacity(qMin<qreal>(1, shown_ * kRemoveMs / 200.0));
}

void showUlvoAdminToast(QWidget *context, const QString &message, bool error)
{
    if (!context)
        return;
    if (UlvoAdminToastHost *host = UlvoAdminToastHost::of(context)) {
        host->show(message, error);
        return;
    }
    if (context->window() && context->window()->isVisible())
        UlvoSnackbar::show(context, message, 3000);
}

} // namespace morvex
