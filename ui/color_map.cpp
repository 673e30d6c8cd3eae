// The colour map of the waterfalls and meters: a perceptual ramp in CIELAB converted to sRGB.
//
// Lightness rises linearly with the level, the hue turns once around the colour wheel, and the
// chroma rises to its peak five sixths of the way up (-16 dB) and falls to grey at white, so equal
// steps in dB look like equal steps and neighbouring levels stay distinguishable by hue.
// References: CIE 15:2004 for CIELAB and its inverse; IEC 61966-2-1 for the sRGB matrix and curve.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/waterfall.h"

namespace {

// The D65 reference white.
constexpr float XN = 0.95046f, YN = 1.0f, ZN = 1.08906f;
constexpr float DELTA = 6.0f / 29.0f;

// The inverse of CIELAB's companding function.
float lab_inverse(float f)
{
    return f > DELTA ? f * f * f : 3 * DELTA * DELTA * (f - 4.0f / 29.0f);
}

void lab_to_xyz(float* x, float* y, float* z, float l, float a, float b)
{
    float fy = (l + 16) / 116;
    float fx = fy + a / 500;
    float fz = fy - b / 200;
    *x = XN * lab_inverse(fx);
    *y = YN * lab_inverse(fy);
    *z = ZN * lab_inverse(fz);
}

float lin_to_srgb(float c)
{
    if (c <= 0.0031308f) return 12.92f * c;
    return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

} // namespace

void db_to_rgb(float* r, float* g, float* b, float db)
{
    float t = (db + 96) / 96;
    if (!(t > 0)) t = 0; // also a level that is not a number
    if (t > 1) t = 1;
    float hue = (390 - 360 * std::pow(t, 0.8f)) * std::numbers::pi_v<float> / 180;
    float lightness = 100 * t;
    float chroma = db > -16 ? 600 * (1 - t) : 120 * t; // a NaN takes the rising branch: black
    float x, y, z;
    lab_to_xyz(&x, &y, &z, lightness, chroma * std::cos(hue), chroma * std::sin(hue));
    *r = std::clamp(lin_to_srgb(3.2406f * x - 1.5372f * y - 0.4986f * z), 0.0f, 1.0f);
    *g = std::clamp(lin_to_srgb(-0.9689f * x + 1.8758f * y + 0.0415f * z), 0.0f, 1.0f);
    *b = std::clamp(lin_to_srgb(0.0557f * x - 0.204f * y + 1.057f * z), 0.0f, 1.0f);
}

void db_to_rgb_bytes(uint8_t* rgb, float db)
{
    float r, g, b;
    db_to_rgb(&r, &g, &b, db);
    rgb[0] = static_cast<uint8_t>(255.999f * r);
    rgb[1] = static_cast<uint8_t>(255.999f * g);
    rgb[2] = static_cast<uint8_t>(255.999f * b);
}

// [SECTION] Colour range

float color_ramp_curve(float u)
{
    if (!(u > 0)) u = 0; // also a position that is not a number: black
    if (u > 1) u = 1;
    return std::log1p(COLOR_RAMP_BEND * u) / std::log1p(COLOR_RAMP_BEND);
}

void range_to_rgb_bytes(uint8_t* rgb, float db, float low, float high)
{
    const float t = color_ramp_curve((db - low) / (high - low));
    db_to_rgb_bytes(rgb, DB_COLOR_TABLE_LOW + -DB_COLOR_TABLE_LOW * t);
}

// [SECTION] Colour table

const uint8_t* db_color_table()
{
    // Built once, on first use; a function-local static is initialized exactly once even when two
    // threads ask at the same time.
    static const struct table {
        uint8_t rgb[4 * DB_COLOR_TABLE_SIZE];
        table()
        {
            for (int32_t i = 0; i < DB_COLOR_TABLE_SIZE; i++) {
                range_to_rgb_bytes(rgb + 4 * i, static_cast<float>(i), 0, DB_COLOR_TABLE_SIZE - 1);
                rgb[4 * i + 3] = 0;
            }
        }
    } colors;
    return colors.rgb;
}
