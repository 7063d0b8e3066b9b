/*
 * Derives a full set of light or dark theme colours from one seed colour and a contrast level. The
 * seed's hue gives six tonal palettes; a table of rules then says which palette, tone, background
 * and contrast each role has, and a resolver works out the final tones, backgrounds first. Each
 * palette and tone becomes an sRGB colour through the HCT solver, which tries an exact CAM16
 * solution and otherwise takes the most chromatic colour that sRGB has at that hue and luminance.
 * Linear RGB and Y run from 0 to 100 throughout, and the solver's matrices depend on the same
 * fixed viewing conditions as the CAM16 code.
 */
#include "theme/md3_color.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>

namespace kestrim::md3 {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

// Rounds halves up, like the reference implementation's rounding (not away from zero).
double roundHalfUp(double x) {
    // -0.5 becomes 0 here, where std::round would give -1.
    return std::floor(x + 0.5);
}

// Zero gives 0, so a zero cone response stays zero when its sign is multiplied back in.
double signum(double x) {
    return x < 0 ? -1.0 : (x == 0 ? 0.0 : 1.0);
}

double lerp(double start, double stop, double amount) {
    return (1.0 - amount) * start + amount * stop;
}

double clampDouble(double lo, double hi, double x) {
    return x < lo ? lo : (x > hi ? hi : x);
}

// fmod keeps the sign of its argument, so -30 stays -30 and needs the extra turn to become 330,
// while 390 becomes 30.
double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

// Treats the vector as a column: each result is the dot product of the vector with one row of the
// matrix.
Vec3 multiply(const Vec3& row, const Mat3& m) {
    return {row[0] * m[0][0] + row[1] * m[0][1] + row[2] * m[0][2],
            row[0] * m[1][0] + row[1] * m[1][1] + row[2] * m[1][2],
            row[0] * m[2][0] + row[1] * m[2][1] + row[2] * m[2][2]};
}

// The middle row holds the luminance weights, which is why lstarFromArgb needs only element 1 of
// the product. Cam16::fromArgb repeats these numbers, so the two have to change together.
constexpr Mat3 kSrgbToXyz{{{0.41233895, 0.35762064, 0.18051042},
                           {0.2126, 0.7152, 0.0722},
                           {0.01932141, 0.11916382, 0.95034478}}};
constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

// A cube root with a straight line near black, where the root would be too steep. Both pieces meet
// at e: kappa * e is 8, and (8 + 16) / 116 equals the cube root of e, 6/29.
double labF(double t) {
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    if (t > e)
        return std::pow(t, 1.0 / 3.0);
    return (kappa * t + 16) / 116;
}

// The inverse of labF. It chooses the branch by the cube, which is the t that labF would have
// started from.
double labInvf(double ft) {
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    if (ft3 > e)
        return ft3;
    return (116 * ft - 16) / kappa;
}

// Alpha is set to opaque, so the result is not 0 even for black; findResultByJ relies on this to
// use 0 for "no colour". The masks wrap instead of clamping (256 would become 0), so callers clamp
// first.
Argb argbFromRgb(int r, int g, int b) {
    return 0xFF000000u | (Argb(r & 255) << 16) | (Argb(g & 255) << 8) | Argb(b & 255);
}

// Viewing conditions: an sRGB display in an average room (D65 white, 200 lux, grey background).
struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
    Vec3 rgbD;

    // Built on the first call and shared afterwards, as the conditions do not depend on the
    // colour.
    static const ViewingConditions& standard() {
        static const ViewingConditions vc = make();
        return vc;
    }

private:
    static ViewingConditions make() {
        const Vec3 xyz = kWhitePointD65;
        // L* 50 has a Y of about 18.42, so the adapting luminance is 63.66 * 0.1842, or about
        // 11.73.
        const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
        const double backgroundLstar = 50.0;
        const double surround = 2.0;
        const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
        const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
        const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;
        // A surround of 2 gives f = 1, so the first branch below applies and c comes out at 0.69.
        const double f = 0.8 + surround / 10.0;
        const double c =
            f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
        // The degree of adaptation to the white point, about 0.85 here. The clamp keeps it a
        // proportion between 0 and 1 if the luminance is changed.
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = d > 1.0 ? 1.0 : (d < 0.0 ? 0.0 : d);
        const double nc = f;
        // Per-cone gains that discount the white point. With d = 1 each white response would be
        // scaled to 100; with d = 0 the gains would be 1 and nothing would be discounted.
        const Vec3 rgbD{d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d,
                        d * (100.0 / bW) + 1.0 - d};
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        const double fl =
            k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        const double n = yFromLstar(backgroundLstar) / kWhitePointD65[1];
        const double z = 1.48 + std::sqrt(n);
        const double nbb = 0.725 / std::pow(n, 0.2);
        const double ncb = nbb;
        const Vec3 factors{std::pow((fl * rgbD[0] * rW) / 100.0, 0.42),
                           std::pow((fl * rgbD[1] * gW) / 100.0, 0.42),
                           std::pow((fl * rgbD[2] * bW) / 100.0, 0.42)};
        const Vec3 rgbA{(400.0 * factors[0]) / (factors[0] + 27.13),
                        (400.0 * factors[1]) / (factors[1] + 27.13),
                        (400.0 * factors[2]) / (factors[2] + 27.13)};
        // The achromatic response of white. It uses the same weights as p2 in Cam16::fromArgb, so
        // that white itself comes out at lightness 100.
        const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
        // Filled by position, so the order here has to follow the order in which the fields are
        // declared.
        return ViewingConditions{n, aw, nbb, ncb, c, nc, fl, std::pow(fl, 0.25), z, rgbD};
    }
};

} // namespace

