#include "presentation/theme/ulvo_theme.h"

#include "presentation/theme/motion.h"

#include <QApplication>
#include <QWidget>

namespace morvex {

const UlvoTheme *UlvoTheme::lerp(const UlvoTheme *other, qreal t, UlvoTheme &storage) const
{
    if (!other)
        return this;
    storage = lerp(*other, t);
    return &storage;
}

UlvoTheme UlvoTheme::lerp(const UlvoTheme &other, qreal t) const
{
    return UlvoTheme {lerpColors(colors, other.colors, t)};
}

UlvoTextTheme ulvoTextTheme(const UlvoColors &c)
{
    auto st = [](qreal size, int weight, const QColor &color, std::optional<qreal> height = {}) {
        return UlvoType::sansStyle(
            {.color = color, .height = height, .size = size, .weight = weight});
    };
    UlvoTextTheme t;
    t.headlineMedium = st(24, 600, c.text);
    t.titleLarge = st(18, 500, c.text);
    t.titleMedium = st(15, 700, c.text);
    t.titleSmall = st(13, 400, c.text);
    t.bodyLarge = st(13, 400, c.text);
    t.bodyMedium = st(13, 400, c.text);
    t.bodySmall = st(12, 400, c.textSecondary);
    t.labelLarge = st(13, 400, c.text);
    t.labelMedium = st(13, 500, c.text);
    t.labelSmall = st(11, 400, c.textMuted, 1.0);
    return t;
}

namespace {

UlvoColorScheme makeScheme(const UlvoColors &c, bool dark)
{
    UlvoColorScheme s;
    s.dark = dark;
    s.primary = c.accent;
    s.onPrimary = c.onAccent;
    s.secondary = c.teal;
    s.onSecondary = c.surfaceLowest;
    s.error = c.danger;
    s.onError = c.surfaceLowest;
    s.surface = c.surface;
    s.onSurface = c.text;
    s.primaryContainer = c.rowSelected;
    s.onPrimaryContainer = c.text;
    s.secondaryContainer = c.rowHover;
    s.onSecondaryContainer = c.text;
    s.tertiary = c.online;
    s.onTertiary = c.surfaceLowest;
    s.tertiaryContainer = c.onlineContainer;
    s.onTertiaryContainer = c.text;
    s.errorContainer = withAlpha(c.danger, 0.2);
    s.onErrorContainer = c.text;
    s.surfaceContainerLowest = c.surfaceLowest;
    s.surfaceContainerLow = c.surfaceLow;
    s.surfaceContainer = c.surfaceAlt;
    s.surfaceContainerHigh = c.surfaceHigh;
    s.surfaceContainerHighest = c.surfaceHigh;
    s.onSurfaceVariant = c.textSecondary;
    s.outline = c.textMuted;
    s.outlineVariant = c.border;
    s.shadow = withAlpha(Qt::black, dark ? 0.45 : 0.2);
    s.scrim = withAlpha(Qt::black, 0.5);
    s.inverseSurface = c.surfaceHigh;
    s.onInverseSurface = c.text;
    s.inversePrimary = c.glossTop;
    s.surfaceTint = QColor(0, 0, 0, 0);
    return s;
}

QPalette makePalette(const UlvoColors &c)
{
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c.canvas);
        p.setColor(group, QPalette::WindowText, c.text);
        p.setColor(group, QPalette::Base, c.panel);
        p.setColor(group, QPalette::AlternateBase, c.surfaceAlt);
        p.setColor(group, QPalette::Text, c.text);
        p.setColor(group, QPalette::PlaceholderText, c.textMuted);
        p.setColor(group, QPalette::Button, c.panel);
        p.setColor(group, QPalette::ButtonText, c.text);
        p.setColor(group, QPalette::BrightText, c.onAccent);
        p.setColor(group, QPalette::Highlight, c.accent);
        p.setColor(group, QPalette::HighlightedText, c.onAccent);
        p.setColor(group, QPalette::ToolTipBase, c.panel);
        p.setColor(group, QPalette::ToolTipText, c.text);
        p.setColor(group, QPalette::Link, c.link);
        p.setColor(group, QPalette::LinkVisited, c.link);
        p.setColor(group, QPalette::Light, c.surfaceLowest);
        p.setColor(group, QPalette::Midlight, c.surfaceLow);
        p.setColor(group, QPalette::Mid, c.border);
        p.setColor(group, QPalette::Dark, c.borderStrong);
        p.setColor(group, QPalette::Shadow, c.backdrop);
    }
    p.setColor(QPalette::Disabled, QPalette::Text, c.settingsFieldText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.settingsFieldText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.settingsFieldText);
    p.setColor(QPalette::Disabled, QPalette::Base, c.settingsFieldFill);
    return p;
}

