#pragma once

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QFont>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QVariantAnimation>

#include <memory>

class QWidget;

namespace morvex {

// The theme extension that carries the palette; blended while the theme switch runs.
struct UlvoTheme {
    UlvoColors colors;

    UlvoTheme copyWith(const UlvoColors &c) const { return UlvoTheme {c}; }
    // With no other extension the same object is returned.
    const UlvoTheme *lerp(const UlvoTheme *other, qreal t, UlvoTheme &storage) const;
    UlvoTheme lerp(const UlvoTheme &other, qreal t) const;
};

// The colour roles of the application theme that our widgets read.
struct UlvoColorScheme {
    bool dark = false;
    QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface;
    QColor primaryContainer, onPrimaryContainer, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor errorContainer, onErrorContainer;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor onSurfaceVariant, outline, outlineVariant, shadow, scrim, inverseSurface,
        onInverseSurface, inversePrimary, surfaceTint;
};

struct UlvoTextTheme {
    TextStyle headlineMedium, titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall,
        labelLarge, labelMedium, labelSmall;
};

// The whole application theme built from one palette.
struct UlvoAppTheme {
    UlvoTheme extension;
    UlvoColorScheme scheme;
    UlvoTextTheme textTheme;
    QFont font;
    QPalette palette;
    QString styleSheet;
};

UlvoAppTheme ulvoTheme(const UlvoColors &colors, bool dark);
UlvoTextTheme ulvoTextTheme(const UlvoColors &colors);

// Holds the current palette for every widget to read at paint time, and runs the animated
// switch between light and dark. The QPalette and the application style sheet are applied
// once, when a switch ends: re-polishing every widget on each tick would stall the UI.
class ThemeController : public QObject {
    Q_OBJECT
public:
    static constexpr int switchDurationMs = 200;

    explicit ThemeController(QObject *parent = nullptr);
    ~ThemeController() override;

    // One for the process: every widget, dialog and menu paints from the palette the user
    // picked, wherever it was made, so the theme is read where it paints instead of being handed
    // through every constructor.
    static ThemeController &instance();

    const UlvoColors &colors() const { return current_.colors; }
    const UlvoTheme &theme() const { return current_; }
    // Brightness of the theme in effect; during a switch it flips halfway.
    bool isDark() const;
    bool targetDark() const { return targetDark_; }
    bool switching() const;

    // Switches to the light or dark theme over 200 ms (at once when motion is reduced or
    // animate is false). Switching to the theme already in effect does nothing.
    void setDark(bool dark, bool animate = true);
    // Applies the palette and style sheet of the theme in effect to the application now.
    void applyToApplication();

    QVariantAnimation *animation() const { return anim_.get(); }
    const UlvoAppTheme &appliedTheme() const { return applied_; }

signals:
    // Every tick of a switch and its end; widgets repaint from colors().
    void colorsChanged();
    // The palette and style sheet of the new theme are in place.
    void themeApplied(bool dark);

private:
    void onTick(qreal t);
    void finish();
    void repaintAll();

    UlvoTheme current_;
    UlvoColors from_;
    bool targetDark_ = false;
    bool fromDark_ = false;
    qreal progress_ = 1.0;
    std::unique_ptr<QVariantAnimation> anim_;
    UlvoAppTheme applied_;
};

// How widgets read the palette of the current theme.
class UlvoContext {
public:
    static const UlvoColors &ulvo(const QWidget *widget = nullptr);
    static bool isDark(const QWidget *widget = nullptr);
};

// Repaints w whenever the theme's colours change (also on every step of the animated switch).
void followTheme(QWidget *w);

} // namespace morvex