// --- sRGB, XYZ and L* ---------------------------------------------------------------------------

double linearized(int rgbComponent) {
    const double normalized = rgbComponent / 255.0;
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Returns the sRGB value from 0 to 255 without rounding, because bisectToLimit needs to know where
// between two codes a colour lies.
double trueDelinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    double value = 0.0;
    if (normalized <= 0.0031308)
        value = normalized * 12.92;
    else
        value = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return value * 255.0;
}

// Clamping after rounding absorbs small overshoots, such as the 100.01 that findResultByJ
// tolerates, and keeps argbFromRgb from wrapping.
int delinearized(double rgbComponent) {
    return int(std::clamp(roundHalfUp(trueDelinearized(rgbComponent)), 0.0, 255.0));
}

double yFromLstar(double lstar) {
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y) {
    return labF(y / 100.0) * 116.0 - 16.0;
}

double lstarFromArgb(Argb argb) {
    const Vec3 lin{linearized(int((argb >> 16) & 255)), linearized(int((argb >> 8) & 255)),
                   linearized(int(argb & 255))};
    const double y = multiply(lin, kSrgbToXyz)[1];
    return 116.0 * labF(y / 100.0) - 16.0;
}

// The luminance weights add up to 1, so a grey whose channels all equal Y has exactly that
// luminance. L* 50 gives Y 18.42 and the grey 119.
Argb argbFromLstar(double lstar) {
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

Argb argbFromLinrgb(const std::array<double, 3>& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

// --- CAM16 --------------------------------------------------------------------------------------

Cam16 Cam16::fromArgb(Argb argb) {
    const ViewingConditions& vc = ViewingConditions::standard();
    const double redL = linearized(int((argb & 0x00ff0000) >> 16));
    const double greenL = linearized(int((argb & 0x0000ff00) >> 8));
    const double blueL = linearized(int(argb & 0x000000ff));
    const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
    const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
    const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;

    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;

    const double rD = vc.rgbD[0] * rC;
    const double gD = vc.rgbD[1] * gC;
    const double bD = vc.rgbD[2] * bC;

    // A fractional power of a negative number is NaN, so the magnitude is compressed here and the
    // sign is put back in the next step.
    const double rAF = std::pow((vc.fl * std::abs(rD)) / 100.0, 0.42);
    const double gAF = std::pow((vc.fl * std::abs(gD)) / 100.0, 0.42);
    const double bAF = std::pow((vc.fl * std::abs(bD)) / 100.0, 0.42);

    const double rA = (signum(rD) * 400.0 * rAF) / (rAF + 27.13);
    const double gA = (signum(gD) * 400.0 * gAF) / (gAF + 27.13);
    const double bA = (signum(bD) * 400.0 * bAF) / (bAF + 27.13);

    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
    const double atanDegrees = (std::atan2(b, a) * 180.0) / kPi;
    // atan2 returns -180 to 180 degrees; negative angles move up one turn so that hues count from
    // 0 to 360.
    const double hue = atanDegrees < 0      ? atanDegrees + 360.0
                       : atanDegrees >= 360 ? atanDegrees - 360.0
                                            : atanDegrees;

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos((huePrime * kPi) / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the division defined for black, where u is 0.
    const double t = (p1 * std::sqrt(a * a + b * b)) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double c = alpha * std::sqrt(j / 100.0);
    return Cam16{hue, c, j};
}

// --- HCT solver ---------------------------------------------------------------------------------
//
// Finds the sRGB colour of a given hue, chroma and Y: first by Newton iteration on CAM16
// lightness J (exact when the colour is in gamut), otherwise by bisecting the edge of the
// constant-Y slice of the RGB cube for the hue, which gives the most chromatic colour there.

namespace {

// Takes linear RGB straight to cone responses with the white-point gains and the factor fl / 100
// already multiplied in. It therefore holds only for ViewingConditions::standard(); other
// conditions would need this matrix and its inverse below to be recomputed.
constexpr Mat3 kScaledDiscountFromLinrgb{{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};

constexpr Mat3 kLinrgbFromScaledDiscount{{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};

constexpr Vec3 kYFromLinrgb{0.2126, 0.7152, 0.0722};

// Linear RGB values (0..100) at which a channel's 8-bit value changes: the midpoints between
// consecutive sRGB codes, linearised.
const std::array<double, 255>& criticalPlanes() {
    static const std::array<double, 255> planes = [] {
        std::array<double, 255> p{};
        for (int i = 0; i < 255; ++i) {
            const double normalized = (i + 0.5) / 255.0;
            p[std::size_t(i)] = normalized <= 0.040449936
                                    ? normalized / 12.92 * 100.0
                                    : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
        }
        return p;
    }();
    return planes;
}

// Adding four full turns first makes the argument positive, since fmod would otherwise return a
// negative angle. The differences passed in here stay well within that margin.
double sanitizeRadians(double angle) {
    return std::fmod(angle + kPi * 8, kPi * 2);
}

double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

// Gives the CAM16 hue in radians from -pi to pi, with the same opponent formulas as
// Cam16::fromArgb. It is not shifted to start at 0, because areInCyclicOrder normalises the
// differences.
double hueOf(const Vec3& linrgb) {
    const Vec3 scaledDiscount = multiply(linrgb, kScaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaledDiscount[0]);
    const double gA = chromaticAdaptation(scaledDiscount[1]);
    const double bA = chromaticAdaptation(scaledDiscount[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// True when turning upwards from a meets b before c. With a = 350, b = 10 and c = 30 degrees the
// distances are 20 and 40, so the wrap at 360 does no harm. When a equals c the result is false
// for any b.
bool areInCyclicOrder(double a, double b, double c) {
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// The point on the line from source to target where the given axis has the given coordinate. The
// two ends must differ on that axis or t divides by zero. As both ends lie on the plane Y = y, so
// does the result.
Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x) {
    return 0.0 <= x && x <= 100.0;
}

// The nth of the twelve possible corners of the polygon where the plane Y = y cuts the RGB cube,
// or nullopt when that corner lies outside the cube.
std::optional<Vec3> nthVertex(double y, int n) {
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    Vec3 v;
    if (n < 4) {
        v = {(y - coordA * kG - coordB * kB) / kR, coordA, coordB};
        return isBounded(v[0]) ? std::optional(v) : std::nullopt;
    }
    if (n < 8) {
        v = {coordB, (y - coordB * kR - coordA * kB) / kG, coordA};
        return isBounded(v[1]) ? std::optional(v) : std::nullopt;
    }
    v = {coordA, coordB, (y - coordA * kR - coordB * kG) / kB};
    return isBounded(v[2]) ? std::optional(v) : std::nullopt;
}

// Finds the two neighbouring corners of the polygon whose hues enclose the target, by narrowing an
// arc that starts as the full circle. It needs a y for which the plane cuts the cube; solveToArgb
// handles the tones next to black and white before coming here.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue) {
    Vec3 left{-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const std::optional<Vec3> mid = nthVertex(y, n);
        if (!mid)
            continue;
        const double midHue = hueOf(*mid);
        if (!initialized) {
            // The first corner is both ends of the arc, which then stands for the whole circle.
            left = right = *mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        // The second corner has to be let in by the flag: while both ends are equal, the cyclic
        // test is false for every hue. Later corners count only if they fall inside the remaining
        // arc.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = *mid;
                rightHue = midHue;
            } else {
                left = *mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

// Plane i sits at i + 0.5 on the scale of sRGB codes. For x = 10.3 this gives 9, the plane at 9.5,
// and criticalPlaneAbove gives 10, the plane at 10.5.
int criticalPlaneBelow(double x) {
    return int(std::floor(x - 0.5));
}
int criticalPlaneAbove(double x) {
    return int(std::ceil(x - 0.5));
}

// Narrows the edge found by bisectToSegment one channel at a time, cutting only where an 8-bit
// code changes, since a finer position would not alter the resulting colour.
Vec3 bisectToLimit(double y, double targetHue) {
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOf(left);
    for (int axis = 0; axis < 3; ++axis) {
        // An edge parallel to this plane has nothing to cut, and setCoordinate would divide by
        // zero.
        if (left[axis] == right[axis])
            continue;
        int lPlane = -1;
        int rPlane = 255;
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        // The ends are at most 256 planes apart (-1 to 255), and eight halvings bring that down to
        // 1.
        for (int i = 0; i < 8; ++i) {
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            // The ends differ by at least 2 here, so the middle lies strictly between them and is
            // a valid index from 0 to 254, even when an end is -1 or 255.
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            const double midPlaneCoordinate = criticalPlanes()[std::size_t(mPlane)];
            const Vec3 mid = setCoordinate(left, midPlaneCoordinate, right, axis);
            const double midHue = hueOf(mid);
            // Keeps the part whose hues enclose the target. The left hue is stored and updated
            // along with its point, so that each step computes only one new hue.
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    // Both ends now lie between neighbouring planes. Cutting a later channel only moves the ends
    // towards each other, so the channels done earlier stay narrowed.
    return {(left[0] + right[0]) / 2, (left[1] + right[1]) / 2, (left[2] + right[2]) / 2};
}

// Solves 400 * af / (af + 27.13) for af and undoes the power of 0.42. Magnitudes above 400 cannot
// come from the forward formula; they make the quotient negative, and the limit at 0 keeps pow
// from returning NaN.
double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// 0 when no in-gamut colour of that hue and chroma has luminance y.
Argb findResultByJ(double hueRadians, double chroma, double y) {
    // A starting guess close enough for a few steps: y = 18.42 starts at j = 47.2.
    double j = std::sqrt(y) * 11.0;
    const ViewingConditions& vc = ViewingConditions::standard();
    const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    // The same hue factor as in Cam16::fromArgb. The shift by 360 degrees made there is left out,
    // as it does not change the cosine.
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        // Avoids dividing by a lightness of 0; without chroma, t becomes 0 and the colour is a
        // grey.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma =
            23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        // These three lines solve the equations for p2, a and b in Cam16::fromArgb for the three
        // cone responses.
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled{inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                          inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = multiply(scaled, kLinrgbFromScaledDiscount);
        // A negative channel lies outside sRGB, so the search ends at once and solveToArgb turns
        // to the bisection.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj =
            kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        // The Newton step below divides by this luminance.
        if (fnj <= 0)
            return 0;
        // The fifth round is the last and is taken as it stands; earlier rounds have to be within
        // 0.002 of y. The upper limit leaves a little room for rounding, which delinearized()
        // clamps away.
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        // Newton step, with 2 * fn(j) / j standing in for fn'(j).
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

} // namespace

// Tries the exact solution first. When hue, chroma and tone do not fit into sRGB together, hue and
// luminance are kept and chroma gives way.
Argb solveToArgb(double hueDegrees, double chroma, double lstar) {
    // Without chroma the hue has no meaning, and at the ends of the tone range only black or white
    // is left, so all of these are greys.
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    hueDegrees = sanitizeDegrees(hueDegrees);
    const double hueRadians = hueDegrees / 180 * kPi;
    const double y = yFromLstar(lstar);
    if (const Argb exact = findResultByJ(hueRadians, chroma, y); exact != 0)
        return exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// Measures hue, chroma and tone on the finished colour, so they describe what is shown and not
// what was asked for.
Hct::Hct(Argb argb)
    : m_argb(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    m_hue = cam.hue;
    m_chroma = cam.chroma;
    m_tone = lstarFromArgb(argb);
}

// The chroma of the result can be far below the request when sRGB has less at that tone.
// findKeyColor uses this to measure the limit.
Hct Hct::from(double hue, double chroma, double tone) {
    return Hct(solveToArgb(hue, chroma, tone));
}

Hct Hct::fromArgb(Argb argb) {
    return Hct(argb);
}

// --- Tonal palettes -----------------------------------------------------------------------------

namespace {

// The key colour: binary search over whole tones for the one nearest T50 whose largest reachable
// chroma covers the requested chroma. T50 is the pivot because on average it holds the most
// chroma.
Hct findKeyColor(double hue, double requestedChroma) {
    constexpr int pivotTone = 50;
    constexpr int toneStep = 1;
    constexpr double epsilon = 0.01; // accept values a hair below the request
    // More chroma than sRGB can show, so the colour that comes back has the highest chroma
    // possible at its tone.
    constexpr double maxChromaRequest = 200.0;

    // A step asks for the chroma of midTone twice and of its neighbour once, and later steps can
    // return to the same tones; each answer costs a full solve.
    std::map<int, double> cache;
    auto maxChroma = [&](int tone) {
        auto it = cache.find(tone);
        if (it == cache.end())
            it = cache.emplace(tone, Hct::from(hue, maxChromaRequest, tone).chroma()).first;
        return it->second;
    };

    int lowerTone = 0;
    int upperTone = 100;
    while (lowerTone < upperTone) {
        // midTone is below upperTone, so the neighbour midTone + 1 stays within 100.
        const int midTone = (lowerTone + upperTone) / 2;
        const bool isAscending = maxChroma(midTone) < maxChroma(midTone + toneStep);
        const bool sufficientChroma = maxChroma(midTone) >= requestedChroma - epsilon;
        // If T50 and the tones tried above it suffice, the lower end first moves to 50 and the
        // upper end then goes 75, 62, 56, 53, 51, 50, which gives tone 50.
        if (sufficientChroma) {
            // Both halves may hold an answer: keep the one nearer the pivot.
            if (std::abs(lowerTone - pivotTone) < std::abs(upperTone - pivotTone)) {
                upperTone = midTone;
            } else {
                // With an interval one tone wide the middle equals the lower end, and assigning it
                // again would repeat the loop forever.
                if (lowerTone == midTone)
                    return Hct::from(hue, requestedChroma, lowerTone);
                lowerTone = midTone;
            }
        } else if (isAscending) {
            lowerTone = midTone + toneStep; // climb towards the chroma peak
        } else {
            upperTone = midTone; // the peak may be midTone itself
        }
    }
    return Hct::from(hue, requestedChroma, lowerTone);
}

} // namespace

TonalPalette::TonalPalette(double hue, double chroma, Hct keyColor)
    : m_hue(hue)
    , m_chroma(chroma)
    , m_keyColor(keyColor) {}

TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma) {
    return TonalPalette(hue, chroma, findKeyColor(hue, chroma));
}

// The hue and chroma stay those of the palette, so tones near black or white come out with less
// chroma than m_chroma.
Argb TonalPalette::tone(double tone) const {
    return Hct::from(m_hue, m_chroma, tone).argb();
}

// Only the hue of the seed is used, so a pale and a vivid seed of one hue give the same palettes.
// The tertiary hue is turned by 60 degrees and wrapped (330 becomes 30). The error palette has a
// fixed hue and does not follow the seed.
Palettes tonalSpotPalettes(Argb seed) {
    const Hct source = Hct::fromArgb(seed);
    const double hue = source.hue();
    return Palettes{
        TonalPalette::fromHueAndChroma(hue, 36.0),
        TonalPalette::fromHueAndChroma(hue, 16.0),
        TonalPalette::fromHueAndChroma(sanitizeDegrees(hue + 60.0), 24.0),
        TonalPalette::fromHueAndChroma(hue, 6.0),
        TonalPalette::fromHueAndChroma(hue, 8.0),
        TonalPalette::fromHueAndChroma(25.0, 84.0),
    };
}

// --- Contrast -----------------------------------------------------------------------------------

namespace {

// The arguments may come in either order. The 5 added to both keeps black from dividing by zero
// and limits the ratio to 105 / 5 = 21 for white on black.
double ratioOfYs(double y1, double y2) {
    const double lighter = y1 > y2 ? y1 : y2;
    const double darker = (lighter == y2) ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double a, double b) {
    a = clampDouble(0.0, 100.0, a);
    b = clampDouble(0.0, 100.0, b);
    return ratioOfYs(yFromLstar(a), yFromLstar(b));
}

// A tone at least `ratio` lighter than `tone`, or -1 when none exists.
double lighterTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04)
        return -1;
    // A little extra keeps the ratio after gamut mapping moves the tone slightly.
    const double value = lstarFromY(lightY) + 0.4;
    if (value < 0 || value > 100)
        return -1;
    return value;
}

// The mirror image of lighterTone, with the margin subtracted. Tone 50 at ratio 3 gives about
// 18.9; at ratio 7 the luminance becomes negative, the tone with it, and the result is -1.
double darkerTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = yFromLstar(tone);
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04)
        return -1;
    const double value = lstarFromY(darkY) - 0.4;
    if (value < 0 || value > 100)
        return -1;
    return value;
}

// Falls back to white when the ratio is out of reach, so the caller gets a usable tone but has to
// check the contrast itself, as foregroundTone does.
double lighterUnsafe(double tone, double ratio) {
    const double safe = lighterTone(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

double darkerUnsafe(double tone, double ratio) {
    const double safe = darkerTone(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}

// People prefer white text on tones up to about T60.
bool tonePrefersLightForeground(double tone) {
    return roundHalfUp(tone) < 60.0;
}

// The foreground tone nearest `bgTone` that reaches `ratio` against it, on the preferred side.
double foregroundTone(double bgTone, double ratio) {
    const double lighter = lighterUnsafe(bgTone, ratio);
    const double darker = darkerUnsafe(bgTone, ratio);
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    // The preferred side wins unless it misses the ratio and the other side does better. For a
    // background of 50 and ratio 7, white reaches 4.48 and black 4.68; both miss, the gap is more
    // than 0.1, and black is chosen.
    if (tonePrefersLightForeground(bgTone)) {
        const bool negligibleDifference = std::abs(lighterRatio - darkerRatio) < 0.1 &&
                                          lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference
                   ? lighter
                   : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// A value for the contrast levels -1, 0, 0.5 and 1, interpolated in between.
struct Curve {
    double low, normal, medium, high;
    double at(double level) const {
        if (level <= -1.0)
            return low;
        if (level < 0.0)
            return lerp(low, normal, (level - (-1)) / 1);
        if (level < 0.5)
            return lerp(normal, medium, (level - 0) / 0.5);
        if (level < 1.0)
            return lerp(medium, high, (level - 0.5) / 0.5);
        return high;
    }
};
constexpr Curve fixed(double v) {
    return Curve{v, v, v, v};
}

// --- Scheme roles -------------------------------------------------------------------------------

enum class Pal : std::uint8_t { Primary, Secondary, Tertiary, Neutral, NeutralVariant, Error };
// Says which role of a pair stands nearer the surface in tone. With Nearer it is role a in both
// schemes; with Lighter it is a in the light scheme and b in the dark one, so that a stays the
// lighter of the two.
enum class Polarity : std::uint8_t { Nearer, Lighter };

// A role's background: none, a fixed role, or the scheme's highest surface (surface bright in
// the dark scheme, surface dim in the light one).
struct Bg {
    enum Kind : std::uint8_t { None, Fixed, HighestSurface } kind = None;
    Role role = Role::Background;
};
constexpr Bg noBg{};
constexpr Bg highest{Bg::HighestSurface, Role::Background};
constexpr Bg bg(Role r) {
    return Bg{Bg::Fixed, r};
}

// Two roles whose tones are worked out together so that they stay at least delta apart. Both roles
// carry the same pair in their rules, so resolving either one yields matching results.
struct Pair {
    bool present = false;
    Role a = Role::Primary;
    Role b = Role::Primary;
    double delta = 0;
    Polarity polarity = Polarity::Nearer;
    bool stayTogether = false;
};
constexpr Pair noPair{};
constexpr Pair nearer(Role container, Role accent) {
    return Pair{true, container, accent, 10, Polarity::Nearer, false};
}
constexpr Pair lighter(Role fixedRole, Role fixedDim) {
    return Pair{true, fixedRole, fixedDim, 10, Polarity::Lighter, true};
}

// A paired role needs a background as well, because the resolver reads it without a check;
// pairedRole() sets both. The default contrast of 1 is met by any two tones and so asks for
// nothing.
struct RoleRule {
    Pal palette;
    bool keyTone = false; // the tone of the palette's key colour
    Curve lightTone = fixed(0);
    Curve darkTone = fixed(0);
    bool isBackground = false;
    Bg background = noBg;
    Bg secondBackground = noBg;
    Curve contrast = fixed(1);
    Pair pair = noPair;
};

RoleRule key(Pal p) {
    return RoleRule{p, true};
}
RoleRule tones(Pal p, Curve light, Curve dark) {
    return RoleRule{p, false, light, dark};
}
RoleRule tones(Pal p, double light, double dark) {
    return tones(p, fixed(light), fixed(dark));
}
RoleRule surfaceRole(Pal p, Curve light, Curve dark) {
    RoleRule s = tones(p, light, dark);
    s.isBackground = true;
    return s;
}
RoleRule surfaceRole(Pal p, double light, double dark) {
    return surfaceRole(p, fixed(light), fixed(dark));
}
// The second background matters for text that has to be readable on two surfaces, such as a fixed
// colour and its dim form.
RoleRule onRole(Pal p, double light, double dark, Bg background, Curve contrast, Bg second = noBg) {
    RoleRule s = tones(p, light, dark);
    s.background = background;
    s.secondBackground = second;
    s.contrast = contrast;
    return s;
}
RoleRule pairedRole(Pal p, double light, double dark, Curve contrast, Pair pair) {
    RoleRule s = surfaceRole(p, light, dark);
    s.background = highest;
    s.contrast = contrast;
    s.pair = pair;
    return s;
}

constexpr Curve kText{4.5, 7, 11, 21};
constexpr Curve kTextOnContainer{3, 4.5, 7, 11};
constexpr Curve kAccent{3, 4.5, 7, 7};
// A ratio of 1 leaves containers at their own tone up to normal contrast; only higher levels force
// them to stand out from the surface.
constexpr Curve kContainer{1, 1, 3, 4.5};

const std::array<RoleRule, kRoleCount>& roleRules() {
    using R = Role;
    static const std::array<RoleRule, kRoleCount> table = [] {
        // The table is indexed by the value of the role, so setting order is free. A role that is
        // not set would quietly be tone 0 of the primary palette.
        std::array<RoleRule, kRoleCount> t{};
        auto set = [&t](Role r, RoleRule s) { t[std::size_t(r)] = s; };
        set(R::PrimaryPaletteKeyColor, key(Pal::Primary));
        set(R::SecondaryPaletteKeyColor, key(Pal::Secondary));
        set(R::TertiaryPaletteKeyColor, key(Pal::Tertiary));
        set(R::NeutralPaletteKeyColor, key(Pal::Neutral));
        set(R::NeutralVariantPaletteKeyColor, key(Pal::NeutralVariant));
        set(R::ErrorPaletteKeyColor, key(Pal::Error));

        set(R::Background, surfaceRole(Pal::Neutral, 98, 6));
        set(R::OnBackground, onRole(Pal::Neutral, 10, 90, bg(R::Background), {3, 3, 4.5, 7}));
        set(R::Surface, surfaceRole(Pal::Neutral, 98, 6));
        set(R::SurfaceDim, surfaceRole(Pal::Neutral, {87, 87, 80, 75}, fixed(6)));
        set(R::SurfaceBright, surfaceRole(Pal::Neutral, fixed(98), {24, 24, 29, 34}));
        set(R::SurfaceContainerLowest, surfaceRole(Pal::Neutral, fixed(100), {4, 4, 2, 0}));
        set(R::SurfaceContainerLow, surfaceRole(Pal::Neutral, {96, 96, 96, 95}, {10, 10, 11, 12}));
        set(R::SurfaceContainer, surfaceRole(Pal::Neutral, {94, 94, 92, 90}, {12, 12, 16, 20}));
        set(R::SurfaceContainerHigh, surfaceRole(Pal::Neutral, {92, 92, 88, 85}, {17, 17, 21, 25}));
        set(R::SurfaceContainerHighest,
            surfaceRole(Pal::Neutral, {90, 90, 84, 80}, {22, 22, 26, 30}));
        set(R::OnSurface, onRole(Pal::Neutral, 10, 90, highest, kText));
        set(R::SurfaceVariant, surfaceRole(Pal::NeutralVariant, 90, 30));
        set(R::OnSurfaceVariant, onRole(Pal::NeutralVariant, 30, 80, highest, kTextOnContainer));
        set(R::InverseSurface, surfaceRole(Pal::Neutral, 20, 90));
        set(R::InverseOnSurface, onRole(Pal::Neutral, 95, 20, bg(R::InverseSurface), kText));
        set(R::Outline, onRole(Pal::NeutralVariant, 50, 60, highest, {1.5, 3, 4.5, 7}));
        set(R::OutlineVariant, onRole(Pal::NeutralVariant, 80, 30, highest, kContainer));
        set(R::Shadow, tones(Pal::Neutral, 0, 0));
        set(R::Scrim, tones(Pal::Neutral, 0, 0));
        set(R::SurfaceTint, surfaceRole(Pal::Primary, 40, 80));

        struct Group {
            Pal pal;
            Role accent, onAccent, container, onContainer, fixedRole, fixedDim, onFixed,
                onFixedVariant;
        };
        const Group groups[] = {
            {Pal::Primary, R::Primary, R::OnPrimary, R::PrimaryContainer, R::OnPrimaryContainer,
             R::PrimaryFixed, R::PrimaryFixedDim, R::OnPrimaryFixed, R::OnPrimaryFixedVariant},
            {Pal::Secondary, R::Secondary, R::OnSecondary, R::SecondaryContainer,
             R::OnSecondaryContainer, R::SecondaryFixed, R::SecondaryFixedDim, R::OnSecondaryFixed,
             R::OnSecondaryFixedVariant},
            {Pal::Tertiary, R::Tertiary, R::OnTertiary, R::TertiaryContainer,
             R::OnTertiaryContainer, R::TertiaryFixed, R::TertiaryFixedDim, R::OnTertiaryFixed,
             R::OnTertiaryFixedVariant},
        };
        // The three accent families share one set of tones and ratios and differ only in their
        // palette.
        for (const Group& g : groups) {
            const Pair accentPair = nearer(g.container, g.accent);
            const Pair fixedPair = lighter(g.fixedRole, g.fixedDim);
            set(g.accent, pairedRole(g.pal, 40, 80, kAccent, accentPair));
            set(g.onAccent, onRole(g.pal, 100, 20, bg(g.accent), kText));
            set(g.container, pairedRole(g.pal, 90, 30, kContainer, accentPair));
            set(g.onContainer, onRole(g.pal, 30, 90, bg(g.container), kTextOnContainer));
            set(g.fixedRole, pairedRole(g.pal, 90, 90, kContainer, fixedPair));
            set(g.fixedDim, pairedRole(g.pal, 80, 80, kContainer, fixedPair));
            set(g.onFixed, onRole(g.pal, 10, 10, bg(g.fixedDim), kText, bg(g.fixedRole)));
            set(g.onFixedVariant,
                onRole(g.pal, 30, 30, bg(g.fixedDim), kTextOnContainer, bg(g.fixedRole)));
        }
        set(R::InversePrimary, onRole(Pal::Primary, 80, 40, bg(R::InverseSurface), kAccent));

        // The error family has no fixed roles, so it is set here and not through a group.
        const Pair errorPair = nearer(R::ErrorContainer, R::Error);
        set(R::Error, pairedRole(Pal::Error, 40, 80, kAccent, errorPair));
        set(R::OnError, onRole(Pal::Error, 100, 20, bg(R::Error), kText));
        set(R::ErrorContainer, pairedRole(Pal::Error, 90, 30, kContainer, errorPair));
        set(R::OnErrorContainer,
            onRole(Pal::Error, 30, 90, bg(R::ErrorContainer), kTextOnContainer));
        return t;
    }();
    return table;
}

// Works out tones on demand: a role asks for the tone of its background, which may ask for its
// own. This ends because text leads to an accent or surface, an accent to the highest surface, and
// surfaces have no background. The scheme's palettes, dark flag and contrast level must be set
// before the first call.
class ToneResolver {
public:
    ToneResolver(const Scheme& scheme)
        : m_scheme(scheme) {}

    const TonalPalette& palette(Role role) const {
        const Palettes& p = m_scheme.palettes;
        switch (roleRules()[std::size_t(role)].palette) {
        case Pal::Primary:
            return p.primary;
        case Pal::Secondary:
            return p.secondary;
        case Pal::Tertiary:
            return p.tertiary;
        case Pal::Neutral:
            return p.neutral;
        case Pal::NeutralVariant:
            return p.neutralVariant;
        case Pal::Error:
            break;
        }
        return p.error;
    }

    // The role's own tone before any contrast adjustment.
    double baseTone(Role role) const {
        const RoleRule& s = roleRules()[std::size_t(role)];
        if (s.keyTone)
            return palette(role).keyColor().tone();
        return (m_scheme.dark ? s.darkTone : s.lightTone).at(m_scheme.contrastLevel);
    }

    std::optional<Role> resolve(Bg b) const {
        switch (b.kind) {
        case Bg::None:
            return std::nullopt;
        case Bg::Fixed:
            return b.role;
        case Bg::HighestSurface:
            break;
        }
        return m_scheme.dark ? Role::SurfaceBright : Role::SurfaceDim;
    }

    // Remembers finished tones, as many roles share a background and would otherwise work it out
    // again each time.
    double tone(Role role) {
        if (auto it = m_memo.find(role); it != m_memo.end())
            return it->second;
        const double t = compute(role);
        m_memo.emplace(role, t);
        return t;
    }

private:
    // Paired roles are handled completely in the first block. The others start from their base
    // tone and are moved only as far as their backgrounds demand.
    double compute(Role role) {
        const RoleRule& rule = roleRules()[std::size_t(role)];
        const double level = m_scheme.contrastLevel;
        const bool decreasingContrast = level < 0;
        const bool dark = m_scheme.dark;

        if (rule.pair.present) {
            const Pair& p = rule.pair;
            const double bgTone = tone(*resolve(rule.background));
            const bool aIsNearer =
                p.polarity == Polarity::Nearer || (p.polarity == Polarity::Lighter && !dark);
            const Role nearerRole = aIsNearer ? p.a : p.b;
            const Role fartherRole = aIsNearer ? p.b : p.a;
            // The farther role moves away from the surface: lighter in the dark scheme, darker in
            // the light one. Multiplying a difference by this sign makes a correct gap positive in
            // both.
            const double expansionDir = dark ? 1 : -1;

            const double nContrast = roleRules()[std::size_t(nearerRole)].contrast.at(level);
            const double fContrast = roleRules()[std::size_t(fartherRole)].contrast.at(level);
            // A base tone that already reaches its ratio is kept. Primary in the light scheme has
            // tone 40 on a surface of 87, which is about 4.6 against the 4.5 asked for at normal
            // contrast.
            const double nInitial = baseTone(nearerRole);
            double nTone = ratioOfTones(bgTone, nInitial) >= nContrast
                               ? nInitial
                               : foregroundTone(bgTone, nContrast);
            const double fInitial = baseTone(fartherRole);
            double fTone = ratioOfTones(bgTone, fInitial) >= fContrast
                               ? fInitial
                               : foregroundTone(bgTone, fContrast);
            // Reduced contrast has to bring tones closer to the surface, so they are recomputed
            // even when the base tone passes.
            if (decreasingContrast) {
                nTone = foregroundTone(bgTone, nContrast);
                fTone = foregroundTone(bgTone, fContrast);
            }
            if ((fTone - nTone) * expansionDir < p.delta) {
                // Push the farther one away first; if it hits the end of the range, pull the
                // nearer one back.
                fTone = clampDouble(0, 100, nTone + p.delta * expansionDir);
                // In the dark scheme a nearer tone of 95 would need 105; the farther one stops at
                // 100 and the nearer one goes back to 90.
                if ((fTone - nTone) * expansionDir < p.delta)
                    nTone = clampDouble(0, 100, fTone - p.delta * expansionDir);
            }
            // Tones 50 to 59 suit neither light nor dark text: step out of that band.
            auto moveBoth = [&] {
                if (expansionDir > 0) {
                    nTone = 60;
                    fTone = std::max(fTone, nTone + p.delta * expansionDir);
                } else {
                    nTone = 49;
                    fTone = std::min(fTone, nTone + p.delta * expansionDir);
                }
            };
            // In the dark scheme the nearer tone becomes 60 and the farther at least 70; in the
            // light scheme they become 49 and at most 39, so the gap survives.
            if (50 <= nTone && nTone < 60) {
                moveBoth();
            } else if (50 <= fTone && fTone < 60) {
                // When only the farther tone lies in the band, moving it alone takes it further
                // from its partner. The fixed roles move as a pair instead, so that both keep to
                // one side of the band.
                if (p.stayTogether)
                    moveBoth();
                else
                    fTone = expansionDir > 0 ? 60 : 49;
            }
            return role == nearerRole ? nTone : fTone;
        }

        double answer = baseTone(role);
        const std::optional<Role> background = resolve(rule.background);
        // Surfaces, key colours, shadow and scrim have nothing to contrast with and keep their
        // base tone.
        if (!background)
            return answer;
        const double bgTone = tone(*background);
        const double desiredRatio = rule.contrast.at(level);
        // OnPrimary in the light scheme is 100 on 40, a ratio of 6.5 where 7 is asked for. No
        // lighter tone exists and black would reach only 3.3, so it stays at 100.
        if (ratioOfTones(bgTone, answer) < desiredRatio)
            answer = foregroundTone(bgTone, desiredRatio);
        if (decreasingContrast)
            answer = foregroundTone(bgTone, desiredRatio);
        if (rule.isBackground && 50 <= answer && answer < 60)
            answer = ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;

        const std::optional<Role> second = resolve(rule.secondBackground);
        if (!second)
            return answer;
        // Two backgrounds: reach the ratio against both, preferring a light foreground when
        // either background asks for one.
        const double bgTone1 = tone(*background);
        const double bgTone2 = tone(*second);
        const double upper = std::max(bgTone1, bgTone2);
        const double lower = std::min(bgTone1, bgTone2);
        if (ratioOfTones(upper, answer) >= desiredRatio &&
            ratioOfTones(lower, answer) >= desiredRatio)
            return answer;
        // A light tone is measured against the lighter background and a dark one against the
        // darker, so the one chosen clears the other background too.
        const double lightOption = lighterTone(upper, desiredRatio);
        const double darkOption = darkerTone(lower, desiredRatio);
        const int available = (lightOption != -1 ? 1 : 0) + (darkOption != -1 ? 1 : 0);
        if (tonePrefersLightForeground(bgTone1) || tonePrefersLightForeground(bgTone2))
            return lightOption < 0 ? 100 : lightOption;
        // With both options available the dark one is taken below, and with neither the result is
        // black.
        if (available == 1)
            return lightOption != -1 ? lightOption : darkOption;
        return darkOption < 0 ? 0 : darkOption;
    }

    const Scheme& m_scheme;
    // Holds for one scheme's settings only, so each scheme needs its own resolver.
    std::map<Role, double> m_memo;
};

} // namespace

// The names are looked up by position and have to follow the order of the Role values. A name
// missing at the end would not stop the build but leave an empty string.
std::string_view roleName(Role role) {
    static constexpr std::array<std::string_view, kRoleCount> names{
        "primaryPaletteKeyColor",
        "secondaryPaletteKeyColor",
        "tertiaryPaletteKeyColor",
        "neutralPaletteKeyColor",
        "neutralVariantPaletteKeyColor",
        "errorPaletteKeyColor",
        "background",
        "onBackground",
        "surface",
        "surfaceDim",
        "surfaceBright",
        "surfaceContainerLowest",
        "surfaceContainerLow",
        "surfaceContainer",
        "surfaceContainerHigh",
        "surfaceContainerHighest",
        "onSurface",
        "surfaceVariant",
        "onSurfaceVariant",
        "outline",
        "outlineVariant",
        "inverseSurface",
        "inverseOnSurface",
        "shadow",
        "scrim",
        "surfaceTint",
        "primary",
        "onPrimary",
        "primaryContainer",
        "onPrimaryContainer",
        "inversePrimary",
        "primaryFixed",
        "primaryFixedDim",
        "onPrimaryFixed",
        "onPrimaryFixedVariant",
        "secondary",
        "onSecondary",
        "secondaryContainer",
        "onSecondaryContainer",
        "secondaryFixed",
        "secondaryFixedDim",
        "onSecondaryFixed",
        "onSecondaryFixedVariant",
        "tertiary",
        "onTertiary",
        "tertiaryContainer",
        "onTertiaryContainer",
        "tertiaryFixed",
        "tertiaryFixedDim",
        "onTertiaryFixed",
        "onTertiaryFixedVariant",
        "error",
        "onError",
        "errorContainer",
        "onErrorContainer",
    };
    return names[std::size_t(role)];
}

Scheme tonalSpotScheme(Argb seed, bool dark, double contrastLevel) {
    Scheme scheme;
    scheme.dark = dark;
    scheme.contrastLevel = contrastLevel;
    scheme.source = Hct::fromArgb(seed);
    scheme.palettes = tonalSpotPalettes(seed);
    // Created after the settings and palettes are in place, since it keeps a reference to the
    // scheme and reads them from there.
    ToneResolver resolver(scheme);
    // Visits the roles by number, so their values have to run from 0 without gaps. The order does
    // not matter, as the resolver fetches backgrounds when it needs them.
    for (std::size_t i = 0; i < kRoleCount; ++i) {
        const Role role = Role(i);
        const double t = resolver.tone(role);
        // Stores the tone that was worked out; that of the colour can differ slightly after
        // rounding to 8 bits per channel.
        scheme.tones[i] = t;
        scheme.colors[i] = resolver.palette(role).hct(t).argb();
    }
    return scheme;
}

} // namespace kestrim::md3