QString cssColor(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF(), 0, 'f', 3);
}

QString makeStyleSheet(const UlvoColors &c)
{
    QString s;
    // Scrollbars: 6 px, radius 3, thumb always shown, no track.
    s += QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; border: none; }"
             "QScrollBar:horizontal { background: transparent; height: 6px; margin: 0; "
             "border: none; }"
             "QScrollBar::handle { background: %1; border-radius: 3px; min-height: 20px; "
             "min-width: 20px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; "
             "background: transparent; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
             .arg(cssColor(c.scrollThumb));
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; "
                        "border-radius: 6px; padding: 4px 6px; font-size: 12px; }")
             .arg(cssColor(c.panel), cssColor(c.text), cssColor(c.border));
    s += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }"
                        "QMenu::item { padding: 6px 14px; border-radius: 4px; }"
                        "QMenu::item:selected { background: %4; }")
             .arg(cssColor(c.panel), cssColor(c.text), cssColor(c.border), cssColor(c.hoverTint));
    s += QStringLiteral("QDialog { background: %1; }").arg(cssColor(c.panel));
    // The default text input of the theme; our own inputs style themselves.
    s += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; "
                        "border: 1px solid %3; border-radius: 8px; padding: 0px; "
                        "selection-background-color: %4; selection-color: %5; }"
                        "QLineEdit { padding: 11px; }"
                        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 1.5px "
                        "solid %4; }")
             .arg(cssColor(c.panel), cssColor(c.text), cssColor(c.fieldBorder), cssColor(c.accent), cssColor(c.onAccent));
    return s;
}

} // namespace

UlvoAppTheme ulvoTheme(const UlvoColors &colors, bool dark)
{
    UlvoAppTheme t;
    t.extension = UlvoTheme {colors};
    t.scheme = makeScheme(colors, dark);
    t.textTheme = ulvoTextTheme(colors);
    t.font = UlvoType::sansStyle().font();
    t.palette = makePalette(colors);
    t.styleSheet = makeStyleSheet(colors);
    return t;
}

ThemeController::ThemeController(QObject *parent)
    : QObject(parent), current_ {UlvoColors::light()}, from_(UlvoColors::light()),
      anim_(std::make_unique<QVariantAnimation>())
{
    anim_->setDuration(switchDurationMs);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setEasingCurve(QEasingCurve::Linear);
    connect(anim_.get(), &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { onTick(v.toReal()); });
    connect(anim_.get(), &QVariantAnimation::finished, this, [this] { finish(); });
    applied_ = ulvoTheme(current_.colors, false);
}

ThemeController::~ThemeController() = default;

ThemeController &ThemeController::instance()
{
    static ThemeController *controller = new ThemeController();
    return *controller;
}

bool ThemeController::isDark() const
{
    if (!switching())
        return targetDark_;
    return progress_ < 0.5 ? fromDark_ : targetDark_;
}

bool ThemeController::switching() const
{
    return anim_->state() == QAbstractAnimation::Running;
}

void ThemeController::setDark(bool dark, bool animate)
{
    if (dark == targetDark_)
        return;
    from_ = current_.colors;
    fromDark_ = isDark();
    targetDark_ = dark;
    anim_->stop();
    if (!animate || Motion::reduced()) {
        progress_ = 1.0;
        finish();
        return;
    }
    progress_ = 0.0;
    anim_->start();
}

void ThemeController::onTick(qreal t)
{
    progress_ = t;
    const UlvoColors &to = targetDark_ ? UlvoColors::dark() : UlvoColors::light();
    current_ = UlvoTheme {from_}.lerp(UlvoTheme {to}, t);
    emit colorsChanged();
    repaintAll();
}

void ThemeController::finish()
{
    progress_ = 1.0;
    current_ = UlvoTheme {targetDark_ ? UlvoColors::dark() : UlvoColors::light()};
    applyToApplication();
    emit colorsChanged();
    repaintAll();
    emit themeApplied(targetDark_);
}

void ThemeController::applyToApplication()
{
    applied_ = ulvoTheme(current_.colors, targetDark_);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QApplication::setPalette(applied_.palette);
        QApplication::setFont(applied_.font);
        app->setStyleSheet(applied_.styleSheet);
    }
}

void ThemeController::repaintAll()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            w->update();
    }
}

const UlvoColors &UlvoContext::ulvo(const QWidget *)
{
    return ThemeController::instance().colors();
}

bool UlvoContext::isDark(const QWidget *)
{
    return ThemeController::instance().isDark();
}

void followTheme(QWidget *w)
{
    QObject::connect(&ThemeController::instance(), &ThemeController::colorsChanged, w,
                     qOverload<>(&QWidget::update));
}

} // namespace morvex
