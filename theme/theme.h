#pragma once

#include "theme/md3_color.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>
#include <array>

// The app's colours, fonts, spacing, shapes, state opacities and icon glyphs. Both colour
// schemes are built once from the seed; a change of `dark` moves every colour from the old
// scheme to the new one over 200 ms, so QML bindings animate without Behaviors of their own.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY colorsChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY colorsChanged)

    Q_PROPERTY(QColor seed READ seed CONSTANT)
    Q_PROPERTY(QColor onSeed READ onSeed CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor onDanger READ onDanger CONSTANT)
    Q_PROPERTY(QColor warning READ warning NOTIFY colorsChanged)
    Q_PROPERTY(QColor success READ success CONSTANT)

    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QFont titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(QFont titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(QFont titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QFont bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(QFont labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(QFont labelMedium READ labelMedium CONSTANT)

    // Spacing steps for margins, paddings and gaps, in logical pixels.
    Q_PROPERTY(int spacingXSmall READ spacingXSmall CONSTANT)
    Q_PROPERTY(int spacingSmall READ spacingSmall CONSTANT)
    Q_PROPERTY(int spacingMedium READ spacingMedium CONSTANT)
    Q_PROPERTY(int spacingLarge READ spacingLarge CONSTANT)
    Q_PROPERTY(int spacingXLarge READ spacingXLarge CONSTANT)
    // Corner radii of the shape scale.
    Q_PROPERTY(int cornerExtraSmall READ cornerExtraSmall CONSTANT)
    Q_PROPERTY(int cornerSmall READ cornerSmall CONSTANT)
    Q_PROPERTY(int cornerMedium READ cornerMedium CONSTANT)
    Q_PROPERTY(int cornerLarge READ cornerLarge CONSTANT)
    Q_PROPERTY(int cornerExtraLarge READ cornerExtraLarge CONSTANT)
    // Sizes shared by several screens.
    Q_PROPERTY(int iconSize READ iconSize CONSTANT)
    Q_PROPERTY(int logoSize READ logoSize CONSTANT)
    Q_PROPERTY(int appBarHeight READ appBarHeight CONSTANT)
    // Opacities of state layers (a colour laid over a control), of disabled content and
    // containers (onSurface at that opacity), and of the scrim behind modal surfaces.
    Q_PROPERTY(qreal hoverOpacity READ hoverOpacity CONSTANT)
    Q_PROPERTY(qreal focusOpacity READ focusOpacity CONSTANT)
    Q_PROPERTY(qreal pressedOpacity READ pressedOpacity CONSTANT)
    Q_PROPERTY(qreal disabledContentOpacity READ disabledContentOpacity CONSTANT)
    Q_PROPERTY(qreal disabledContainerOpacity READ disabledContainerOpacity CONSTANT)
    Q_PROPERTY(qreal scrimOpacity READ scrimOpacity CONSTANT)

public:
    static constexpr kestrim::md3::Argb kSeed = 0xFF1A73E8;
    // How long the colours take to move to the other scheme.
    static constexpr int kTransitionMs = 200;

    explicit Theme(QObject* parent = nullptr);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    // The scheme at once, without the transition: for the remembered theme before the first frame.
    Q_INVOKABLE void showDark(bool dark);

#define KESTRIM_THEME_ROLE(getter, role)                                                           \
    QColor getter() const {                                                                        \
        return m_current[std::size_t(kestrim::md3::Role::role)];                                   \
    }
    KESTRIM_THEME_ROLE(primary, Primary)
    KESTRIM_THEME_ROLE(onPrimary, OnPrimary)
    KESTRIM_THEME_ROLE(primaryContainer, PrimaryContainer)
    KESTRIM_THEME_ROLE(onPrimaryContainer, OnPrimaryContainer)
    KESTRIM_THEME_ROLE(secondary, Secondary)
    KESTRIM_THEME_ROLE(onSecondary, OnSecondary)
    KESTRIM_THEME_ROLE(secondaryContainer, SecondaryContainer)
    KESTRIM_THEME_ROLE(onSecondaryContainer, OnSecondaryContainer)
    KESTRIM_THEME_ROLE(tertiary, Tertiary)
    KESTRIM_THEME_ROLE(onTertiary, OnTertiary)
    KESTRIM_THEME_ROLE(tertiaryContainer, TertiaryContainer)
    KESTRIM_THEME_ROLE(onTertiaryContainer, OnTertiaryContainer)
    KESTRIM_THEME_ROLE(error, Error)
    KESTRIM_THEME_ROLE(onError, OnError)
    KESTRIM_THEME_ROLE(errorContainer, ErrorContainer)
    KESTRIM_THEME_ROLE(onErrorContainer, OnErrorContainer)
    KESTRIM_THEME_ROLE(background, Background)
    KESTRIM_THEME_ROLE(onBackground, OnBackground)
    KESTRIM_THEME_ROLE(surface, Surface)
    KESTRIM_THEME_ROLE(onSurface, OnSurface)
    KESTRIM_THEME_ROLE(surfaceVariant, SurfaceVariant)
    KESTRIM_THEME_ROLE(onSurfaceVariant, OnSurfaceVariant)
    KESTRIM_THEME_ROLE(outline, Outline)
    KESTRIM_THEME_ROLE(outlineVariant, OutlineVariant)
    KESTRIM_THEME_ROLE(shadow, Shadow)
    KESTRIM_THEME_ROLE(scrim, Scrim)
    KESTRIM_THEME_ROLE(inverseSurface, InverseSurface)
    KESTRIM_THEME_ROLE(inverseOnSurface, InverseOnSurface)
    KESTRIM_THEME_ROLE(inversePrimary, InversePrimary)
    KESTRIM_THEME_ROLE(surfaceTint, SurfaceTint)
    KESTRIM_THEME_ROLE(surfaceDim, SurfaceDim)
    KESTRIM_THEME_ROLE(surfaceBright, SurfaceBright)
    KESTRIM_THEME_ROLE(surfaceContainerLowest, SurfaceContainerLowest)
    KESTRIM_THEME_ROLE(surfaceContainerLow, SurfaceContainerLow)
    KESTRIM_THEME_ROLE(surfaceContainer, SurfaceContainer)
    KESTRIM_THEME_ROLE(surfaceContainerHigh, SurfaceContainerHigh)
    KESTRIM_THEME_ROLE(surfaceContainerHighest, SurfaceContainerHighest)
#undef KESTRIM_THEME_ROLE

    // The colour a role has in the light or dark scheme, without the transition.
    QColor schemeColor(kestrim::md3::Role role, bool dark) const;

    static QColor seed() {
        return QColor::fromRgba(kSeed);
    }
    static QColor onSeed() {
        return QColor(0xFF, 0xFF, 0xFF);
    }
    static QColor danger() {
        return QColor(0xE5, 0x39, 0x35);
    } // red 600
    static QColor onDanger() {
        return QColor(0xFF, 0xFF, 0xFF);
    }
    // The countdown's orange: orange 600 on the dark cards; on the light ones a darker orange,
    // as orange 600 has a contrast of about 2:1 there and the code drawn in it must be readable.
    QColor warning() const {
        return m_dark ? QColor(0xFB, 0x8C, 0x00) : QColor(0xB8, 0x5C, 0x00);
    }
    static QColor success() {
        return QColor(0x43, 0xA0, 0x47);
    } // green 600

    QString iconFamily() const {
        return m_iconFamily;
    }
    // The family codes and secrets are shown in (see the constructor for where it comes from).
    QString monoFamily() const {
        return m_monoFamily;
    }
    QFont titleLarge() const {
        return typeStyle(22, QFont::Normal);
    }
    QFont titleMedium() const {
        return typeStyle(16, QFont::Medium);
    }
    QFont titleSmall() const {
        return typeStyle(14, QFont::Medium);
    }
    QFont bodyLarge() const {
        return typeStyle(16, QFont::Normal);
    }
    QFont bodyMedium() const {
        return typeStyle(14, QFont::Normal);
    }
    QFont bodySmall() const {
        return typeStyle(12, QFont::Normal);
    }
    QFont labelLarge() const {
        return typeStyle(14, QFont::Medium);
    }
    QFont labelMedium() const {
        return typeStyle(12, QFont::Medium);
    }

    static constexpr int spacingXSmall() {
        return 4;
    }
    static constexpr int spacingSmall() {
        return 8;
    }
    static constexpr int spacingMedium() {
        return 12;
    }
    static constexpr int spacingLarge() {
        return 16;
    }
    static constexpr int spacingXLarge() {
        return 24;
    }
    static constexpr int cornerExtraSmall() {
        return 4;
    }
    static constexpr int cornerSmall() {
        return 8;
    }
    static constexpr int cornerMedium() {
        return 12;
    }
    static constexpr int cornerLarge() {
        return 16;
    }
    static constexpr int cornerExtraLarge() {
        return 28;
    }
    static constexpr int iconSize() {
        return 24;
    }
    static constexpr int logoSize() {
        return 36;
    }
    static constexpr int appBarHeight() {
        return 64;
    }
    static constexpr qreal hoverOpacity() {
        return 0.08;
    }
    static constexpr qreal focusOpacity() {
        return 0.12;
    }
    static constexpr qreal pressedOpacity() {
        return 0.12;
    }
    static constexpr qreal disabledContentOpacity() {
        return 0.38;
    }
    static constexpr qreal disabledContainerOpacity() {
        return 0.12;
    }
    static constexpr qreal scrimOpacity() {
        return 0.32;
    }

    // `color` with its alpha set to `opacity`, as a state layer or a disabled control draws it.
    Q_INVOKABLE static QColor alpha(const QColor& color, qreal opacity);

    // The text that draws the named icon in iconFamily: its code point for the icons the app
    // uses, else the name itself (the font's ligatures then pick the glyph).
    Q_INVOKABLE static QString glyph(const QString& name);

signals:
    void darkChanged();
    // Every colour property shares this signal; during a transition it fires once per frame.
    void colorsChanged();

private:
    using Colors = std::array<QColor, kestrim::md3::kRoleCount>;
    static QFont typeStyle(qreal size, QFont::Weight weight);
    void blend(double progress);

    bool m_dark = false;
    Colors m_light;
    Colors m_darkColors;
    Colors m_from;
    Colors m_current;
    QVariantAnimation m_transition;
    QString m_iconFamily;
    QString m_monoFamily;
};
