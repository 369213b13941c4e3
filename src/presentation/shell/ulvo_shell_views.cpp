/*
 * Paints two placeholder views centred in their area: a landing page with icon, title and line,
 * and a hint that can carry a feedback guide below it. The landing page is painted entirely by
 * hand. The hint paints its own text but uses a child widget for the guide, which exists only
 * while a feedback callback is set. Placing the guide and painting the hint repeat the same
 * centring sum, so the two must be changed together.
 */
#include "presentation/shell/ulvo_shell_views.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QEvent>
#include <QPainter>

namespace morvex {

namespace {

constexpr qreal kHintSide = 24;
constexpr qreal kHintGap = 14;

TextStyle hintStyle(const UlvoColors &c)
{
    SansArgs a;
    a.size = 13;
    a.height = 1.3;
    a.color = c.textSecondary;
    return UlvoType::sansStyle(a);
}

} // namespace

UlvoLandingView::UlvoLandingView(QWidget *parent) : QWidget(parent)
{
    // Colours are fetched while painting, so a repaint is all a theme change needs. update() is
    // overloaded, and qOverload<> picks the version without arguments.
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            qOverload<>(&QWidget::update));
}

void UlvoLandingView::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.surface);

    SansArgs ta;
    ta.size = 13;
    ta.weight = 600;
    ta.color = c.text;
    const TextStyle title = UlvoType::sansStyle(ta);
    SansArgs la;
    la.size = 12;
    la.color = c.textSecondary;
    const TextStyle line = UlvoType::sansStyle(la);

    // The height of the whole block, which is then centred. With a title line of 17 and a text
    // line of 16 it is 95; in a view 495 high the icon starts at 200, the title at 256 and the
    // line at 279.
    const qreal total = 44 + 12 + title.lineHeightPx() + 6 + line.lineHeightPx();
    qreal y = (height() - total) / 2.0;
    UlvoIcons::paint(p, QRectF((width() - 44) / 2.0, y, 44, 44), QStringLiteral("search"),
                     c.textMuted, 1.5);
    y += 44 + 12;
    UlvoText::paint(p, QRectF(0, y, width(), title.lineHeightPx()), t.shell_landingTitle(), title,
                    Qt::AlignHCenter | Qt::AlignTop);
    y += title.lineHeightPx() + 6;
    UlvoText::paint(p, QRectF(0, y, width(), line.lineHeightPx()), t.shell_landingLine(), line,
                    Qt::AlignHCenter | Qt::AlignTop);
}

void UlvoLandingView::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        update();
    QWidget::changeEvent(e);
}

UlvoEmptyChatHint::UlvoEmptyChatHint(QWidget *parent) : QWidget(parent)
{
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            qOverload<>(&QWidget::update));
}

QString UlvoEmptyChatHint::guideText()
{
    const AppLocalizations &t = AppLocalizations::of();
    return QStringList {t.shell_guideTitle(), t.shell_guideStep1(), t.shell_guideStep2(),
                        t.shell_guideStep3(), t.shell_guideStep4()}
        .join(QLatin1Char('\n'));
}

// Only gaining or losing the callback builds or removes the guide. Swapping one callback for
// another keeps it, because its button reads onFeedback_ when pressed.
void UlvoEmptyChatHint::setOnFeedback(std::function<void()> onFeedback)
{
    const bool had = bool(onFeedback_);
    onFeedback_ = std::move(onFeedback);
    if (had != bool(onFeedback_))
        rebuildGuide();
}

void UlvoEmptyChatHint::rebuildGuide()
{
    // The guide's own button may have led here, so it is deleted later rather than at once, and
    // hidden so that it does not show until then.
    if (guide_) {
        guide_->hide();
        guide_->deleteLater();
        guide_ = nullptr;
    }
    if (onFeedback_) {
        const AppLocalizations &t = AppLocalizations::of(this);
        guide_ = new UlvoFeedbackGuide(
            guideText(), t.shell_guideFootnote(), t.shell_sendFeedback(),
            [this] {
                if (onFeedback_)
                    onFeedback_();
            },
            this);
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        guide_->show();
    }
    place();
    // The hint moves up when a guide appears and back down when it goes, and place() does nothing
    // without a guide, so the repaint is asked for here.
    update();
}

qreal UlvoEmptyChatHint::hintHeight(qreal width) const
{
    const TextStyle st = hintStyle(UlvoContext::ulvo(this));
    return UlvoText::paragraphHeight(AppLocalizations::of(this).shell_emptyHint(), st, width);
}

void UlvoEmptyChatHint::place()
{
    if (!guide_)
        return;
    // Held at 0 or more, as a view narrower than the two 24 px margins would give a negative
    // width.
    const qreal w = std::max<qreal>(0, width() - 2 * kHintSide);
    const qreal guideH = guide_->heightForWidth(int(w));
    const qreal total = hintHeight(w) + kHintGap + guideH;
    // With a height of 600, a hint of 34 and a guide of 212, the total is 260, the hint starts at
    // 170 and the guide at 170 + 34 + 14 = 218. Content taller than the view starts at 0 and runs
    // off the bottom, which keeps the hint readable.
    const qreal top = std::max<qreal>(0, (height() - total) / 2.0);
    guide_->setGeometry(QRectF(kHintSide, top + hintHeight(w) + kHintGap, w, guideH).toRect());
}

void UlvoEmptyChatHint::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.surface);
    const qreal w = std::max<qreal>(0, width() - 2 * kHintSide);
    const qreal hintH = hintHeight(w);
    // The gap counts only when there is a guide; without one the hint is centred alone.
    const qreal guideH = guide_ ? guide_->heightForWidth(int(w)) + kHintGap : 0;
    const qreal top = std::max<qreal>(0, (height() - hintH - guideH) / 2.0);
    UlvoText::paint(p, QRectF(kHintSide, top, w, hintH),
                    AppLocalizations::of(this).shell_emptyHint(), hintStyle(c),
                    Qt::AlignHCenter | Qt::AlignTop);
}

void UlvoEmptyChatHint::resizeEvent(QResizeEvent *)
{
    place();
}

void UlvoEmptyChatHint::changeEvent(QEvent *e)
{
    // The guide receives its texts when it is constructed, so a new language needs a new guide.
    if (e->type() == QEvent::LanguageChange)
        rebuildGuide();
    QWidget::changeEvent(e);
}

} // namespace morvex
