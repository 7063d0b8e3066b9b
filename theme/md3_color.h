#pragma once

// Material 3 colour maths in plain C++: the HCT colour space (CAM16 hue and chroma, L* tone),
// tonal palettes and the tonal-spot scheme of the 2021 colour rules. No Qt.
//
// The arithmetic follows the published reference algorithm step by step (same constants, same
// order of operations), so that a seed gives the same ARGB values as the reference utilities.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrim::md3 {

using Argb = std::uint32_t;

// --- sRGB, XYZ and L* ---------------------------------------------------------------------------

// 0..255 channel to linear RGB 0..100, and back (rounded and clamped to 0..255).
double linearized(int rgbComponent);
int delinearized(double rgbComponent);
// L* (0..100) to relative luminance Y (0..100), and back.
double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(Argb argb);
// The grey whose L* is lstar.
Argb argbFromLstar(double lstar);
Argb argbFromLinrgb(const std::array<double, 3>& linrgb);

// --- HCT ----------------------------------------------------------------------------------------

// CAM16 hue (degrees) and chroma of an sRGB colour, seen in the default (sRGB-like) viewing
// conditions.
struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;
    static Cam16 fromArgb(Argb argb);
};

// A colour as hue, chroma and tone. Built from a request, it holds the measured values of the sRGB
// colour that the solver found: the hue and tone asked for, and the chroma as close to the
// request as the gamut allows.
class Hct {
public:
    static Hct from(double hue, double chroma, double tone);
    static Hct fromArgb(Argb argb);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    Argb argb() const { return m_argb; }

private:
    explicit Hct(Argb argb);
    double m_hue = 0;
    double m_chroma = 0;
    double m_tone = 0;
    Argb m_argb = 0;
};

// The sRGB colour with the given hue, chroma and L*; chroma is reduced to the largest the gamut
// holds at that hue and L*.
Argb solveToArgb(double hueDegrees, double chroma, double lstar);

// --- Tonal palettes -----------------------------------------------------------------------------

// Colours of one hue and chroma at every tone.
class TonalPalette {
public:
    TonalPalette() = default;
    static TonalPalette fromHueAndChroma(double hue, double chroma);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    // The tone nearest T50 whose colour reaches the palette's chroma.
    const Hct& keyColor() const { return m_keyColor; }

    Argb tone(double tone) const;
    Hct hct(double tone) const { return Hct::from(m_hue, m_chroma, tone); }

private:
    TonalPalette(double hue, double chroma, Hct keyColor);
    double m_hue = 0;
    double m_chroma = 0;
    Hct m_keyColor = Hct::fromArgb(0xFF000000);
};

// --- Schemes ------------------------------------------------------------------------------------

enum class Role : std::uint8_t {
    PrimaryPaletteKeyColor,
    SecondaryPaletteKeyColor,
    TertiaryPaletteKeyColor,
    NeutralPaletteKeyColor,
    NeutralVariantPaletteKeyColor,
    ErrorPaletteKeyColor,
    Background,
    OnBackground,
    Surface,
    SurfaceDim,
    SurfaceBright,
    SurfaceContainerLowest,
    SurfaceContainerLow,
    SurfaceContainer,
    SurfaceContainerHigh,
    SurfaceContainerHighest,
    OnSurface,
    SurfaceVariant,
    OnSurfaceVariant,
    Outline,
    OutlineVariant,
    InverseSurface,
    InverseOnSurface,
    Shadow,
    Scrim,
    SurfaceTint,
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    InversePrimary,
    PrimaryFixed,
    PrimaryFixedDim,
    OnPrimaryFixed,
    OnPrimaryFixedVariant,
    Secondary,
    OnSecondary,
    SecondaryContainer,
    OnSecondaryContainer,
    SecondaryFixed,
    SecondaryFixedDim,
    OnSecondaryFixed,
    OnSecondaryFixedVariant,
    Tertiary,
    OnTertiary,
    TertiaryContainer,
    OnTertiaryContainer,
    TertiaryFixed,
    TertiaryFixedDim,
    OnTertiaryFixed,
    OnTertiaryFixedVariant,
    Error,
    OnError,
    ErrorContainer,
    OnErrorContainer,
};
inline constexpr std::size_t kRoleCount = std::size_t(Role::OnErrorContainer) + 1;

// lowerCamelCase name of a role ("primaryContainer"), as used in QML and in test fixtures.
std::string_view roleName(Role role);

struct Palettes {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;
};

// The palettes of the tonal-spot variant: the seed's hue at chroma 36 (primary), 16
// (secondary), 6 (neutral) and 8 (neutral variant), the hue turned by 60 degrees at chroma 24
// (tertiary), and red (hue 25, chroma 84) for errors.
Palettes tonalSpotPalettes(Argb seed);

struct Scheme {
    bool dark = false;
    double contrastLevel = 0;
    Hct source = Hct::fromArgb(0xFF000000);
    Palettes palettes;
    std::array<Argb, kRoleCount> colors{};
    // The tone each role resolved to after the contrast and tone-distance rules.
    std::array<double, kRoleCount> tones{};

    Argb operator[](Role role) const { return colors[std::size_t(role)]; }
    double tone(Role role) const { return tones[std::size_t(role)]; }
};

// The tonal-spot scheme of the 2021 colour rules. contrastLevel runs from -1 (reduced) through 0
// (standard) to 1 (high).
Scheme tonalSpotScheme(Argb seed, bool dark, double contrastLevel = 0.0);

} // namespace kestrim::md3
